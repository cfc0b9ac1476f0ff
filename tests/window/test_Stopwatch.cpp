/*
 * Checks that a stopwatch reads seconds which grow during a sleep and drop back after a restart.
 */
#include "window/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Stopwatch, MeasuresElapsedSeconds) {
    Stopwatch watch;
    watch.StartStopwatch();
    EXPECT_GE(watch.StopwatchSeconds(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(11));
    const double later = watch.StopwatchSeconds();
    EXPECT_GT(later, 0.010);
    // Loose, so that a heavily loaded machine still passes.
    EXPECT_LT(later, 5.0);
    watch.StartStopwatch(); // a second start restarts the measurement
    EXPECT_LT(watch.StopwatchSeconds(), later);
}

} // namespace
