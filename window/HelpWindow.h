// The help window: a few lines about the program, shown beside the running display.
#pragma once

#include "widgets/DesignedWindow.h"

#include <QPushButton>
#include <QStringList>
#include <QTextEdit>

class HelpWindow : public kvel::DesignedWindow {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget* parent = nullptr);

    QTextEdit* textView;
    QPushButton* closeButton;

    void closeButtonClick(QObject* Sender);

    // The lines as designed, before anything is typed into them.
    static QStringList designedLines();
};
