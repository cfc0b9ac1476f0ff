// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of a frame's spectrum: windowing, the exact sums, the readings, the peak and its
// read-outs.
#include "analysis/Analyser.h"
#include "analysis/Spectrum.h"
#include "analysis/Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace kvel {
namespace {

std::vector<long double> windowOf(std::int32_t length) {
    std::vector<long double> w(static_cast<std::size_t>(length));
    buildWindow(length, w.data());
    return w;
}

// The sums against their definition, phase index (f*i) mod 16000 taken afresh at each sample.
TEST(Sums, MatchTheirDefinition) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (std::int32_t step : {10, 20, 30, 40}) {
        const std::int32_t n = frameLengthOf(step);
        const std::vector<long double> weights = windowOf(n);
        std::vector<std::int32_t> frame(n), windowed(n);
        for (auto& v : frame)
            v = sample(rng);
        for (bool windowOn : {true, false}) {
            applyWindow(frame.data(), n, windowOn, weights.data(), windowed.data());
            const auto sums = std::make_unique<FrameSums>();
            correlateFrame(windowed.data(), n, step, *sums);
            ASSERT_EQ(sums->count, (3999 / step) + 1);
            for (int j = 0; j < sums->count; ++j) {
                const std::int64_t f = static_cast<std::int64_t>(j) * step;
                std::int64_t sine = 0, cosine = 0;
                for (int i = 0; i < n; ++i) {
                    const std::int64_t v = windowed[i];
                    sine += kSineTable[(f * i) % 16000] * v;
                    cosine += kCosineTable[(f * i) % 16000] * v;
                }
                ASSERT_EQ(sums->sine[j], sine) << "step " << step << " f " << f;
                ASSERT_EQ(sums->cosine[j], cosine) << "step " << step << " f " << f;
            }
        }
    }
}

TEST(Windowing, SamplesRoundToEvenAndOffLeavesThemAlone) {
    // Entry 800 of the 1600 window is exactly 2.
    const std::vector<long double> weights = windowOf(1600);
    std::vector<std::int32_t> frame(1600, 0), windowed(1600, 12345);
    frame[0] = 32767;
    frame[800] = -32768;
    frame[801] = 3;
    applyWindow(frame.data(), 1600, true, weights.data(), windowed.data());
    EXPECT_EQ(windowed[0], 0);
    EXPECT_EQ(windowed[800], -65536);
    EXPECT_EQ(windowed[801], static_cast<std::int32_t>(std::llrint(3 * weights[801])));
    applyWindow(frame.data(), 1600, false, weights.data(), windowed.data());
    EXPECT_EQ(windowed, frame);
}

// The weights are the caller's: any weights, not only the raised cosine.
TEST(Windowing, UsesTheWeightsItIsGiven) {
    const std::vector<long double> weights = {0.5L, 1.5L, 2.5L, 0.25L, 1.0L};
    const std::vector<std::int32_t> frame = {3, 3, 3, 10, -7};
    std::vector<std::int32_t> windowed(frame.size());
    applyWindow(frame.data(), 5, true, weights.data(), windowed.data());
    EXPECT_EQ(windowed, (std::vector<std::int32_t>{2, 4, 8, 2, -7})); // halves to even
}

// The readings of a whole frame at once are scaleReading's one by one, in both modes.
TEST(Readings, OfAFrameAsOneByOne) {
    std::mt19937 rng(400);
    std::uniform_int_distribution<std::int64_t> sum(-1677721600000, 1677721600000);
    const auto sums = std::make_unique<FrameSums>();
    sums->count = kGridCapacity;
    for (std::int32_t j = 0; j < sums->count; ++j) {
        sums->sine[j] = j == 0 ? 0 : sum(rng);
        sums->cosine[j] = j == 1 ? 0 : sum(rng);
    }
    for (bool power : {false, true}) {
        std::vector<long double> readings(kGridCapacity);
        scaleReadings(*sums, 533, 37.0, 100.0, power, readings.data());
        for (std::int32_t j = 0; j < sums->count; ++j)
            ASSERT_EQ(readings[j],
                      scaleReading(sums->sine[j], sums->cosine[j], 533, 37.0, 100.0, power))
                << j << (power ? " power" : " amplitude");
    }
}

// Power is the amplitude squared over 50 and the level, at any gain and length.
TEST(Readings, PowerIsAmplitudeSquaredOverFifty) {
    struct Row {
        std::int64_t sine, cosine;
        std::int32_t length;
        double gain, level;
    };
    for (const Row& r : std::vector<Row>{{0, 25600000000, 1600, 50, 1},
                                         {419421265000, -3, 1600, 50, 1},
                                         {-123456789, 987654321, 533, 100, 100},
                                         {7, 0, 400, 1, 10000}}) {
        const long double a = scaleReading(r.sine, r.cosine, r.length, r.gain, r.level, false);
        const long double p = scaleReading(r.sine, r.cosine, r.length, r.gain, r.level, true);
        EXPECT_NEAR(static_cast<double>(p), static_cast<double>(a * a / (50 * r.level)),
                    1e-12 * std::max(1.0, static_cast<double>(p)))
            << r.sine << " " << r.cosine;
    }
}

// A frame's peak is its largest signed sum, the first in grid order at a tie; the peak level
// since reset rises to it and never falls.
TEST(Peak, FoundBySignedSumsOnlyAndRaisesTheLevel) {
    struct Row {
        std::vector<std::int64_t> sine, cosine;
        double value;    // the frame's peak
        std::int32_t hz; // where, at a step of 20 Hz
        double before, after;
    };
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    for (const Row& r : std::vector<Row>{{{-5, -9}, {-7, -1}, -1, 20, 0, 0},
                                         {{3, 9}, {8, -1}, 9, 20, 0, 9},
                                         {{3, 9}, {8, 12}, 12, 20, 0, 12},
                                         {{3, 9}, {8, 12}, 12, 20, 20, 20},
                                         {{9, 3}, {2, 9}, 9, 0, 0, 9},
                                         {{0, 0}, {0, 0}, 0, 0, 5e9, 5e9},
                                         {{}, {}, kNone, -1, 7, 7}}) {
        const auto sums = std::make_unique<FrameSums>();
        sums->count = static_cast<std::int32_t>(r.sine.size());
        for (std::size_t j = 0; j < r.sine.size(); ++j) {
            sums->sine[j] = r.sine[j];
            sums->cosine[j] = r.cosine[j];
        }
        const FramePeak peak = findPeak(*sums, 20);
        EXPECT_EQ(peak.value, r.value) << "from " << r.before;
        EXPECT_EQ(peak.hz, r.hz) << "from " << r.before;
        Analyser analyser;
        analyser.raisePeak({r.before, 0});
        analyser.raisePeak(peak);
        EXPECT_EQ(analyser.peakLevel(), r.after) << "from " << r.before;
    }
}

// The text is the peak in thousands in a field of seven that widens rather than cuts; the bar is
// the peak in millions.
TEST(Peak, ReadOuts) {
    struct Row {
        double peak;
        const char* text;
        std::int32_t bar;
    };
    for (const Row& r : std::vector<Row>{{0, "      0", 0},
                                         {5e9, "5000000", 5000},
                                         {123456789, " 123457", 123},
                                         {1499999, "   1500", 1},
                                         {1500001, "   1500", 2},
                                         {1.28e10, "12800000", 12800},
                                         {419421265000, "419421265", 419421}}) {
        const PeakReadout readout = readPeak(r.peak);
        EXPECT_EQ(readout.text, r.text) << r.peak;
        EXPECT_EQ(readout.barPosition, r.bar) << r.peak;
    }
}

} // namespace
} // namespace kvel
