// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/DisplayEnd.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformwindow.h>

#include <dlfcn.h>

#include <cstring>
#include <typeinfo>

namespace kvel {

namespace {

struct WaylandDisplay;

// ms a window waits for the compositor's answer to its last frame; a healthy compositor answers
// within one refresh, and one that never answers (a window it no longer shows) costs no more.
constexpr int LastFrameWaitMs = 250;

bool onWayland() {
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// A symbol of a library the process has loaded already, or null.
void* loadedSymbol(const char* library, const char* symbol) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* found = dlsym(handle, symbol);
    dlclose(handle); // still loaded by Qt's platform plugin
    return found;
}

} // namespace

void settleDisplayConnection() {
    if (!onWayland()) return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    void* display =
        native ? native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")) : nullptr;
    if (!display) return;
    using Roundtrip = int (*)(WaylandDisplay*);
    // Works around Qt 6.4: its event thread may quit leaving a read prepared for it undone, and the
    // frame thread then waits for ever; a round trip returns only once every prepared read is done.
    if (auto roundtrip = reinterpret_cast<Roundtrip>(
            loadedSymbol("libwayland-client.so.0", "wl_display_roundtrip")))
        roundtrip(static_cast<WaylandDisplay*>(display));
}

FrameGuard::FrameGuard() {
    if (!onWayland()) return;
    // QtWaylandClient::QWaylandWindow::waitForFrameSync(int), exported by Qt's Wayland client.
    m_frameWait = reinterpret_cast<FrameWait>(loadedSymbol(
        "libQt6WaylandClient.so.6", "_ZN15QtWaylandClient14QWaylandWindow16waitForFrameSyncEi"));
    if (m_frameWait) QCoreApplication::instance()->installEventFilter(this);
}

FrameGuard::~FrameGuard() {
    if (m_frameWait) QCoreApplication::instance()->removeEventFilter(this);
}

bool FrameGuard::waitForLastFrame(QWindow& window) const {
    QPlatformWindow* platform = window.handle();
    if (!m_frameWait || !platform) return false;
    // Only Qt's own Wayland windows, whose object starts with QWaylandWindow.
    if (std::strncmp(typeid(*platform).name(), "N15QtWaylandClient", 18) != 0) return false;
    m_frameWait(dynamic_cast<void*>(platform), LastFrameWaitMs);
    return true;
}

// Each window, once it has a surface: its visibility changes before the surface is hidden or
// destroyed.
bool FrameGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::PlatformSurface && watched->isWindowType() &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceCreated) {
        connect(static_cast<QWindow*>(watched), &QWindow::visibleChanged, this,
                &FrameGuard::onVisibleChanged,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    return false;
}

void FrameGuard::onVisibleChanged(bool visible) {
    if (auto* window = qobject_cast<QWindow*>(sender()); window && !visible)
        m_waits += waitForLastFrame(*window) ? 1 : 0;
}

} // namespace kvel
