// SPDX-License-Identifier: GPL-3.0-or-later
// Every event handler runs through an error box's runGuarded: an exception must never unwind
// through Qt's own frames. What a handler throws ends that handler and is shown in a modal error
// box; the program then goes on with the next event.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace kvel {

// The box's text: the error's own, with a full stop added after a final letter or digit.
QString errorBoxText(const QString& message);

// What shows an error box's text in place of the modal box (tests keep the texts).
using ErrorPresenter = std::function<void(const QString& text)>;

// Where one window's handlers show what they throw: the presenter it was given, or by default a
// modal critical message box over the active window.
class ErrorBox {
  public:
    explicit ErrorBox(ErrorPresenter presenter = {})
        : m_presenter(std::make_shared<ErrorPresenter>(std::move(presenter))) {}

    // An empty presenter restores the modal box.
    void setPresenter(ErrorPresenter presenter) { *m_presenter = std::move(presenter); }
    void show(const QString& text) const { present(*m_presenter, text); }

    template <class F> void runGuarded(F&& handler) const noexcept {
        run(*m_presenter, std::forward<F>(handler));
    }

    // A slot that runs the handler guarded; Args are the signal's arguments it takes. The slot
    // shares the presenter, so it stays valid whichever of it and the box goes first.
    template <class... Args, class F> auto guarded(F handler) const {
        return [presenter = m_presenter, handler = std::move(handler)](Args... args) {
            run(*presenter, [&] { handler(args...); });
        };
    }

  private:
    static void present(const ErrorPresenter& presenter, const QString& text);
    template <class F> static void run(const ErrorPresenter& presenter, F&& handler) noexcept {
        try {
            std::forward<F>(handler)();
        } catch (const std::exception& e) {
            present(presenter, errorBoxText(QString::fromUtf8(e.what())));
        } catch (...) {
            present(presenter, errorBoxText(QStringLiteral("Unknown error")));
        }
    }

    std::shared_ptr<ErrorPresenter> m_presenter;
};

// Runs a handler that belongs to no window (the program's start), what it throws going to the
// modal box.
template <class F> void runGuarded(F&& handler) noexcept {
    ErrorBox().runGuarded(std::forward<F>(handler));
}

} // namespace kvel
