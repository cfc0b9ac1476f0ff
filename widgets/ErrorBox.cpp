// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace kvel {

// Completes the text of what a handler threw and shows it, through the window's presenter or else
// a modal box.
QString errorBoxText(const QString& message) {
    // isEmpty is tested first because back() needs a character; "Disk full" gains a stop, "Disk
    // full!" does not.
    if (!message.isEmpty() && message.back().isLetterOrNumber()) return message + QLatin1Char('.');
    return message;
}

void ErrorBox::present(const ErrorPresenter& presenter, const QString& text) {
    if (presenter) {
        presenter(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace kvel
