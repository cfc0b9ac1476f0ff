// SPDX-License-Identifier: GPL-3.0-or-later
// The bevelled panel: its kept picture and what renews it.
#include "widgets/BevelPanel.h"

#include <gtest/gtest.h>

namespace kvel {

TEST(Panel, KeepsItsPictureOnlyUntilItsCaptionOrBevelsChange) {
    BevelPanel panel;
    panel.resize(120, 40);
    panel.setCaption("Panel1");
    const QImage first = panel.grab().toImage();
    EXPECT_EQ(panel.grab().toImage(), first);
    panel.setCaption("Panel2");
    const QImage renamed = panel.grab().toImage();
    EXPECT_NE(renamed, first);
    panel.setBevelOuter(Bevel::Lowered);
    EXPECT_NE(panel.grab().toImage(), renamed);
    // Raised is put back because the last comparison needs the bevel that first was grabbed with.
    panel.setBevelOuter(Bevel::Raised);
    panel.resize(121, 40);
    EXPECT_EQ(panel.grab().toImage().width(), 121);
    panel.resize(120, 40);
    panel.setCaption("Panel1");
    // Size, caption and bevel are all back at their earlier values, so nothing of Panel2, Lowered
    // or the 121 width may linger in the picture.
    EXPECT_EQ(panel.grab().toImage(), first);
}

} // namespace kvel
