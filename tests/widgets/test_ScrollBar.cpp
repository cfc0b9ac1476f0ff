// SPDX-License-Identifier: GPL-3.0-or-later
// The scroll bar: its kept picture, the style's own for the same state.
#include "widgets/ScrollBar.h"

#include <QScrollBar>
#include <gtest/gtest.h>

namespace kvel {

TEST(ScrollBar, KeepsItsPictureOnlyUntilItsStateChanges) {
    ScrollBar bar(Qt::Horizontal);
    bar.resize(454, 11);
    bar.setRange(0, 400);
    bar.setPageStep(10);
    const QImage atStart = bar.grab().toImage();
    EXPECT_EQ(bar.grab().toImage(), atStart); // unchanged: the same picture
    bar.setValue(300);
    const QImage moved = bar.grab().toImage();
    EXPECT_NE(moved, atStart);
    // The kept picture is what the style draws for a plain scroll bar in the same state.
    QScrollBar plain(Qt::Horizontal);
    plain.resize(454, 11);
    plain.setRange(0, 400);
    plain.setPageStep(10);
    plain.setValue(300);
    EXPECT_EQ(moved, plain.grab().toImage());
    bar.setValue(0);
    EXPECT_EQ(bar.grab().toImage(), atStart);
}

} // namespace kvel
