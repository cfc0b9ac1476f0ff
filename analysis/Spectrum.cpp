// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/Spectrum.h"

#include "text/Fields.h"

#include <algorithm>
#include <cmath>

namespace kvel {

namespace {
constexpr long double kReadingScale = 6e-14L;
constexpr std::int32_t kDivisorPerSample = 100000;
} // namespace

void correlateFrameLiteral(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                           FrameSums& sums) {
    std::int32_t j = 0;
    for (std::uint32_t f = 0; f < static_cast<std::uint32_t>(kSpectrumTopHz); f += step, ++j) {
        std::int64_t sine = 0;
        std::int64_t cosine = 0;
        std::uint32_t k = 0;
        for (std::int32_t i = 0; i < length; ++i) {
            const std::int32_t v = frame[i];
            sine += static_cast<std::int64_t>(kSineTable[k] * v);
            cosine += static_cast<std::int64_t>(kCosineTable[k] * v);
            k += f;
            if (k >= static_cast<std::uint32_t>(kTableSize)) k -= kTableSize;
        }
        sums.sine[j] = sine;
        sums.cosine[j] = cosine;
    }
    sums.count = j;
}

namespace {
// Adding 1.5 * 2^63 leaves no fraction bits in a 64-bit mantissa, so the sum is rounded to an
// integer by the current mode (nearest, halves to even) for any |x| < 2^62; subtracting it again
// is exact. The same integer as llrint, without a library call per sample.
constexpr long double kRoundingShift = 0x1.8p63L;

std::int32_t roundToInteger(long double x) {
    const long double shifted = x + kRoundingShift;
    const long double rounded = shifted - kRoundingShift;
    return static_cast<std::int32_t>(static_cast<double>(rounded)); // exact: |rounded| <= 65536
}
} // namespace

void applyWindow(const std::int32_t* frame, std::int32_t length, bool windowOn,
                 const long double* weights, std::int32_t* windowed) {
    if (!windowOn) {
        std::copy(frame, frame + length, windowed);
        return;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        windowed[i] = roundToInteger(frame[i] * weights[i]);
    }
}

namespace {
// The sums as doubles are exact (below 2^53 in size), so they are taken into extended directly.
inline long double reading(std::int64_t sine, std::int64_t cosine, std::int32_t divisor,
                           double gain, double level, bool powerReading, long double rootOf50) {
    const long double s = static_cast<long double>(sine);
    const long double c = static_cast<long double>(cosine);
    long double power = s * s + c * c;
    power = power * gain;
    power = power / divisor;
    power = power * kReadingScale;
    if (!powerReading) power = std::sqrt(power) * rootOf50;
    return power * level;
}
} // namespace

long double scaleReading(std::int64_t sine, std::int64_t cosine, std::int32_t length, double gain,
                         double level, bool powerReading) {
    return reading(sine, cosine, length * kDivisorPerSample, gain, level, powerReading,
                   std::sqrt(50.0L));
}

void scaleReadings(const FrameSums& sums, std::int32_t length, double gain, double level,
                   bool powerReading, long double* readings) {
    const std::int32_t divisor = length * kDivisorPerSample;
    const long double rootOf50 = std::sqrt(50.0L);
    for (std::int32_t j = 0; j < sums.count; ++j)
        readings[j] =
            reading(sums.sine[j], sums.cosine[j], divisor, gain, level, powerReading, rootOf50);
}

FramePeak findPeak(const FrameSums& sums, std::int32_t step) {
    // Signed comparison: a negative sum is no louder than a smaller one. Both sums are exact
    // doubles.
    FramePeak peak;
    for (std::int32_t j = 0; j < sums.count; ++j) {
        for (const std::int64_t sum : {sums.sine[j], sums.cosine[j]}) {
            if (static_cast<double>(sum) <= peak.value) continue;
            peak.value = static_cast<double>(sum);
            peak.hz = j * step;
        }
    }
    return peak;
}

PeakReadout readPeak(double peak) {
    PeakReadout readout;
    readout.text = floatToField(static_cast<double>(peak / 1000.0L), 7, 0);
    readout.barPosition = static_cast<std::int32_t>(std::llrint(peak / 1000000.0L));
    return readout;
}

} // namespace kvel
