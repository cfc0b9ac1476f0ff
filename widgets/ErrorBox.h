// Every event handler runs through runGuarded: an exception must never unwind through Qt's own
// frames. What a handler throws ends that handler and is shown in a modal error box; the
// program then goes on with the next event.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace kvel {

// The box's text: the error's own, with a full stop added after a final letter or digit.
QString errorBoxText(const QString& message);

// Shows the text in the error box: by default a modal critical message box. Tests put an
// observer in its place; an empty function restores the box.
using ErrorPresenter = std::function<void(const QString& text)>;
void setErrorPresenter(ErrorPresenter presenter);
void showErrorBox(const QString& text);

template <class F> void runGuarded(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& e) {
        showErrorBox(errorBoxText(QString::fromUtf8(e.what())));
    } catch (...) {
        showErrorBox(errorBoxText(QStringLiteral("Unknown error")));
    }
}

// A slot that runs the handler through runGuarded; Args are the signal's arguments it takes.
template <class... Args, class F> auto guarded(F handler) {
    return [handler = std::move(handler)](Args... args) { runGuarded([&] { handler(args...); }); };
}

} // namespace kvel
