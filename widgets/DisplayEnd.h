// SPDX-License-Identifier: GPL-3.0-or-later
// What a program does with its display connection while its windows come and go, and before its
// application object goes.
#pragma once

#include <QObject>

class QWindow;

namespace kvel {

// Call after the last window has gone and before the application is destroyed: under Wayland it
// lets Qt's display threads finish what they have started, so that the application's destruction
// cannot wait for them forever. Elsewhere it does nothing.
void settleDisplayConnection();

// While one lives, beside the application, every window of the application waits for the
// compositor's answer to its last frame before it is hidden or destroyed, under Wayland; elsewhere
// it does nothing. Works around Qt 6.4, whose display thread may still be handling that answer
// when the window's surface goes: it then touches the freed window, stops for ever holding the
// window's lock, and the end of the application waits for it.
class FrameGuard : public QObject {
  public:
    FrameGuard();
    ~FrameGuard() override; // QObject: not copied

    // Waits (a bounded time) until no frame of `window` is waiting for the compositor; true when
    // it could ask Qt, false off Wayland or where Qt offers no such wait.
    bool waitForLastFrame(QWindow& window) const;
    // How many times a window has waited so far, as it was hidden or destroyed.
    int waits() const { return m_waits; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onVisibleChanged(bool visible);
    using FrameWait = bool (*)(void* waylandWindow, int timeoutMs);
    FrameWait m_frameWait = nullptr;
    int m_waits = 0;
};

} // namespace kvel
