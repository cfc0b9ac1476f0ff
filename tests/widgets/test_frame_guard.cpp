// SPDX-License-Identifier: GPL-3.0-or-later
// Windows that go while they paint: under Wayland each waits for the compositor's answer to its
// last frame before its surface goes, so that the display keeps working and the program can end.
#include "widgets/DisplayEnd.h"

#include "tests/support/EventLoop.h"
#include "tests/support/Platform.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace kvel {
namespace {

using test::platformIs;
using test::pumpUntil;

// Paints again as soon as it has painted, so a frame is nearly always on its way.
class BusyWindow : public QWidget {
  public:
    BusyWindow() { resize(240, 160); }
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), paints % 2 ? Qt::darkGreen : Qt::white);
        ++paints;
        update();
    }
};

TEST(FrameGuard, AsksQtForTheLastFrameOfAShownWindowUnderWaylandOnly) {
    const FrameGuard guard;
    BusyWindow window;
    window.winId(); // a window, not yet shown
    ASSERT_NE(window.windowHandle(), nullptr);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.paints >= 3; }, 5000)) << "the window never painted";
    EXPECT_EQ(guard.waitForLastFrame(*window.windowHandle()), platformIs("wayland"));
    window.hide();
    ASSERT_TRUE(pumpUntil([&] { return !window.windowHandle()->isExposed(); }, 2000));
}

// The program's windows go in every way: hidden, destroyed while shown, destroyed once hidden.
TEST(FrameGuard, EveryWindowThatGoesWhileShownWaitsForItsLastFrame) {
    const FrameGuard guard;
    const int perWindow = platformIs("wayland") ? 1 : 0;
    auto showAndPaint = [](BusyWindow& window) {
        window.show();
        return pumpUntil([&] { return window.paints >= 3; }, 5000);
    };
    BusyWindow hidden;
    ASSERT_TRUE(showAndPaint(hidden));
    hidden.hide();
    EXPECT_EQ(guard.waits(), perWindow);

    auto destroyed = std::make_unique<BusyWindow>();
    ASSERT_TRUE(showAndPaint(*destroyed));
    destroyed.reset();
    EXPECT_EQ(guard.waits(), 2 * perWindow);

    auto closed = std::make_unique<BusyWindow>();
    ASSERT_TRUE(showAndPaint(*closed));
    closed->close();
    EXPECT_EQ(guard.waits(), 3 * perWindow);
    closed.reset(); // hidden already: its surface has gone
    EXPECT_EQ(guard.waits(), 3 * perWindow);

    // The display goes on painting.
    BusyWindow last;
    ASSERT_TRUE(showAndPaint(last));
}

} // namespace
} // namespace kvel
