#include "window/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Stopwatch, MeasuresElapsedSeconds) {
    StartStopwatch();
    const double first = StopwatchSeconds();
    EXPECT_GE(first, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(11));
    const double later = StopwatchSeconds();
    EXPECT_GT(later, 0.010);
    EXPECT_LT(later, 5.0);
    StartStopwatch(); // a second start restarts the measurement
    EXPECT_LT(StopwatchSeconds(), later);
}

} // namespace
