// SPDX-License-Identifier: GPL-3.0-or-later
// The up-down counter: its range, and which arrow a press reports.
#include "widgets/UpDown.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvel {

// Drives one counter past both ends of its range by clicking its arrows, logging each stepped
// signal to compare with the position.
TEST(UpDown, ReportsAPressOnlyWhileTheCounterChanges) {
    UpDown upDown;
    upDown.setMinimum(-1000);
    upDown.setMaximum(1000);
    std::vector<UpDownButton> reported;
    QObject::connect(&upDown, &UpDown::stepped, [&](UpDownButton b) { reported.push_back(b); });
    // From 0, the last five clicks find the counter already at 1000 and add no report.
    for (int i = 0; i < 1005; ++i)
        upDown.upArrow()->click();
    EXPECT_EQ(upDown.position(), 1000);
    EXPECT_EQ(reported.size(), 1000u);
    upDown.downArrow()->click();
    EXPECT_EQ(upDown.position(), 999);
    ASSERT_EQ(reported.size(), 1001u);
    EXPECT_EQ(reported.back(), UpDownButton::Previous);
    EXPECT_EQ(reported.front(), UpDownButton::Next);
    for (int i = 0; i < 2500; ++i)
        upDown.downArrow()->click();
    EXPECT_EQ(upDown.position(), -1000);
    // From 999 down to -1000 is 1999 steps; the other 501 clicks go unreported.
    EXPECT_EQ(reported.size(), 1001u + 1999u);
}

} // namespace kvel
