// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/Tables.h"

#include <cmath>

namespace kvel {

namespace {

// Samples one turn of sine and cosine into integer tables through a shared helper, and computes
// window weights for a requested length on demand.
constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kTableScale = 16000.0L;

// The phase is formed in extended precision, the product before the division.
std::array<std::int32_t, kTableSize> table(long double (*f)(long double)) {
    std::array<std::int32_t, kTableSize> t{};
    for (std::int32_t k = 0; k < kTableSize; ++k) {
        const long double theta = (kTwoPi * k) / kTableSize;
        // Rounds to nearest, not toward zero: k = 2000 gives 11313.7, stored as 11314.
        t[k] = static_cast<std::int32_t>(std::llrint(kTableScale * f(theta)));
    }
    return t;
}

} // namespace

const std::array<std::int32_t, kTableSize> kSineTable =
    table([](long double x) { return std::sin(x); });
const std::array<std::int32_t, kTableSize> kCosineTable =
    table([](long double x) { return std::cos(x); });

void buildWindow(std::int32_t length, long double* window) {
    if (length <= 0) return;
    const long double step = kTwoPi / length;
    // Keeps its fraction for odd lengths: 533 gives 266.5, so samples 266 and 267 share the
    // largest weight.
    const long double half = static_cast<long double>(length) / 2;
    for (std::int32_t k = 0; k < length; ++k) {
        // For length 1600 the weight is 0 at k = 0 and 2 at k = 800; the matching end zero falls
        // at 1600, just outside.
        window[k] = std::cos((k - half) * step) + 1;
    }
}

} // namespace kvel
