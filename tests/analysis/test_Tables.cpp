// SPDX-License-Identifier: GPL-3.0-or-later
// The constants, the sine and cosine tables and the raised-cosine window.
#include "analysis/Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvel {
namespace {

// A frame spans one period of its step: 16000 / step samples, so 16000 / 30 = 533.33 gives 533.
TEST(Constants, RateStepAndFrameLengths) {
    EXPECT_EQ(kSampleRate, 16000);
    EXPECT_EQ(kStartStep, 10);
    struct Row {
        std::int32_t step;
        std::int32_t length;
    };
    for (const Row& r : std::vector<Row>{{10, 1600}, {20, 800}, {30, 533}, {40, 400}})
        EXPECT_EQ(frameLengthOf(r.step), r.length) << r.step << " Hz";
}

TEST(Tables, CheckableEntries) {
    struct Row {
        int k;
        std::int32_t value;
    };
    // Entry k is 16000 * sin(2 * pi * k / 16000), rounded to the nearest integer: k = 1 gives
    // 6.28, stored as 6, and k = 1000 gives 6122.93, stored as 6123.
    for (const Row& r : std::vector<Row>{{0, 0},
                                         {1, 6},
                                         {1000, 6123},
                                         {2000, 11314},
                                         {4000, 16000},
                                         {8000, 0},
                                         {12000, -16000}}) {
        EXPECT_EQ(kSineTable[r.k], r.value) << "kSineTable[" << r.k << "]";
    }
    for (const Row& r : std::vector<Row>{{0, 16000}, {2000, 11314}, {4000, 0}, {8000, -16000}}) {
        EXPECT_EQ(kCosineTable[r.k], r.value) << "kCosineTable[" << r.k << "]";
    }
}

TEST(Tables, SymmetricAndInRange) {
    // Starts at 1 because entry 0 would pair with kTableSize, one past the end. The middle entry
    // pairs with itself, which forces its sine to be 0.
    for (int k = 1; k < kTableSize; ++k) {
        ASSERT_EQ(kSineTable[k], -kSineTable[kTableSize - k]) << k;
        ASSERT_EQ(kCosineTable[k], kCosineTable[kTableSize - k]) << k;
    }
    for (int k = 0; k < kTableSize; ++k) {
        ASSERT_LE(std::abs(kSineTable[k]), 16000);
        ASSERT_LE(std::abs(kCosineTable[k]), 16000);
        // An independent rounding of the same phase in double precision agrees everywhere.
        const double theta = 2 * M_PI * k / kTableSize;
        ASSERT_EQ(kSineTable[k], std::lrint(16000 * std::sin(theta))) << k;
        ASSERT_EQ(kCosineTable[k], std::lrint(16000 * std::cos(theta))) << k;
    }
}

// A buffer of the longest frame, every entry a value no window weight takes.
std::vector<long double> untouched() {
    // Weights run from 0 to 2, so a 7 left in the buffer marks an entry that buildWindow did not
    // write.
    return std::vector<long double>(kFrameCapacity, 7.0L);
}

TEST(Window, ShapeAtTheLongestFrame) {
    std::vector<long double> w = untouched();
    buildWindow(1600, w.data());
    EXPECT_EQ(w[0], 0.0L);
    // The weight is 1 - cos(2 * pi * k / n); for k = 1 and n = 1600 that is about 0.00000771.
    EXPECT_NEAR(static_cast<double>(w[1]), 0.0000077, 1e-7);
    EXPECT_NEAR(static_cast<double>(w[400]), 1.0, 1e-15);
    EXPECT_EQ(w[800], 2.0L);
    EXPECT_NEAR(static_cast<double>(w[1200]), 1.0, 1e-15);
    EXPECT_EQ(w[1599], w[1]);
}

TEST(Window, OddLengthPeaksBetweenTwoSamples) {
    std::vector<long double> w = untouched();
    buildWindow(533, w.data());
    EXPECT_EQ(w[0], 0.0L);
    // The centre falls at 266.5, so these two samples share the largest weight, 1 + cos(pi / 533),
    // just short of 2.
    EXPECT_EQ(w[266], w[267]);
    EXPECT_LT(w[266], 2.0L);
    EXPECT_NEAR(static_cast<double>(w[266]), 1.9999826, 1e-7);
    long double sum = 0;
    for (int k = 0; k < 533; ++k)
        sum += w[k];
    // The cosine terms cancel over a full period, leaving 1 per sample: the window keeps the mean
    // weight at 1.
    EXPECT_NEAR(static_cast<double>(sum), 533.0, 1e-12);
}

TEST(Window, SymmetricForEveryFrameLength) {
    for (int n : {1600, 800, 533, 400}) {
        std::vector<long double> w = untouched();
        buildWindow(n, w.data());
        // The window's period is n, not n - 1, so w[0] has no partner: w[n] lies outside the
        // window.
        for (int k = 1; k < n; ++k) {
            ASSERT_NEAR(static_cast<double>(w[k]), static_cast<double>(w[n - k]), 1e-15)
                << n << " " << k;
        }
    }
}

TEST(Window, ShorterWindowRewritesOnlyItsOwnLength) {
    std::vector<long double> w = untouched();
    buildWindow(1600, w.data());
    const std::vector<long double> before = w;
    buildWindow(400, w.data());
    // Entries from 400 on still hold the 1600 window, so a reader must not go past the length last
    // built.
    EXPECT_TRUE(std::equal(before.begin() + 400, before.end(), w.begin() + 400));
    std::vector<long double> fresh = untouched();
    buildWindow(400, fresh.data());
    // A reused buffer must give the same weights as a fresh one, with nothing carried over from
    // the longer window.
    EXPECT_TRUE(std::equal(w.begin(), w.begin() + 400, fresh.begin()));
    EXPECT_EQ(w[200], 2.0L);
    // Entry 200 is the centre of the 400 window but only an eighth of the way into the 1600 one,
    // where it is about 0.293.
    EXPECT_NE(w[200], before[200]);
}

TEST(Window, NonPositiveLengthWritesNothing) {
    for (std::int32_t n : {0, -5}) {
        std::vector<long double> w = untouched();
        buildWindow(n, w.data());
        EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](long double x) { return x == 7.0L; })) << n;
    }
}

} // namespace
} // namespace kvel
