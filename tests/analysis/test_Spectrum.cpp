// The spectrum of one frame: exact sums, readings, peak level and its read-outs.
#include "analysis/Tables.h"
#include "analysis/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

enum class Window { On, Off };
enum class Reading { Amplitude, Power };

void fillSine(double amplitude, double freqHz, int length) {
    for (int i = 0; i < length; ++i) {
        FrameBuffer[i] = static_cast<std::int32_t>(
            std::nearbyint(amplitude * std::sin(2 * M_PI * freqHz * i / 16000)));
    }
}

void fillConstant(std::int32_t value, int length) {
    for (int i = 0; i < length; ++i)
        FrameBuffer[i] = value;
}

double at(int hz) {
    return static_cast<double>(Spectrum[hz]);
}

class Spectra : public ::testing::Test {
  protected:
    void SetUp() override { useStep(10); }
    void TearDown() override { useStep(10); }

    static void useStep(std::int32_t step) {
        FreqStep = step;
        FrameLength = SampleRate / FreqStep;
        BuildWindow(FrameLength);
        SpectrumGain = 50.0;
        LevelFactor = 1.0;
        PeakLevel = 0.0;
        std::fill(std::begin(Spectrum), std::end(Spectrum), 0.0L);
    }

    static PeakReadout compute(Window w, Reading r, FrameSums* sums = nullptr) {
        return ComputeSpectrum(w == Window::On, r == Reading::Power, sums);
    }

    // Largest reading on the grid away from the given frequencies.
    static double largestElsewhere(std::initializer_list<int> skip) {
        double m = 0;
        for (int f = 0; f < 4000; f += FreqStep) {
            if (std::find(skip.begin(), skip.end(), f) != skip.end()) continue;
            m = std::max(m, at(f));
        }
        return m;
    }
};

struct WorkedRow {
    double amplitude;
    Window window;
    Reading reading;
    double at1000;
    double neighbours; // at 990 and 1010
    double tolerance;
    double elsewhereBelow;
};

class WorkedExample : public Spectra, public ::testing::WithParamInterface<WorkedRow> {};

TEST_P(WorkedExample, ReadsAsTabled) {
    const WorkedRow& row = GetParam();
    fillSine(row.amplitude, 1000, 1600);
    compute(row.window, row.reading);
    EXPECT_NEAR(at(1000), row.at1000, row.tolerance);
    EXPECT_NEAR(at(990), row.neighbours, row.tolerance);
    EXPECT_NEAR(at(1010), row.neighbours, row.tolerance);
    EXPECT_LT(largestElsewhere({990, 1000, 1010}), row.elsewhereBelow);
}

INSTANTIATE_TEST_SUITE_P(
    StartUpSettings, WorkedExample,
    ::testing::Values(WorkedRow{32767, Window::On, Reading::Amplitude, 406.10, 203.05, 0.005,
                                0.003},
                      WorkedRow{32767, Window::Off, Reading::Amplitude, 406.10, 0, 0.005, 0.003},
                      WorkedRow{32767, Window::On, Reading::Power, 3298.39, 824.59, 0.005, 1e-6},
                      WorkedRow{32767, Window::Off, Reading::Power, 3298.39, 0, 0.005, 1e-6},
                      WorkedRow{1000, Window::On, Reading::Amplitude, 12.395, 6.197, 0.0005, 0.002},
                      WorkedRow{1000, Window::Off, Reading::Amplitude, 12.395, 0, 0.0005, 0.002},
                      WorkedRow{1000, Window::On, Reading::Power, 3.0725, 0.768, 0.0005, 1e-6},
                      WorkedRow{1000, Window::Off, Reading::Power, 3.0725, 0, 0.0005, 1e-6}));

TEST_F(Spectra, FullScalePeakAndReadouts) {
    fillSine(32767, 1000, 1600);
    const PeakReadout r = compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(PeakLevel, 4.1942e11, 0.0001e11);
    // Nine digits: the field of seven widens rather than cutting.
    EXPECT_EQ(r.text.size(), 9u);
    EXPECT_EQ(r.text.substr(0, 6), "419421");
    EXPECT_NEAR(r.barPosition, 419421, 1);
    EXPECT_EQ(r.text, std::to_string(std::llrint(PeakLevel / 1000)));
}

TEST_F(Spectra, SmallSinesMoveTheBar) {
    fillSine(1000, 1000, 1600);
    compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(PeakLevel, 1.2801e10, 0.0001e10);

    PeakLevel = 0;
    fillSine(100, 1000, 1600);
    const PeakReadout r = compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(at(1000), 1.2378, 0.0005);
    EXPECT_NEAR(r.barPosition, 1278, 2);
    EXPECT_EQ(r.text.size(), 7u);
    EXPECT_NEAR(std::stod(r.text), PeakLevel / 1000, 0.5);
}

TEST_F(Spectra, PowerIsAmplitudeSquaredOverFifty) {
    for (double level : {1.0, 100.0}) {
        LevelFactor = level;
        fillSine(20000, 1000, 1600);
        compute(Window::On, Reading::Amplitude);
        std::vector<long double> amplitude(Spectrum, Spectrum + 4000);
        compute(Window::On, Reading::Power);
        for (int f = 0; f < 4000; f += 10) {
            const double expected = static_cast<double>(amplitude[f] * amplitude[f] / (50 * level));
            ASSERT_NEAR(at(f), expected, 1e-9 * std::max(1.0, expected)) << f;
        }
    }
}

TEST_F(Spectra, ThirtyHertzGrid) {
    useStep(30);
    std::fill(std::begin(Spectrum), std::end(Spectrum), -1.0L);
    fillSine(32767, 990, 533);
    FrameSums sums;
    compute(Window::On, Reading::Amplitude, &sums);
    EXPECT_EQ(FrameLength, 533);
    EXPECT_EQ(sums.count, 134);
    EXPECT_NEAR(at(990), 234.4, 0.05);
    for (int f = 0; f < 4000; ++f) {
        if (f % 30 == 0) {
            ASSERT_GE(at(f), 0.0) << f;
        } else {
            ASSERT_EQ(at(f), -1.0) << "off-grid entry " << f << " was written";
        }
    }
}

TEST_F(Spectra, ConstantLevelAtZeroHertz) {
    FrameSums sums;
    fillConstant(1000, 1600);
    compute(Window::On, Reading::Amplitude, &sums);
    EXPECT_EQ(sums.S[0], 0);
    EXPECT_NEAR(at(0), 24.787, 0.001);
    EXPECT_NEAR(at(10), 12.39, 0.01);
    for (int f = 20; f < 4000; f += 10)
        ASSERT_LT(at(f), 0.001) << f;

    compute(Window::Off, Reading::Amplitude, &sums);
    EXPECT_EQ(sums.C[0], 16000LL * 1000 * 1600);
    EXPECT_NEAR(at(0), 24.787, 0.001);
    for (int f = 10; f < 4000; f += 10)
        ASSERT_EQ(at(f), 0.0) << f;
}

TEST_F(Spectra, PeakIsSignedNotAMagnitude) {
    fillConstant(-1000, 1600);
    const PeakReadout off = compute(Window::Off, Reading::Amplitude);
    EXPECT_NEAR(at(0), 24.787, 0.001);
    EXPECT_EQ(PeakLevel, 0.0);
    EXPECT_EQ(off.text, "      0");
    EXPECT_EQ(off.barPosition, 0);

    compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(PeakLevel, 1.28e10, 0.01e10);
}

TEST_F(Spectra, ZerosLeaveThePeak) {
    PeakLevel = 5e9;
    std::fill(std::begin(Spectrum), std::end(Spectrum), 7.0L);
    fillConstant(0, 1600);
    const PeakReadout r = compute(Window::On, Reading::Amplitude);
    for (int f = 0; f < 4000; f += 10)
        ASSERT_EQ(at(f), 0.0);
    EXPECT_EQ(PeakLevel, 5e9);
    EXPECT_EQ(r.text, "5000000");
    EXPECT_EQ(r.barPosition, 5000);
}

// The sums against their definition, phase index (f*i) mod 16000 taken afresh at each sample.
TEST_F(Spectra, SumsMatchTheirDefinition) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (std::int32_t step : {10, 20, 30, 40}) {
        useStep(step);
        for (int i = 0; i < FrameLength; ++i)
            FrameBuffer[i] = sample(rng);
        for (Window w : {Window::On, Window::Off}) {
            FrameSums sums;
            compute(w, Reading::Amplitude, &sums);
            ASSERT_EQ(sums.count, (3999 / step) + 1);
            for (int j = 0; j < sums.count; ++j) {
                const std::int64_t f = static_cast<std::int64_t>(j) * step;
                std::int64_t S = 0, C = 0;
                for (int i = 0; i < FrameLength; ++i) {
                    const std::int64_t v = WindowedFrame[i];
                    S += SinTable[(f * i) % 16000] * v;
                    C += CosTable[(f * i) % 16000] * v;
                }
                ASSERT_EQ(sums.S[j], S) << "step " << step << " f " << f;
                ASSERT_EQ(sums.C[j], C) << "step " << step << " f " << f;
            }
        }
    }
}

TEST_F(Spectra, WindowedSamplesRoundToEven) {
    // Entry 400 of the 1600 window is 1 to within an ulp, entry 800 exactly 2.
    fillConstant(0, 1600);
    FrameBuffer[800] = -32768;
    FrameBuffer[801] = 3;
    compute(Window::On, Reading::Amplitude);
    EXPECT_EQ(WindowedFrame[800], -65536);
    EXPECT_EQ(WindowedFrame[801], static_cast<std::int32_t>(std::llrint(3 * AnalysisWindow[801])));
    EXPECT_EQ(WindowedFrame[0], 0);
}

TEST_F(Spectra, GainsScaleTheReading) {
    fillSine(1000, 1000, 1600);
    compute(Window::On, Reading::Amplitude);
    const double base = at(1000);
    LevelFactor = 10;
    compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(at(1000), 10 * base, 1e-9);
    LevelFactor = 1;
    SpectrumGain = 100;
    compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(at(1000), std::sqrt(2.0) * base, 1e-9);
    // The same sine reads half as high with a quarter of the frame.
    useStep(40);
    fillSine(1000, 1000, 400);
    compute(Window::On, Reading::Amplitude);
    EXPECT_NEAR(at(1000), base / 2, 0.001);
}

// The readings of a whole frame at once are ScaleReading's one by one, in both modes.
TEST_F(Spectra, ReadingsOfAFrameAsOneByOne) {
    std::mt19937 rng(400);
    std::uniform_int_distribution<std::int64_t> sum(-1677721600000, 1677721600000);
    FrameSums sums;
    sums.count = kGridCapacity;
    for (std::int32_t j = 0; j < sums.count; ++j) {
        sums.S[j] = j == 0 ? 0 : sum(rng);
        sums.C[j] = j == 1 ? 0 : sum(rng);
    }
    for (bool power : {false, true}) {
        std::vector<long double> readings(kGridCapacity);
        ScaleReadings(sums, 533, 37.0, 100.0, power, readings.data());
        for (std::int32_t j = 0; j < sums.count; ++j)
            ASSERT_EQ(readings[j], ScaleReading(sums.S[j], sums.C[j], 533, 37.0, 100.0, power))
                << j << (power ? " power" : " amplitude");
    }
}

} // namespace
