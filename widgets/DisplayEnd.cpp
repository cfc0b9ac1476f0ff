// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/DisplayEnd.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <dlfcn.h>

namespace kvel {

struct WaylandDisplay;

void settleDisplayConnection() {
    if (QGuiApplication::platformName() != QLatin1String("wayland")) return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    void* display =
        native ? native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")) : nullptr;
    if (!display) return;
    // Qt's own client library, already loaded by the platform plugin.
    void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return;
    using Roundtrip = int (*)(WaylandDisplay*);
    // Works around Qt 6.4: its event thread may quit leaving a read prepared for it undone, and the
    // frame thread then waits for ever; a round trip returns only once every prepared read is done.
    if (auto roundtrip = reinterpret_cast<Roundtrip>(dlsym(library, "wl_display_roundtrip")))
        roundtrip(static_cast<WaylandDisplay*>(display));
    dlclose(library);
}

} // namespace kvel
