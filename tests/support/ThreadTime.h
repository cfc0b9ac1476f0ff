// SPDX-License-Identifier: GPL-3.0-or-later
// The calling thread's own CPU time, and the median of a set of such times: what the endurance
// test prints and its benchmark holds.
#pragma once

#include <ctime>

#include <algorithm>
#include <vector>

namespace kvel::test {

inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace kvel::test
