// The raised-cosine window and the exact integer correlation of a frame with the tables.
#include "analysis/_5Kvel.h"

#include "analysis/_2Gl.h"
#include "util/_CRT.h"

#include <cmath>

namespace {
constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kReadingScale = 6e-14L;
constexpr std::int32_t kDivisorPerSample = 100000;
} // namespace

// Fills one period of the raised cosine, from 0 at k = 0 up to 2 at the middle; N = 4 gives 0, 1,
// 2, 1.
void BuildWindow(std::int32_t N) {
    if (N <= 0) return;
    const long double step = kTwoPi / N;
    const long double half = static_cast<long double>(N) / 2;
    for (std::int32_t k = 0; k < N; ++k) {
        AnalysisWindow[k] = std::cos((k - half) * step) + 1;
    }
}

// Takes one sine and one cosine sum per frequency, from 0 Hz up to but not including
// kSpectrumTopHz. step must be positive, since zero would never advance f.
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
            // Keeps k equal to i * f modulo kTableSize without a division; one subtraction is
            // enough only while f is below kTableSize.
            if (k >= static_cast<std::uint32_t>(kTableSize)) k -= kTableSize;
        }
        sums.S[j] = S;
        sums.C[j] = C;
    }
    sums.count = j;
}

// Reads FrameBuffer and leaves its results in Spectrum and PeakLevel. With windowOn,
// AnalysisWindow must already be built for SampleRate / FreqStep samples, as it is not rebuilt
// here.
PeakReadout ComputeSpectrum(bool windowOn, bool powerReading, FrameSums* sums) {
    FrameLength = SampleRate / FreqStep;

    for (std::int32_t i = 0; i < FrameLength; ++i) {
        WindowedFrame[i] = windowOn ? static_cast<std::int32_t>(
                                          std::llrint(FrameBuffer[i] * AnalysisWindow[i]))
                                    : FrameBuffer[i];
    }

    static FrameSums frameSums;
    FrameSums& x = sums ? *sums : frameSums;
    CorrelateFrameLiteral(WindowedFrame, FrameLength, FreqStep, x);

    const std::int32_t D = FrameLength * kDivisorPerSample;
    const long double rootOf50 = std::sqrt(50.0L);
    for (std::int32_t j = 0; j < x.count; ++j) {
        const std::int64_t S = x.S[j];
        const std::int64_t C = x.C[j];

        // Signed comparison: a negative sum never raises the peak. Both sums are exact doubles.
        if (static_cast<double>(S) > PeakLevel) PeakLevel = static_cast<double>(S);
        // PeakLevel is not reset here, so it carries over from earlier calls.
        if (static_cast<double>(C) > PeakLevel) PeakLevel = static_cast<double>(C);

        const long double Sd = static_cast<double>(S);
        const long double Cd = static_cast<double>(C);
        // Squared in floating point because a 64-bit integer square overflows once a sum passes
        // about 3.04e9.
        long double P = Sd * Sd + Cd * Cd;
        P = P * SpectrumGain;
        P = P / D;
        P = P * kReadingScale;
        // The root reading equals sqrt(50 * P): P = 2 gives 10.
        if (!powerReading) P = std::sqrt(P) * rootOf50;
        // Indexed by hertz: at a step of 20, j = 3 writes entry 60, and the entries between steps
        // keep their old values.
        Spectrum[j * FreqStep] = P * LevelFactor;
    }

    PeakReadout readout;
    readout.text = FloatToField(7, 0, static_cast<double>(PeakLevel / 1000.0L));
    // A peak of 2,600,000 gives bar position 3 and a text value of 2600.
    readout.barPosition = static_cast<std::int32_t>(std::llrint(PeakLevel / 1000000.0L));
    return readout;
}
