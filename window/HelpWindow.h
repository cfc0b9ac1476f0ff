// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: a few lines about the program, shown beside the running display.
#pragma once

#include "widgets/DesignedWindow.h"
#include "widgets/ErrorBox.h"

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

    // Where the window's handlers show what they throw: the modal box unless a presenter is given.
    void setErrorPresenter(ErrorPresenter presenter) {
        m_errorBox.setPresenter(std::move(presenter));
    }

  private:
    template <class... Args, class F> auto guarded(F handler) const {
        return m_errorBox.guarded<Args...>(std::move(handler));
    }
    void onCloseClicked();

    ErrorBox m_errorBox;

    QTextEdit* m_textView;
    QPushButton* m_closeButton;
};

} // namespace kvel
