#include "analysis/Spectrum.h"

#include "text/Fields.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr long double kReadingScale = 6e-14L;
constexpr std::int32_t kDivisorPerSample = 100000;
} // namespace

void CorrelateFrameLiteral(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                           FrameSums& sums) {
    std::int32_t j = 0;
    for (std::uint32_t f = 0; f < static_cast<std::uint32_t>(kSpectrumTopHz); f += step, ++j) {
        std::int64_t S = 0;
        std::int64_t C = 0;
        std::uint32_t k = 0;
        for (std::int32_t i = 0; i < length; ++i) {
            const std::int32_t v = frame[i];
            S += static_cast<std::int64_t>(SinTable[k] * v);
            C += static_cast<std::int64_t>(CosTable[k] * v);
            k += f;
            if (k >= static_cast<std::uint32_t>(kTableSize)) k -= kTableSize;
        }
        sums.S[j] = S;
        sums.C[j] = C;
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

void ApplyWindow(const std::int32_t* frame, std::int32_t length, bool windowOn,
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
// S and C as doubles are exact (|S|, |C| < 2^53), so they are taken into extended directly.
inline long double reading(std::int64_t S, std::int64_t C, std::int32_t D, double gain,
                           double level, bool powerReading, long double rootOf50) {
    const long double Sd = static_cast<long double>(S);
    const long double Cd = static_cast<long double>(C);
    long double P = Sd * Sd + Cd * Cd;
    P = P * gain;
    P = P / D;
    P = P * kReadingScale;
    if (!powerReading) P = std::sqrt(P) * rootOf50;
    return P * level;
}
} // namespace

long double ScaleReading(std::int64_t S, std::int64_t C, std::int32_t length, double gain,
                         double level, bool powerReading) {
    return reading(S, C, length * kDivisorPerSample, gain, level, powerReading, std::sqrt(50.0L));
}

void ScaleReadings(const FrameSums& sums, std::int32_t length, double gain, double level,
                   bool powerReading, long double* readings) {
    const std::int32_t D = length * kDivisorPerSample;
    const long double rootOf50 = std::sqrt(50.0L);
    for (std::int32_t j = 0; j < sums.count; ++j)
        readings[j] = reading(sums.S[j], sums.C[j], D, gain, level, powerReading, rootOf50);
}

FramePeak FindPeak(const FrameSums& sums, std::int32_t step) {
    // Signed comparison: a negative sum is no louder than a smaller one. Both sums are exact
    // doubles.
    FramePeak peak;
    for (std::int32_t j = 0; j < sums.count; ++j) {
        for (const std::int64_t sum : {sums.S[j], sums.C[j]}) {
            if (static_cast<double>(sum) <= peak.value) continue;
            peak.value = static_cast<double>(sum);
            peak.hz = j * step;
        }
    }
    return peak;
}

PeakReadout ReadPeak(double peak) {
    PeakReadout readout;
    readout.text = kvel::floatToField(static_cast<double>(peak / 1000.0L), 7, 0);
    readout.barPosition = static_cast<std::int32_t>(std::llrint(peak / 1000000.0L));
    return readout;
}
