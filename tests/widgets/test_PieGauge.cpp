// SPDX-License-Identifier: GPL-3.0-or-later
// The pie gauge: its range, its share of the circle, its kept pictures, and the panel behind it.
#include "widgets/BevelPanel.h"
#include "widgets/PieGauge.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace kvel {

TEST(Gauge, ProgressIsHeldWithinItsRange) {
    PieGauge gauge;
    gauge.setMinValue(0);
    gauge.setMaxValue(9);
    const std::pair<int, int> rows[] = {{0, 0}, {5, 5}, {9, 9}, {10, 9}, {-3, 0}};
    for (auto [set, held] : rows) {
        gauge.setProgress(set);
        EXPECT_EQ(gauge.progress(), held) << set;
    }
}

// A 40 x 40 gauge of four steps, green on grey.
struct GaugeOfFour : ::testing::Test {
    PieGauge gauge;
    GaugeOfFour() {
        gauge.resize(40, 40);
        gauge.setMinValue(0);
        gauge.setMaxValue(4);
        gauge.setForeColor(Qt::green);
        gauge.setBackColor(Qt::gray);
    }
};

TEST_F(GaugeOfFour, PaintsTheShareOfTheCircle) {
    gauge.setProgress(1); // a quarter, clockwise from twelve o'clock
    const QImage image = gauge.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(28, 10)), QColor(Qt::green)); // upper right
    EXPECT_EQ(QColor(image.pixel(10, 28)), QColor(Qt::gray));  // lower left
}

// Each position is painted once and kept; a new colour, size or range is a new picture.
TEST_F(GaugeOfFour, ShowsItsPresentLookAfterPositionsItHasShownBefore) {
    const QPoint upperRight(28, 10), lowerLeft(10, 28);
    auto colourAt = [&](QPoint at) { return QColor(gauge.grab().toImage().pixel(at)); };
    gauge.setProgress(1);
    EXPECT_EQ(colourAt(upperRight), QColor(Qt::green));
    gauge.setProgress(3);
    EXPECT_EQ(colourAt(lowerLeft), QColor(Qt::green));
    gauge.setProgress(1);
    EXPECT_EQ(colourAt(lowerLeft), QColor(Qt::gray));
    gauge.setForeColor(Qt::red);
    gauge.update();
    EXPECT_EQ(colourAt(upperRight), QColor(Qt::red));
    gauge.setMaxValue(1); // the same position is now the whole circle
    gauge.update();
    EXPECT_EQ(colourAt(lowerLeft), QColor(Qt::red));
    gauge.resize(80, 80);
    EXPECT_EQ(colourAt(QPoint(20, 60)), QColor(Qt::red));
}

namespace {
struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};
} // namespace

// A 20 x 20 gauge over the caption of a panel in a window, the window not yet shown.
struct GaugeOnAPanel : ::testing::Test {
    QWidget window;
    BevelPanel panel{&window};
    PieGauge gauge{&panel};
    GaugeOnAPanel() {
        window.resize(140, 60);
        panel.setGeometry(10, 10, 120, 40);
        panel.setCaption("WWWWWWWW");
        gauge.setGeometry(50, 10, 20, 20);
    }
    void show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Over a panel's caption the gauge shows the panel around its circle, as the panel's own
// picture has it; a new position paints the gauge alone, not the panel and what lies beneath.
TEST_F(GaugeOnAPanel, ShowsThePanelAroundItsCircleAndPaintsAlone) {
    gauge.setMinValue(0);
    gauge.setMaxValue(9);
    gauge.setForeColor(Qt::green);
    gauge.setBackColor(Qt::gray);
    ASSERT_NO_FATAL_FAILURE(show());

    PaintCount onPanel, onWindow, onGauge;
    panel.installEventFilter(&onPanel);
    window.installEventFilter(&onWindow);
    gauge.installEventFilter(&onGauge);
    gauge.setProgress(3);
    QTRY_COMPARE(onGauge.paints, 1);
    QApplication::processEvents();
    EXPECT_EQ(onPanel.paints, 0);
    EXPECT_EQ(onWindow.paints, 0);

    const QImage behind = panel.picture().toImage();
    const QImage shown = window.grab(gauge.geometry().translated(panel.pos())).toImage();
    for (const QPoint corner : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19)})
        EXPECT_EQ(QColor(shown.pixel(corner)), QColor(behind.pixel(gauge.pos() + corner)))
            << corner.x() << "," << corner.y();
    EXPECT_EQ(QColor(shown.pixel(14, 5)), QColor(Qt::green)); // the first tenths, upper right
    EXPECT_EQ(QColor(shown.pixel(5, 14)), QColor(Qt::gray));
}

// With a clear circle and no share, the gauge shows nothing but the panel behind it, and must
// keep doing so as the gauge moves and the panel changes.
TEST_F(GaugeOnAPanel, FollowsThePanelBehindIt) {
    gauge.setBackColor(Qt::transparent);
    gauge.setProgress(0);
    ASSERT_NO_FATAL_FAILURE(show());

    auto coloured = [this](QColor c) {
        QPalette p = panel.palette();
        p.setColor(QPalette::Window, c);
        panel.setPalette(p);
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"as shown first", [] {}},
        {"moved", [&] { gauge.move(22, 8); }},
        {"a new caption", [&] { panel.setCaption("MMMMMMMM"); }},
        {"a new colour", [&] { coloured(Qt::yellow); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        QApplication::processEvents();
        EXPECT_TRUE(gauge.testAttribute(Qt::WA_OpaquePaintEvent));
        const QImage behind = panel.picture().toImage().copy(gauge.geometry());
        const QImage shown = window.grab(gauge.geometry().translated(panel.pos())).toImage();
        ASSERT_EQ(shown.size(), behind.size());
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += QColor(shown.pixel(x, y)) != QColor(behind.pixel(x, y));
        EXPECT_EQ(differing, 0);
    }
    // A panel that lets what lies beneath show through has no picture to lend.
    coloured(Qt::transparent);
    EXPECT_FALSE(panel.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(gauge.testAttribute(Qt::WA_OpaquePaintEvent));
}

} // namespace kvel
