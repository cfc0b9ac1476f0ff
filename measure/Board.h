// SPDX-License-Identifier: GPL-3.0-or-later
// The reference clients' window: a bare X11 window at a fixed place, painted with the server's
// own fills, each paint waited for until the server has done it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace kvel::meter {

class Board {
  public:
    Board(int x, int y, int width, int height, const char* title);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    bool valid() const { return m_display != nullptr; }
    // Fills the rectangle black (or white) and returns once the X server has drawn it: the
    // monotonic time of that answer, ns.
    std::int64_t fill(int x, int y, int width, int height, bool black);
    // A bar of `height` pixels standing on the bottom edge, the rest white, drawn in one go;
    // returns as fill() does.
    std::int64_t bar(int height);
    // Handles what the X server sent (exposures), without waiting.
    void pump();
    int width() const { return m_width; }
    int height() const { return m_height; }

  private:
    Display* m_display = nullptr;
    Window m_window = 0;
    GC m_black = nullptr, m_white = nullptr;
    int m_width, m_height;
};

} // namespace kvel::meter
