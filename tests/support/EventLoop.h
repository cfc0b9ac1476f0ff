// SPDX-License-Identifier: GPL-3.0-or-later
// Running the event loop in a test until something holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace kvel::test {

// Runs the event loop until `done` holds or `limitMs` has passed; true if `done` held.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QTimer tick; // keeps the loop waking up when nothing else happens
    tick.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

} // namespace kvel::test
