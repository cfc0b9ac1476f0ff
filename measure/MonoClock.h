// SPDX-License-Identifier: GPL-3.0-or-later
// The one clock every part of the delay meter stamps with: CLOCK_MONOTONIC, in nanoseconds, the
// same in every process of the machine.
#pragma once

#include <cstdint>
#include <ctime>

namespace kvel::meter {

inline std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace kvel::meter
