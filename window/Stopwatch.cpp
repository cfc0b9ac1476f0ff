#include "window/Stopwatch.h"

#include <chrono>

namespace {
constexpr double kSecondsPerDay = 86400.0;

// Monotonic time in days, so midnight and clock changes do not matter.
double monotonicDays() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() / kSecondsPerDay;
}
} // namespace

double StopwatchStart = 0.0;

void StartStopwatch() {
    StopwatchStart = monotonicDays();
}

double StopwatchSeconds() {
    return (monotonicDays() - StopwatchStart) * kSecondsPerDay;
}
