// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Checks that a running stopwatch reports growing seconds across an 11 ms sleep, within loose
// bounds, and that starting it again drops the reading below the earlier one.
TEST(Stopwatch, MeasuresElapsedSeconds) {
    kvel::Stopwatch watch;
    watch.start();
    EXPECT_GE(watch.seconds(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(11));
    const double later = watch.seconds();
    EXPECT_GT(later, 0.010);
    EXPECT_LT(later, 5.0);
    watch.start(); // a second start restarts the measurement
    EXPECT_LT(watch.seconds(), later);
}

} // namespace
