// Flat speed buttons: exclusive groups that always keep one down and report every press.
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

} // namespace kvel
