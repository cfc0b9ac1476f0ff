// The tables, constants and window as the program finds them at start-up.
#include "analysis/Tables.h"
#include "analysis/Spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(StartUp, ConstantsAndGains) {
    EXPECT_EQ(SampleRate, 16000);
    EXPECT_EQ(FreqStep, 10);
    EXPECT_EQ(FrameLength, 1600);
    EXPECT_EQ(SpectrumGain, 50.0);
    EXPECT_EQ(LevelFactor, 1.0);
    EXPECT_EQ(PeakLevel, 0.0);
    EXPECT_EQ(PlotFreq, 1u);
    EXPECT_EQ(FrameFill, 0);
    EXPECT_EQ(BlockPos, 0);
    EXPECT_EQ(BlockCount, 0);
}

TEST(Tables, CheckableEntries) {
    struct Row {
        int k;
        std::int32_t value;
    };
    for (const Row& r : std::vector<Row>{{0, 0},
                                         {1, 6},
                                         {1000, 6123},
                                         {2000, 11314},
                                         {4000, 16000},
                                         {8000, 0},
                                         {12000, -16000}}) {
        EXPECT_EQ(SinTable[r.k], r.value) << "SinTable[" << r.k << "]";
    }
    for (const Row& r : std::vector<Row>{{0, 16000}, {2000, 11314}, {4000, 0}, {8000, -16000}}) {
        EXPECT_EQ(CosTable[r.k], r.value) << "CosTable[" << r.k << "]";
    }
}

TEST(Tables, SymmetricAndInRange) {
    for (int k = 1; k < kTableSize; ++k) {
        ASSERT_EQ(SinTable[k], -SinTable[kTableSize - k]) << k;
        ASSERT_EQ(CosTable[k], CosTable[kTableSize - k]) << k;
    }
    for (int k = 0; k < kTableSize; ++k) {
        ASSERT_LE(std::abs(SinTable[k]), 16000);
        ASSERT_LE(std::abs(CosTable[k]), 16000);
        // An independent rounding of the same phase in double precision agrees everywhere.
        const double theta = 2 * M_PI * k / kTableSize;
        ASSERT_EQ(SinTable[k], std::lrint(16000 * std::sin(theta))) << k;
        ASSERT_EQ(CosTable[k], std::lrint(16000 * std::cos(theta))) << k;
    }
}

TEST(Window, StartUpShape) {
    EXPECT_EQ(AnalysisWindow[0], 0.0L);
    EXPECT_NEAR(static_cast<double>(AnalysisWindow[1]), 0.0000077, 1e-7);
    EXPECT_NEAR(static_cast<double>(AnalysisWindow[400]), 1.0, 1e-15);
    EXPECT_EQ(AnalysisWindow[800], 2.0L);
    EXPECT_NEAR(static_cast<double>(AnalysisWindow[1200]), 1.0, 1e-15);
    EXPECT_EQ(AnalysisWindow[1599], AnalysisWindow[1]);
}

class WindowBuild : public ::testing::Test {
  protected:
    void TearDown() override { BuildWindow(FrameLength); }
};

TEST_F(WindowBuild, OddLengthPeaksBetweenTwoSamples) {
    BuildWindow(533);
    EXPECT_EQ(AnalysisWindow[0], 0.0L);
    EXPECT_EQ(AnalysisWindow[266], AnalysisWindow[267]);
    EXPECT_LT(AnalysisWindow[266], 2.0L);
    EXPECT_NEAR(static_cast<double>(AnalysisWindow[266]), 1.9999826, 1e-7);
    long double sum = 0;
    for (int k = 0; k < 533; ++k)
        sum += AnalysisWindow[k];
    EXPECT_NEAR(static_cast<double>(sum), 533.0, 1e-12);
}

TEST_F(WindowBuild, SymmetricForEveryResolution) {
    for (int n : {1600, 800, 533, 400}) {
        BuildWindow(n);
        for (int k = 1; k < n; ++k) {
            ASSERT_NEAR(static_cast<double>(AnalysisWindow[k]),
                        static_cast<double>(AnalysisWindow[n - k]), 1e-15)
                << n << " " << k;
        }
    }
}

TEST_F(WindowBuild, ShorterWindowLeavesTheRestAlone) {
    BuildWindow(1600);
    std::vector<long double> before(AnalysisWindow + 400, AnalysisWindow + 1600);
    BuildWindow(400);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), AnalysisWindow + 400));
    EXPECT_EQ(AnalysisWindow[200], 2.0L);
}

TEST_F(WindowBuild, NonPositiveLengthWritesNothing) {
    BuildWindow(1600);
    std::vector<long double> before(AnalysisWindow, AnalysisWindow + 1600);
    BuildWindow(0);
    BuildWindow(-5);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), AnalysisWindow));
}
