// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Stopwatch.h"

#include <chrono>

namespace kvel {

namespace {
// Measures elapsed time: start() stores a monotonic reading in days, and seconds() multiplies the
// difference from it by 86400, so start() has to come first.
constexpr double kSecondsPerDay = 86400.0;

double monotonicDays() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() / kSecondsPerDay;
}
} // namespace

void Stopwatch::start() {
    m_start = monotonicDays();
}

double Stopwatch::seconds() const {
    return (monotonicDays() - m_start) * kSecondsPerDay;
}

} // namespace kvel
