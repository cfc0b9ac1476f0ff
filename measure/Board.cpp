// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/Board.h"

#include "measure/MonoClock.h"

#include <X11/Xutil.h>

namespace kvel::meter {

// Opens its own connection to the X server, maps one window at the given place and paints it
// through two graphics contexts, one black and one white. Each paint ends with XSync, so the time
// it returns is read only after the server has processed the drawing. If no display opens,
// m_display stays null and the destructor has nothing to free; callers check valid() before
// painting.
Board::Board(int x, int y, int width, int height, const char* title)
    : m_width(width), m_height(height) {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                   BlackPixel(m_display, screen), WhitePixel(m_display, screen));
    XStoreName(m_display, m_window, title);
    XSizeHints hints{};
    hints.flags = PPosition | USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(m_display, m_window, &hints);
    XSelectInput(m_display, m_window, ExposureMask | StructureNotifyMask);
    m_black = XCreateGC(m_display, m_window, 0, nullptr);
    XSetForeground(m_display, m_black, BlackPixel(m_display, screen));
    m_white = XCreateGC(m_display, m_window, 0, nullptr);
    XSetForeground(m_display, m_white, WhitePixel(m_display, screen));
    XMapWindow(m_display, m_window);
    // Drawing into an unmapped window is lost, so construction waits for MapNotify, which
    // StructureNotifyMask asks for.
    for (XEvent e;;) {
        XNextEvent(m_display, &e);
        if (e.type == MapNotify) break;
    }
    XSync(m_display, False);
}

Board::~Board() {
    if (!m_display) return;
    XFreeGC(m_display, m_black);
    XFreeGC(m_display, m_white);
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

std::int64_t Board::fill(int x, int y, int width, int height, bool black) {
    if (width > 0 && height > 0)
        XFillRectangle(m_display, m_window, black ? m_black : m_white, x, y,
                       static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_display, False);
    return monotonicNs();
}

std::int64_t Board::bar(int height) {
    const auto w = static_cast<unsigned>(m_width);
    // With m_height 100 and height 30, white covers rows 0 to 69 and black rows 70 to 99; at 0 or
    // 100 one of the two fills is skipped.
    if (height < m_height)
        XFillRectangle(m_display, m_window, m_white, 0, 0, w,
                       static_cast<unsigned>(m_height - height));
    if (height > 0)
        XFillRectangle(m_display, m_window, m_black, 0, m_height - height, w,
                       static_cast<unsigned>(height));
    XSync(m_display, False);
    return monotonicNs();
}

void Board::pump() {
    // XPending keeps XNextEvent from blocking; the events are dropped and nothing is repainted.
    while (XPending(m_display) > 0) {
        XEvent e;
        XNextEvent(m_display, &e);
    }
}

} // namespace kvel::meter
