// SPDX-License-Identifier: GPL-3.0-or-later
// The radio group: the item index, and a click only on the user's pick.
#include "widgets/RadioGroup.h"

#include <QTest>
#include <gtest/gtest.h>

namespace kvel {

TEST(RadioGroup, ReportsOnlyTheUsersPickWithItemIndexAlreadySet) {
    RadioGroup group;
    group.resize(81, 49);
    group.setItems({"U - напр", "P - мощь"});
    int seenIndex = -2, clicks = 0;
    QObject::connect(&group, &RadioGroup::picked, [&] {
        ++clicks;
        seenIndex = group.itemIndex();
    });
    EXPECT_EQ(group.itemIndex(), -1);
    group.setItemIndex(0);
    EXPECT_EQ(group.itemIndex(), 0);
    EXPECT_EQ(clicks, 0);
    group.show();
    QTest::mouseClick(group.item(1), Qt::LeftButton, {}, QPoint(6, group.item(1)->height() / 2));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seenIndex, 1);
    group.setItemIndex(-1);
    EXPECT_EQ(group.itemIndex(), -1);
}

} // namespace kvel
