// The help window: a few lines about the program, shown beside the running display.
#pragma once

#include "widgets/DesignedWindow.h"

#include <QPushButton>
#include <QStringList>
#include <QTextEdit>

namespace kvel {

class HelpWindow : public DesignedWindow {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // The lines as designed, before anything is typed into them.
    static QStringList designedLines();

  private:
    void onCloseClicked();

    QTextEdit* m_textView;
    QPushButton* m_closeButton;
};

} // namespace kvel
