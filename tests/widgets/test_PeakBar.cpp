// SPDX-License-Identifier: GPL-3.0-or-later
// The coloured progress bar: positions beyond its range and its colour.
#include "widgets/PeakBar.h"

#include <gtest/gtest.h>

namespace kvel {

TEST(PeakBar, APositionAtOrBeyondMaxShowsAFullBlackBar) {
    PeakBar bar;
    bar.resize(225, 17);
    bar.setMinimum(0);
    bar.setFullScale(2200);
    EXPECT_EQ(bar.color(), QColor(Qt::black));
    const int rows[] = {2200, 2201, 419421};
    for (int position : rows) {
        bar.setPosition(position);
        EXPECT_EQ(bar.position(), position);
        EXPECT_EQ(bar.value(), 2200) << position;
        const QImage image = bar.grab().toImage();
        EXPECT_EQ(QColor(image.pixel(200, 8)), QColor(Qt::black)) << position;
        EXPECT_EQ(QColor(image.pixel(20, 8)), QColor(Qt::black)) << position;
    }
    bar.setPosition(0);
    const QImage empty = bar.grab().toImage();
    EXPECT_NE(QColor(empty.pixel(112, 8)), QColor(Qt::black));
    bar.setPosition(1100);
    const QImage half = bar.grab().toImage();
    EXPECT_EQ(QColor(half.pixel(50, 8)), QColor(Qt::black));
    EXPECT_NE(QColor(half.pixel(200, 8)), QColor(Qt::black));
}

namespace {
// The style shades the bar a little; the hue is what counts.
bool reddish(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
}
} // namespace

TEST(PeakBar, WritingTheColourAppliesItEveryTime) {
    PeakBar bar;
    bar.resize(225, 17);
    bar.setFullScale(2200);
    bar.setPosition(2200);
    bar.setColor(Qt::red);
    EXPECT_TRUE(reddish(bar.grab().toImage().pixel(112, 8)));
    bar.setPalette(QPalette()); // something else resets the look
    EXPECT_FALSE(reddish(bar.grab().toImage().pixel(112, 8)));
    bar.setColor(Qt::red); // the same value again still applies
    EXPECT_TRUE(reddish(bar.grab().toImage().pixel(112, 8)));
}

} // namespace kvel
