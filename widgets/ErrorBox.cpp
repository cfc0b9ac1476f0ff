/*
 * Passes error text to a replaceable function if one is set, and otherwise to a modal message box.
 */
#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace kvel {

namespace {
ErrorPresenter& presenter() {
    static ErrorPresenter p;
    return p;
}
} // namespace

QString errorBoxText(const QString& message) {
    // "Disk full" gains a full stop, "Disk full!" does not. The empty test comes first because
    // back() needs a character.
    if (!message.isEmpty() && message.back().isLetterOrNumber()) return message + QLatin1Char('.');
    return message;
}

void setErrorPresenter(ErrorPresenter p) {
    presenter() = std::move(p);
}

void showErrorBox(const QString& text) {
    if (presenter()) {
        presenter()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace kvel
