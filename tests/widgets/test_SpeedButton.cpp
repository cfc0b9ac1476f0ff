// SPDX-License-Identifier: GPL-3.0-or-later
// Flat speed buttons: exclusive groups that keep one down (or, if allowed, none) and report every
// press.
#include "widgets/SpeedButton.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace kvel {

TEST(SpeedButtons, OneOfAGroupIsAlwaysDownAndEveryPressIsReported) {
    QWidget parent;
    SpeedButton a(&parent), b(&parent), c(&parent), loose(&parent);
    for (SpeedButton* s : {&a, &b, &c})
        s->setGroupIndex(1);
    a.setDownState(true);
    int clicks = 0;
    for (SpeedButton* s : {&a, &b, &c})
        QObject::connect(s, &QAbstractButton::clicked, [&] { ++clicks; });

    b.click();
    EXPECT_TRUE(b.downState());
    EXPECT_FALSE(a.downState());
    EXPECT_FALSE(c.downState());
    b.click(); // already down: stays down, still reported
    EXPECT_TRUE(b.downState());
    EXPECT_EQ(clicks, 2);
    b.setDownState(false); // allowAllUp off: cannot leave the group without one down
    EXPECT_TRUE(b.downState());
    c.click();
    EXPECT_TRUE(c.downState());
    EXPECT_FALSE(b.downState());
    EXPECT_FALSE(loose.downState()); // group 0 never goes down
    loose.click();
    EXPECT_FALSE(loose.downState());
    EXPECT_TRUE(c.downState());
}

// A group is the buttons of one parent with one index: other indices and other parents keep their
// own button down, and a button given a new parent joins that parent's group.
TEST(SpeedButtons, AGroupIsOneParentAndOneIndex) {
    QWidget first, second;
    SpeedButton a(&first), b(&first), other(&first), elsewhere(&second), moved(&second);
    for (SpeedButton* s : {&a, &b, &elsewhere, &moved})
        s->setGroupIndex(1);
    other.setGroupIndex(2);
    for (SpeedButton* s : {&a, &other, &elsewhere})
        s->click();
    EXPECT_TRUE(a.downState());
    EXPECT_TRUE(other.downState());
    EXPECT_TRUE(elsewhere.downState());
    b.click();
    EXPECT_TRUE(b.downState());
    EXPECT_FALSE(a.downState());
    EXPECT_TRUE(other.downState());
    EXPECT_TRUE(elsewhere.downState());

    moved.setParent(&first);
    moved.click();
    EXPECT_TRUE(moved.downState());
    EXPECT_FALSE(b.downState());
    EXPECT_TRUE(elsewhere.downState());
}

// With allowAllUp on, the button that is down comes up when pressed or set up, and the group may
// have none down; pressing another still releases the first.
TEST(SpeedButtons, WithAllowAllUpTheGroupMayHaveNoneDown) {
    QWidget parent;
    SpeedButton a(&parent), b(&parent);
    for (SpeedButton* s : {&a, &b}) {
        s->setGroupIndex(1);
        s->setAllowAllUp(true);
    }
    a.click();
    EXPECT_TRUE(a.downState());
    a.click();
    EXPECT_FALSE(a.downState());
    EXPECT_FALSE(b.downState());
    b.click();
    a.click();
    EXPECT_TRUE(a.downState());
    EXPECT_FALSE(b.downState());
    a.setDownState(false);
    EXPECT_FALSE(a.downState());
    b.setDownState(true);
    EXPECT_TRUE(b.downState());
    EXPECT_FALSE(a.downState());
}

} // namespace kvel
