// SPDX-License-Identifier: GPL-3.0-or-later
// What the window system under a test lets a program do, where desktops differ: a Wayland
// compositor places windows itself and need not make one active when asked (a headless one,
// with no seat, never does); a bare X server has no window manager to maximise one.
#pragma once

#include <QGuiApplication>
#include <QString>

namespace kvel::test {

inline bool platformIs(const char* name) {
    return QGuiApplication::platformName() == QLatin1String(name);
}
inline bool platformPlacesWindows() {
    return !platformIs("wayland");
}
inline bool platformActivates() {
    return !platformIs("wayland");
}
inline bool platformMaximises() {
    return !platformIs("xcb");
}

} // namespace kvel::test
