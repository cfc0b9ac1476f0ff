// SPDX-License-Identifier: GPL-3.0-or-later
// The analyser: its start state, frames in and sums, readings and peak read-outs out, the way a
// block is cut into frames, the plot's points, and analysers that share nothing.
#include "analysis/Analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kvel {
namespace {

using Block = std::array<std::int16_t, kBlockSamples>;

// Sample i = Round(amplitude x sin(2 pi hz i / kSampleRate)): every frame at 10 Hz starts at
// phase 0.
Block sine(double amplitude, double hz) {
    // The block starts uninitialised, so the loop has to write all of its samples.
    Block b;
    // With the default rounding mode, nearbyint sends a tie to the even neighbour. At 1000 Hz a
    // cycle takes 16 samples, so sample 4 sits at a quarter turn and gets the full amplitude. An
    // amplitude of 32767 is the largest that still fits the 16-bit sample on both sides.
    for (int i = 0; i < kBlockSamples; ++i)
        b[i] = static_cast<std::int16_t>(
            std::nearbyint(amplitude * std::sin(2 * M_PI * hz * i / kSampleRate)));
    return b;
}

// A block of one repeated value puts its strength at 0 Hz, where the cosine sum takes the value's
// sign. That makes it the simplest input for checking signs and the zero entry.
Block constant(std::int16_t value) {
    Block b;
    b.fill(value);
    return b;
}

// The generator is rebuilt from the seed on each call, so two calls with the same seed in one run
// give the same block.
Block noise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    Block b;
    for (auto& v : b)
        v = static_cast<std::int16_t>(sample(rng));
    return b;
}

// Each sample holds its own position in the block, so a sample found later in the frame buffer
// tells where it came from.
Block ramp() {
    Block b;
    for (int i = 0; i < kBlockSamples; ++i)
        b[i] = static_cast<std::int16_t>(i);
    return b;
}

// The reading of a frame at a grid frequency.
double at(const FrameResult& frame, std::int32_t hz) {
    // The frequency has to be a multiple of the frame's step, because the integer division would
    // otherwise fall to the grid entry below. With a step of 10, 1000 Hz is index 100; with a step
    // of 30, 990 Hz is index 33.
    return static_cast<double>(frame.readings[hz / frame.step]);
}

// The vector gets its full size first, because buildWindow writes its weights through the bare
// pointer.
std::vector<long double> raisedCosine(std::int32_t length) {
    std::vector<long double> w(static_cast<std::size_t>(length));
    buildWindow(length, w.data());
    return w;
}

// The largest signed sum of the block's first frame of n samples, by definition: each sample
// windowed in extended precision, each phase index taken afresh.
double peakByDefinition(const Block& b, std::int32_t n, std::int32_t step, bool windowOn) {
    const std::vector<long double> w = raisedCosine(n);
    // Starting from 0 rather than from the first sum means that negative sums cannot become the
    // peak, which is the rule the analyser is held to as well.
    double peak = 0;
    for (std::int64_t f = 0; f < kSpectrumTopHz; f += step) {
        std::int64_t sine = 0, cosine = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            // The weight reaches 2 in the middle of the window, so a windowed sample can need 17
            // bits: -32768 becomes -65536. Rounding happens per sample, before the product with
            // the table.
            const std::int64_t v = windowOn ? std::llrint(b[i] * w[i]) : b[i];
            // The index wraps at the table's length: at 1000 Hz, sample 17 gives 17000, which
            // lands on 1000, the same phase as sample 1.
            sine += kSineTable[(f * i) % kTableSize] * v;
            cosine += kCosineTable[(f * i) % kTableSize] * v;
        }
        // The sums stay far below 2^53, so the step to double is exact and callers may compare
        // peaks for equality.
        peak = std::max({peak, static_cast<double>(sine), static_cast<double>(cosine)});
    }
    return peak;
}

// Builds the expected read-out text apart from the analyser: the peak in thousands, rounded,
// right-aligned in at least seven places. A peak of 1.2801e10 gives about 12801000, which takes
// eight.
std::string peakText(double peak) {
    char text[32];
    // The seven is a least width and not a limit, and 32 characters are enough for any 64-bit
    // number.
    std::snprintf(text, sizeof text, "%7lld", std::llrint(peak / 1000));
    return text;
}

TEST(StartUp, SettingsAndState) {
    const Analyser a;
    EXPECT_EQ(a.frequencyStep(), 10);
    EXPECT_EQ(a.frameLength(), 1600);
    EXPECT_EQ(a.settings().gain, 50.0);
    EXPECT_EQ(a.settings().level, 1.0);
    EXPECT_TRUE(a.settings().windowOn);
    EXPECT_FALSE(a.settings().powerReading);
    EXPECT_TRUE(a.settings().fillFramesFirst);
    EXPECT_TRUE(a.settings().plotFromZero);
    EXPECT_EQ(a.peakLevel(), 0.0);
    // The plot frequency starts at 1 and not at 0, which matters for a first plot that is not
    // taken from zero.
    EXPECT_EQ(a.plotFrequency(), 1u);
    EXPECT_EQ(a.frameFill(), 0);
    EXPECT_EQ(a.blockCount(), 0);
    EXPECT_EQ(a.frameBuffer().size(), static_cast<std::size_t>(kFrameCapacity));
    EXPECT_TRUE(std::all_of(a.frameBuffer().begin(), a.frameBuffer().end(),
                            [](std::int16_t v) { return v == 0; }));
    // All entries are read one hertz at a time, not just those on the 10 Hz grid, since a plot can
    // start between grid entries.
    for (std::int32_t hz = 0; hz < kSpectrumTopHz; ++hz)
        ASSERT_EQ(a.spectrumAt(hz), 0.0L) << hz;
}

TEST(StartUp, WindowOfTheLongestFrame) {
    const Analyser a;
    // The weights follow 1 - cos(2 pi i / 1600): 0 at the start, 1 at a quarter, 2 in the middle.
    // Their mean is 1, which is why a sine on the grid reads the same with the window on or off.
    // The quarter points get a tolerance because the cosine there need not come out as exactly
    // zero.
    const auto w = a.windowWeights();
    ASSERT_EQ(w.size(), 1600u);
    EXPECT_EQ(w[0], 0.0L);
    EXPECT_NEAR(static_cast<double>(w[400]), 1.0, 1e-15);
    EXPECT_EQ(w[800], 2.0L);
    EXPECT_NEAR(static_cast<double>(w[1200]), 1.0, 1e-15);
}

// A step sets the frame length and its window at once; the frame in progress stays. A step that
// is not offered is refused and changes nothing.
TEST(Settings, StepSetsLengthAndWindow) {
    Analyser a({.step = 30});
    a.process(ramp());
    // A block of 1600 holds three frames of 533 and leaves one sample over, so there is a frame in
    // progress for the step changes to preserve.
    ASSERT_EQ(a.frameFill(), 1);
    for (std::int32_t step : {10, 20, 30, 40}) {
        a.setStep(step);
        EXPECT_EQ(a.frequencyStep(), step);
        EXPECT_EQ(a.frameLength(), frameLengthOf(step));
        const std::vector<long double> want = raisedCosine(frameLengthOf(step));
        // With both ends of both ranges given, std::equal also fails when the lengths differ, so a
        // window left over from the previous step is caught.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), a.windowWeights().begin(),
                               a.windowWeights().end()))
            << step;
        EXPECT_EQ(a.frameFill(), 1);
    }
    EXPECT_THROW(a.setStep(15), std::invalid_argument);
    // 40 was the last step accepted by the loop, so it and its length of 400 must survive the
    // refused one.
    EXPECT_EQ(a.frequencyStep(), 40);
    EXPECT_EQ(a.frameLength(), 400);
}

// ---------------------------------------------------------------------------------------------
// Frames in, readings out. At 10 Hz with whole frames a block is one frame from its first sample.

struct WorkedRow {
    double amplitude;
    bool windowOn;
    bool power;
    double at1000;
    double neighbours; // at 990 and 1010 Hz
    double tolerance;
    // Upper bound for the readings outside 990 to 1010 Hz, where just the rounding of samples and
    // table entries leaves a trace.
    double elsewhereBelow;
};

TEST(Readings, WorkedExampleAtStartUpSettings) {
    // With the window on, half of the amplitude goes to each neighbour on the grid: 406.10 gives
    // 203.05. Power goes with the square, so there the neighbours get a quarter: 3298.39 gives
    // 824.59. The power itself is the amplitude reading squared over 50, as in 12.395 x 12.395 /
    // 50 = 3.073.
    const WorkedRow rows[] = {
        {32767, true, false, 406.10, 203.05, 0.005, 0.003},
        {32767, false, false, 406.10, 0, 0.005, 0.003},
        {32767, true, true, 3298.39, 824.59, 0.005, 1e-6},
        {32767, false, true, 3298.39, 0, 0.005, 1e-6},
        {1000, true, false, 12.395, 6.197, 0.0005, 0.002},
        {1000, false, false, 12.395, 0, 0.0005, 0.002},
        {1000, true, true, 3.0725, 0.768, 0.0005, 1e-6},
        {1000, false, true, 3.0725, 0, 0.0005, 1e-6},
    };
    for (const WorkedRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.amplitude << (row.windowOn ? " window on" : " off")
                                          << (row.power ? " power" : " amplitude"));
        // Settings that are not named keep their start-up values, so the step stays at 10 and one
        // block makes one frame.
        Analyser a({.windowOn = row.windowOn, .powerReading = row.power});
        // 1000 Hz goes through exactly 100 cycles in 1600 samples. Without whole cycles the
        // strength would leak over the grid and the bounds further down would not hold.
        const BlockResult result = a.process(sine(row.amplitude, 1000));
        ASSERT_EQ(result.frameCount, 1);
        const FrameResult& f = result.frames[0];
        EXPECT_EQ(f.step, 10);
        EXPECT_EQ(f.length, 1600);
        ASSERT_EQ(f.sums.count, 400);
        EXPECT_NEAR(at(f, 1000), row.at1000, row.tolerance);
        EXPECT_NEAR(at(f, 990), row.neighbours, row.tolerance);
        EXPECT_NEAR(at(f, 1010), row.neighbours, row.tolerance);
        double elsewhere = 0;
        // The tone and its two neighbours are left out, so the maximum covers what should be close
        // to nothing.
        for (std::int32_t hz = 0; hz < 4000; hz += 10)
            if (hz < 990 || hz > 1010) elsewhere = std::max(elsewhere, at(f, hz));
        EXPECT_LT(elsewhere, row.elsewhereBelow);
        // What is kept and what is plotted are the frame's readings.
        EXPECT_EQ(a.spectrumAt(1000), f.readings[100]);
        ASSERT_EQ(f.pointCount, 400);
        EXPECT_EQ(f.points[100].x, 1000.0);
        EXPECT_EQ(f.points[100].y, at(f, 1000));
    }
}

struct PeakRow {
    double amplitude;
    double at1000;
    double peak; // about
    double peakTolerance;
    // Expected length of the read-out text, padding included.
    std::size_t digits;
};

TEST(Readings, PeakOfASineAndItsReadouts) {
    // A sine's sum is about amplitude x 16000 x 800: half the frame's length times the table's
    // largest value. For 1000 that is 1.28e10. At amplitude 100 the rounding of the samples weighs
    // more, so that row has a wider tolerance in proportion.
    const PeakRow rows[] = {
        {32767, 406.10, 4.1942e11, 0.0001e11, 9}, // the field of seven widens rather than cuts
        {1000, 12.395, 1.2801e10, 0.0001e10, 8},
        {100, 1.2378, 1.278e9, 0.002e9, 7},
    };
    for (const PeakRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "amplitude " << row.amplitude);
        Analyser a;
        const Block b = sine(row.amplitude, 1000);
        const BlockResult result = a.process(b);
        ASSERT_EQ(result.frameCount, 1);
        const FrameResult& f = result.frames[0];
        EXPECT_NEAR(at(f, 1000), row.at1000, 0.005);
        // Exact equality is right here, since both sides are whole-number sums held in a double.
        EXPECT_EQ(a.peakLevel(), peakByDefinition(b, 1600, 10, true));
        EXPECT_EQ(f.framePeak.value, a.peakLevel()); // the first frame's peak is the level
        EXPECT_EQ(f.framePeak.hz, 1000);
        EXPECT_NEAR(a.peakLevel(), row.peak, row.peakTolerance);
        EXPECT_EQ(f.peak.text, peakText(a.peakLevel()));
        EXPECT_EQ(f.peak.text.size(), row.digits);
        // The bar counts in millions and the text in thousands, both from the same held peak:
        // 4.1942e11 puts the bar near 419420.
        EXPECT_EQ(f.peak.barPosition, std::llrint(a.peakLevel() / 1e6));
    }
    Analyser a;
    // The text has nine digits at this amplitude. Its first six are the whole millions, and the
    // three after them are left unchecked.
    EXPECT_EQ(a.process(sine(32767, 1000)).frames[0].peak.text.substr(0, 6), "419421");
}

TEST(Readings, ConstantLevelAtZeroHertz) {
    Analyser on;
    const FrameResult f = on.process(constant(1000)).frames[0];
    // The sine table is 0 at index 0, so at 0 Hz the sine sum vanishes whatever the samples are.
    EXPECT_EQ(f.sums.sine[0], 0);
    EXPECT_NEAR(at(f, 0), 24.787, 0.001);
    // The window moves half of the level at 0 Hz to its neighbour at 10 Hz: 24.787 gives 12.39.
    // From 20 Hz on there is next to nothing.
    EXPECT_NEAR(at(f, 10), 12.39, 0.01);
    for (std::int32_t hz = 20; hz < 4000; hz += 10)
        ASSERT_LT(at(f, hz), 0.001) << hz;

    Analyser off({.windowOn = false});
    const FrameResult g = off.process(constant(1000)).frames[0];
    // At 0 Hz each sample meets the table's first cosine, 16000, so the sum is exact: 16000 x 1000
    // x 1600 = 2.56e10.
    EXPECT_EQ(g.sums.cosine[0], 16000LL * 1000 * 1600);
    EXPECT_NEAR(at(g, 0), 24.787, 0.001);
    // Unwindowed, the constant runs through whole cycles and its products cancel. At 10 Hz,
    // samples i and i + 800 meet table entries 8000 apart, which have opposite signs.
    for (std::int32_t hz = 10; hz < 4000; hz += 10)
        ASSERT_EQ(at(g, hz), 0.0) << hz;
}

// The peak is the largest signed sum, not a magnitude: a negative constant unwindowed gives only
// negative sums and leaves it where it was.
TEST(Readings, NegativeSumsLeaveThePeak) {
    // The rule is tried against a peak of 0 and against one raised by a sine, as holding a peak
    // and never setting one are different cases.
    for (bool sineFirst : {false, true}) {
        SCOPED_TRACE(sineFirst ? "after a sine" : "from start-up");
        Analyser a({.windowOn = false});
        if (sineFirst) a.process(sine(1000, 1000));
        const double before = a.peakLevel();
        const FrameResult f = a.process(constant(-1000)).frames[0];
        // The reading has no sign, so -1000 reads the same as 1000 even though its cosine sum is
        // -2.56e10.
        EXPECT_NEAR(at(f, 0), 24.787, 0.001);
        EXPECT_EQ(a.peakLevel(), before);
        EXPECT_EQ(f.peak.text, readPeak(before).text);
        EXPECT_EQ(f.peak.barPosition, readPeak(before).barPosition);
    }
    Analyser a({.windowOn = false});
    EXPECT_EQ(a.process(constant(-1000)).frames[0].peak.text, "      0");
    a.setWindowOn(true); // the window turns the cosine sum at 10 Hz positive
    // The window is 1 minus a cosine, so a constant of -1000 picks up a positive cosine part at 10
    // Hz: 1000 x 16000 x 800 = 1.28e10. The sum at 0 Hz stays negative and does not count.
    a.process(constant(-1000));
    EXPECT_NEAR(a.peakLevel(), 1.28e10, 0.01e10);
}

TEST(Readings, ZeroFrameLeavesThePeakAndItsText) {
    Analyser a;
    const PeakReadout before = a.process(sine(1000, 1000)).frames[0].peak;
    const double peak = a.peakLevel();
    ASSERT_GT(peak, 0);
    const FrameResult f = a.process(constant(0)).frames[0];
    for (std::int32_t j = 0; j < f.sums.count; ++j) {
        // Readings and kept spectrum belong to the latest frame and drop to zero, while the peak
        // is a running maximum over frames and must not.
        ASSERT_EQ(f.readings[j], 0.0L) << j;
        ASSERT_EQ(a.spectrumAt(j * 10), 0.0L) << j;
    }
    EXPECT_EQ(a.peakLevel(), peak);
    EXPECT_EQ(f.peak.text, before.text);
    EXPECT_EQ(f.peak.barPosition, before.barPosition);
}

TEST(Readings, AfterResetAZeroFrameShowsAPeakOfZero) {
    Analyser a;
    a.process(sine(32767, 1000));
    a.resetPeak();
    EXPECT_EQ(a.peakLevel(), 0.0);
    // A silent frame adds nothing to the maximum, so its read-out shows the value that the reset
    // left behind.
    const PeakReadout r = a.process(constant(0)).frames[0].peak;
    EXPECT_EQ(r.text, readPeak(0).text);
    EXPECT_EQ(r.text, "      0");
    EXPECT_EQ(r.barPosition, 0);
}

// Against the reading at start-up: the level multiplies, the gain goes in under the root, and a
// quarter of the frame reads half as high.
TEST(Readings, GainLevelAndStepScaleTheReading) {
    struct Row {
        std::int32_t step;
        double gain;
        double level;
        double factor;
        double tolerance;
    };
    // The reference comes from an analyser with start-up settings, so the factors below are ratios
    // and do not depend on the absolute scale.
    const double base = at(Analyser().process(sine(1000, 1000)).frames[0], 1000);
    // Gain 100 against 50 gives the root of 2. Gain 1 with level 10000 gives 10000 over the root
    // of 50, about 1414. At 40 Hz the frame has 400 samples: its sum is a quarter, but the reading
    // divides by the root of the length, so it halves. That row is looser because the windowed
    // samples round differently.
    for (const Row& r :
         {Row{10, 50, 10, 10, 1e-9}, Row{10, 100, 1, std::sqrt(2.0), 1e-9},
          Row{10, 1, 10000, 10000 / std::sqrt(50.0), 1e-7}, Row{40, 50, 1, 0.5, 0.001}}) {
        Analyser a({.step = r.step, .gain = r.gain, .level = r.level});
        const BlockResult result = a.process(sine(1000, 1000));
        ASSERT_GE(result.frameCount, 1);
        EXPECT_NEAR(at(result.frames[0], 1000), r.factor * base, r.tolerance)
            << r.step << " Hz, gain " << r.gain << ", level " << r.level;
    }
}

// Two analysers on the same block: power is the amplitude squared over 50 and the level.
TEST(Readings, PowerIsAmplitudeSquaredOverFifty) {
    for (double level : {1.0, 100.0}) {
        Analyser amplitude({.level = level});
        Analyser power({.powerReading = true, .level = level});
        const Block b = sine(20000, 1000);
        const FrameResult a = amplitude.process(b).frames[0];
        const FrameResult p = power.process(b).frames[0];
        // The amplitude reading already carries the level once, so its square carries it twice and
        // one division by the level remains. The tolerance is relative above 1 and absolute below,
        // where values close to zero would make a relative one too strict.
        for (std::int32_t j = 0; j < a.sums.count; ++j) {
            const double expected =
                static_cast<double>(a.readings[j] * a.readings[j] / (50 * level));
            ASSERT_NEAR(static_cast<double>(p.readings[j]), expected,
                        1e-9 * std::max(1.0, expected))
                << j * 10 << " Hz";
        }
        // The peak is taken from the raw sums, ahead of level and power, so both analysers hold
        // the same one.
        EXPECT_EQ(amplitude.peakLevel(), power.peakLevel());
    }
}

// A coarser grid writes its own frequencies and leaves the others as they were.
TEST(Readings, ThirtyHertzGridKeepsTheOtherEntries) {
    Analyser a;
    a.process(noise(1));
    std::vector<long double> before(kSpectrumCapacity);
    for (std::int32_t hz = 0; hz < kSpectrumCapacity; ++hz)
        before[hz] = a.spectrumAt(hz);
    // Guards the comparison below: if the noise had left the entries at zero, a cleared spectrum
    // would look the same as a kept one.
    ASSERT_GT(before[10], 0.0L);
    a.setStep(30);
    // 990 is a multiple of 30 and so has its own entry on the coarser grid, at index 33.
    const BlockResult result = a.process(sine(32767, 990));
    ASSERT_EQ(result.frameCount, 3);
    const FrameResult& first = result.frames[0];
    EXPECT_EQ(first.length, 533);
    EXPECT_EQ(first.sums.count, 134);
    // The shorter frame scales the reading by the root of 533 / 1600: 406.10 x 0.577 is about
    // 234.4.
    EXPECT_NEAR(at(first, 990), 234.4, 0.05);
    // The three frames of the block write the same entries one after the other, so the last one is
    // what remains.
    const FrameResult& last = result.frames[2];
    for (std::int32_t hz = 0; hz < kSpectrumCapacity; ++hz) {
        if (hz % 30 == 0)
            ASSERT_EQ(a.spectrumAt(hz), last.readings[hz / 30]) << hz;
        else
            ASSERT_EQ(a.spectrumAt(hz), before[hz]) << "off-grid entry " << hz << " was written";
    }
}

// ---------------------------------------------------------------------------------------------
// Blocks into frames.

TEST(Cycle, SpectraPerBlockForEachStep) {
    struct Row {
        std::int32_t step;
        bool fillFramesFirst;
        int spectraPerBlock;
        int pointsPerPlot;
        std::uint32_t plotFreqAfter;
    };
    // The grid runs from 0 to below 4000 Hz. A step of 30 gives 134 points, the last at 3990, and
    // leaves the plot frequency at 134 x 30 = 4020. Without whole frames first, the buffer is
    // computed once at the start of each block, which adds one spectrum to each count.
    const Row rows[] = {
        {10, true, 1, 400, 4000},  {20, true, 2, 200, 4000},  {30, true, 3, 134, 4020},
        {40, true, 4, 100, 4000},  {10, false, 2, 400, 4000}, {20, false, 3, 200, 4000},
        {30, false, 4, 134, 4020}, {40, false, 5, 100, 4000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.step << " Hz, whole frames first " << row.fillFramesFirst);
        Analyser a({.step = row.step, .fillFramesFirst = row.fillFramesFirst});
        // Several blocks in a row show that the counts hold steady. At 30 Hz five blocks carry
        // over five samples, far too few for an extra frame.
        for (int b = 1; b <= 5; ++b) {
            const BlockResult result = a.process(sine(700, 3000));
            EXPECT_EQ(result.frameCount, row.spectraPerBlock) << b;
            for (const FrameResult& f : result.completed())
                EXPECT_EQ(f.pointCount, row.pointsPerPlot) << b;
        }
        EXPECT_EQ(a.plotFrequency(), row.plotFreqAfter);
    }
}

// 1600 = 3 x 533 + 1: each block carries one more sample into the next frame.
TEST(Cycle, ThirtyHertzCarriesOneSamplePerBlockAndBlock533YieldsFour) {
    Analyser a({.step = 30});
    ASSERT_EQ(a.frameLength(), 533);
    EXPECT_EQ(a.process(ramp()).frameCount, 3);
    EXPECT_EQ(a.frameFill(), 1);
    EXPECT_EQ(a.frameBuffer()[0], 1599); // the block's last sample starts the next frame
    // After k blocks k samples are left over, until block 533 brings the 533 that make a whole
    // frame. In all, 532 x 3 + 4 = 1600 frames use up 533 x 1600 samples with none left.
    for (int k = 2; k <= 533; ++k) {
        const BlockResult result = a.process(sine(440, 2000));
        ASSERT_EQ(result.frameCount, k == 533 ? 4 : 3) << k;
        ASSERT_EQ(a.frameFill(), k % 533) << k;
    }
}

TEST(Cycle, WithoutWholeFramesFirstTheBufferIsComputedFirst) {
    Analyser a;
    const double dcOfConstant = at(a.process(constant(1000)).frames[0], 0);
    // Makes sure that the old block has a reading that can be told apart from the silent one that
    // follows.
    ASSERT_GT(dcOfConstant, 20);
    a.setFillFramesFirst(false);
    const BlockResult result = a.process(constant(0));
    // Finishing a frame sets the fill back to 0 but leaves the samples in the buffer, so the extra
    // spectrum at the start of the next block still sees them.
    ASSERT_EQ(result.frameCount, 2);
    EXPECT_EQ(at(result.frames[0], 0), dcOfConstant); // the previous block's samples
    EXPECT_EQ(at(result.frames[1], 0), 0.0);          // then the block's own frame
    EXPECT_EQ(a.spectrumAt(0), 0.0L);
    EXPECT_EQ(a.frameFill(), 0);
}

TEST(Cycle, AShorterFrameThanTheOneInProgressIsComputedAtOnce) {
    Analyser a({.step = 30}); // 500 blocks leave 500 samples in the frame
    // Each block gets its own seed, so samples taken from the wrong block would change the sums.
    for (int k = 0; k < 500; ++k)
        a.process(noise(static_cast<unsigned>(k)));
    ASSERT_EQ(a.frameFill(), 500);
    a.setStep(40);
    EXPECT_EQ(a.frameLength(), 400);
    EXPECT_EQ(a.frameFill(), 500); // the frame in progress is not touched by the change
    // The expected sums are computed before the next block overwrites the buffer, and after
    // setStep, so that they use the new length and its window.
    const auto want = std::make_unique<FrameSums>();
    std::array<long double, kGridCapacity> readings;
    a.computeFrame(a.frameBuffer().data(), *want, readings.data()); // its first 400 samples
    const BlockResult result = a.process(constant(100));
    ASSERT_EQ(result.frameCount, 5); // one at once, then four from the block's first sample
    ASSERT_EQ(result.frames[0].sums.count, want->count);
    for (std::int32_t j = 0; j < want->count; ++j) {
        ASSERT_EQ(result.frames[0].sums.sine[j], want->sine[j]) << j;
        ASSERT_EQ(result.frames[0].sums.cosine[j], want->cosine[j]) << j;
    }
    // The 100 samples beyond the first 400 are dropped. Had they been carried along, the block's
    // own frames would have started later and the fill would not be 0.
    EXPECT_EQ(a.frameFill(), 0);
}

TEST(Cycle, ALongerFrameLetsTheOneInProgressGrow) {
    Analyser a({.step = 30});
    // 100 blocks hold 160000 samples, which is 300 frames of 533 and 100 over.
    for (int k = 0; k < 100; ++k)
        a.process(constant(100));
    ASSERT_EQ(a.frameFill(), 100);
    a.setStep(10);
    EXPECT_EQ(a.process(constant(100)).frameCount, 1); // completed after 1500 of the samples
    EXPECT_EQ(a.frameFill(), 100);
    EXPECT_EQ(a.process(constant(100)).frameCount, 1);
    EXPECT_EQ(a.frameFill(), 100); // a frame across two blocks, one per block
    a.setStep(20);                 // from a frame of 100: 700 + 800, then 100 left
    EXPECT_EQ(a.process(constant(100)).frameCount, 2);
    EXPECT_EQ(a.frameFill(), 100);
}

TEST(Cycle, BlocksAreCounted) {
    Analyser a;
    for (std::int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a.blockCount(), k);
        // The result carries the number of blocks taken before it, so the first block is number 0,
        // while blockCount already includes it afterwards.
        EXPECT_EQ(a.process(constant(0)).countBefore, k);
    }
    EXPECT_EQ(a.blockCount(), 4);
}

// ---------------------------------------------------------------------------------------------
// The plot's points.

TEST(Plot, FromZeroEveryFrameIsPlottedOnItsGrid) {
    Analyser a;
    const FrameResult f = a.process(sine(1000, 1000)).frames[0];
    ASSERT_EQ(f.pointCount, 400);
    for (std::int32_t j = 0; j < 400; ++j) {
        ASSERT_EQ(f.points[j].x, j * 10.0);
        ASSERT_EQ(f.points[j].y, at(f, j * 10));
    }
    // plot() covers just the points in use, not the full storage behind them.
    EXPECT_EQ(f.plot().size(), 400u);
    // The plot frequency stops one step past the last point at 3990 Hz, and a plot that is not
    // restarted from zero would go on from there.
    EXPECT_EQ(a.plotFrequency(), 4000u);
}

TEST(Plot, NotFromZeroPlotFreqStaysSoAFrameYieldsNoPoints) {
    Analyser a;
    a.process(sine(1000, 1000));
    ASSERT_EQ(a.plotFrequency(), 4000u);
    a.setPlotFromZero(false);
    // The plot would continue at 4000 Hz, which is already the top, so no point is made although
    // the frame itself is computed.
    const BlockResult result = a.process(sine(1000, 1000));
    ASSERT_EQ(result.frameCount, 1);
    EXPECT_EQ(result.frames[0].pointCount, 0);
    EXPECT_EQ(a.plotFrequency(), 4000u);
    a.setPlotFromZero(true);
    // Turning the setting back on takes effect with the next frame, with no other reset needed.
    EXPECT_EQ(a.process(sine(1000, 1000)).frames[0].pointCount, 400);
}

// The plot frequency starts at 1: the first plot not from zero reads the entries between the
// grid's.
TEST(Plot, NotFromZeroFromStartUpThePlotStartsAtOneHertz) {
    Analyser a({.plotFromZero = false});
    const FrameResult f = a.process(sine(1000, 1000)).frames[0];
    ASSERT_EQ(f.pointCount, 400);
    for (std::int32_t j = 0; j < 400; ++j) {
        ASSERT_EQ(f.points[j].x, 1 + j * 10.0);
        // The points fall on 1, 11, 21 Hz and so on. No frame at 10 Hz writes these entries, so
        // they still hold their starting zero.
        ASSERT_EQ(f.points[j].y, 0.0);
    }
    EXPECT_EQ(a.plotFrequency(), 4001u);
}

// ---------------------------------------------------------------------------------------------
// Analysers share nothing: each one's settings, frame, peak and plot are its own.

testing::AssertionResult sameBlock(const BlockResult& a, const BlockResult& b) {
    // The counts are compared first because the loops below use those of the first result to index
    // both.
    if (a.countBefore != b.countBefore || a.frameCount != b.frameCount)
        return testing::AssertionFailure() << "count " << a.countBefore << "/" << b.countBefore
                                           << ", frames " << a.frameCount << "/" << b.frameCount;
    for (int k = 0; k < a.frameCount; ++k) {
        const FrameResult& x = a.frames[k];
        const FrameResult& y = b.frames[k];
        // The same holds inside a frame: count and pointCount have to agree before the arrays are
        // walked. Values are compared exactly, as equal input and state must give equal bits.
        if (x.step != y.step || x.length != y.length || x.sums.count != y.sums.count ||
            x.pointCount != y.pointCount || x.peak.text != y.peak.text ||
            x.peak.barPosition != y.peak.barPosition)
            return testing::AssertionFailure() << "frame " << k << " differs";
        for (std::int32_t j = 0; j < x.sums.count; ++j)
            if (x.sums.sine[j] != y.sums.sine[j] || x.sums.cosine[j] != y.sums.cosine[j] ||
                x.readings[j] != y.readings[j])
                return testing::AssertionFailure() << "frame " << k << " grid index " << j;
        for (std::int32_t p = 0; p < x.pointCount; ++p)
            if (x.points[p].x != y.points[p].x || x.points[p].y != y.points[p].y)
                return testing::AssertionFailure() << "frame " << k << " point " << p;
    }
    return testing::AssertionSuccess();
}

TEST(SideBySide, TwoAnalysersGiveWhatEachGivesAlone) {
    const AnalysisSettings first{};
    // The second analyser differs from the first in each of its settings, so a setting that leaked
    // from one to the other would show.
    const AnalysisSettings second{.step = 40,
                                  .windowOn = false,
                                  .powerReading = true,
                                  .gain = 12.5,
                                  .level = 100,
                                  .fillFramesFirst = false,
                                  .plotFromZero = false};
    const std::vector<Block> blocks = {sine(32767, 1000), noise(2), ramp(), sine(300, 440)};
    // The same changes, made between blocks: a new gain for the first, a reset for the second.
    auto change = [](Analyser& a, std::size_t block, bool isFirst) {
        // Changes come before the second block in the lone runs and in the interleaved run alike.
        // At any other point the two would not be comparable.
        if (block != 1) return;
        if (isFirst)
            a.setGain(100);
        else
            a.resetPeak();
    };

    // The lone runs are recorded first, each with an analyser of its own, and serve as reference
    // for the interleaved run.
    std::vector<std::unique_ptr<BlockResult>> alone[2];
    for (int which = 0; which < 2; ++which) {
        Analyser a(which == 0 ? first : second);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            change(a, k, which == 0);
            alone[which].push_back(std::make_unique<BlockResult>(a.process(blocks[k])));
        }
    }

    Analyser a(first);
    Analyser b(second);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        change(a, k, true);
        change(b, k, false);
        // The two analysers take turns on the same block, so any state they had in common would be
        // disturbed between one's blocks.
        EXPECT_TRUE(sameBlock(a.process(blocks[k]), *alone[0][k])) << "first, block " << k;
        EXPECT_TRUE(sameBlock(b.process(blocks[k]), *alone[1][k])) << "second, block " << k;
    }
    EXPECT_EQ(a.settings().gain, 100.0);
    EXPECT_EQ(b.settings().gain, 12.5);
    EXPECT_EQ(a.frequencyStep(), 10);
    EXPECT_EQ(b.frameLength(), 400);
    EXPECT_GT(a.peakLevel(), b.peakLevel()); // the second's reset left the first's peak alone
    // The first restarts each plot at zero and ends on 400 x 10. The second made one plot of 100
    // points, 40 Hz apart: 1 + 100 x 40 = 4001.
    EXPECT_EQ(a.plotFrequency(), 4000u);
    EXPECT_EQ(b.plotFrequency(), 4001u); // one plot from 1 Hz, then none: it never starts again
}

} // namespace
} // namespace kvel
