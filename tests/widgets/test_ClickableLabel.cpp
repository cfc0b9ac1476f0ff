// SPDX-License-Identifier: GPL-3.0-or-later
// The clickable label: clicks, its size from its text, and captions while out of sight.
#include "widgets/ClickableLabel.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kvel {

TEST(Label, ReportsClicksAndSizesItselfToItsText) {
    QWidget parent;
    ClickableLabel label(&parent);
    label.move(33, 68);
    label.setCaption("    0");
    const QSize small = label.size();
    label.setCaption("123456");
    EXPECT_GT(label.width(), 0);
    EXPECT_EQ(label.width(), label.fontMetrics().horizontalAdvance("123456"));
    EXPECT_NE(label.size(), small);
    EXPECT_EQ(label.pos(), QPoint(33, 68));
    QSignalSpy clicks(&label, &ClickableLabel::clicked);
    parent.show();
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(Label, OutOfSightItTakesItsCaptionWhenItCanBeSeenAgain) {
    QWidget window;
    window.resize(200, 100);
    QWidget panel(&window);
    panel.setGeometry(250, 0, 150, 100); // beyond the window's right edge
    ClickableLabel label(&panel);
    label.move(10, 10);
    window.show();
    label.setCaption("Label1"); // the first caption is measured at once
    const int first = label.fontMetrics().horizontalAdvance("Label1");
    EXPECT_EQ(label.width(), first);
    label.setCaption("dT= 12.345ms");
    EXPECT_EQ(label.width(), first);
    EXPECT_EQ(label.caption(), "dT= 12.345ms");
    const int longer = label.fontMetrics().horizontalAdvance("dT= 12.345ms");
    window.resize(420, 100); // the panel comes into sight
    EXPECT_EQ(label.width(), longer);
    EXPECT_EQ(label.text(), "dT= 12.345ms");
    label.setCaption("1");
    EXPECT_EQ(label.width(), label.fontMetrics().horizontalAdvance("1"));
    // Moved out of sight and back by its own move.
    label.move(10, 120);
    label.setCaption("Label1");
    EXPECT_EQ(label.width(), label.fontMetrics().horizontalAdvance("1"));
    label.move(10, 10);
    EXPECT_EQ(label.width(), first);
}

} // namespace kvel
