// SPDX-License-Identifier: GPL-3.0-or-later
// The fast correlation against the literal loop: the same sums, readings and peak for every
// frame, step, window setting and instruction set, and the table identities it stands on.
#include "analysis/Analyser.h"
#include "analysis/FastCorrelation.h"
#include "analysis/Spectrum.h"
#include "analysis/Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kvel {
namespace {

// These weights feed the literal path, so they come straight from buildWindow and not through
// SplitWindow.
std::vector<long double> raisedCosine(std::int32_t length) {
    std::vector<long double> w(static_cast<std::size_t>(length));
    buildWindow(length, w.data());
    return w;
}

// The remainder keeps the sign of k in C++, so the table's length is added and a second remainder
// taken. For k = -100 this gives -100, then 15900. The identities need it: 4000 - k is negative
// for most of the table.
std::int32_t sinAt(int k) {
    return kSineTable[((k % kTableSize) + kTableSize) % kTableSize];
}
// Wraps the index in the same way as sinAt.
std::int32_t cosAt(int k) {
    return kCosineTable[((k % kTableSize) + kTableSize) % kTableSize];
}

struct Identity {
    const char* name;
    // Tests the identity at one index, so that a failure can name the k where it breaks.
    std::function<bool(int)> holds;
};

TEST(TableIdentities, HoldForEveryEntry) {
    // A full turn is 16000 entries, so 8000 is half a turn and 4000 a quarter. The mirror rules
    // must hold for the rounded integers and not just for the real sines, because a single entry
    // off by one would make folded sums differ from the literal ones. The 16-bit bound leaves out
    // -32768, so an entry can also be negated within 16 bits.
    const std::vector<Identity> identities = {
        {"Sin[k+8000] = -Sin[k]", [](int k) { return sinAt(k + 8000) == -sinAt(k); }},
        {"Cos[k+8000] = -Cos[k]", [](int k) { return cosAt(k + 8000) == -cosAt(k); }},
        {"Sin[16000-k] = -Sin[k]", [](int k) { return sinAt(16000 - k) == -sinAt(k); }},
        {"Cos[16000-k] = Cos[k]", [](int k) { return cosAt(16000 - k) == cosAt(k); }},
        {"Sin[4000-k] = Cos[k]", [](int k) { return sinAt(4000 - k) == cosAt(k); }},
        {"Sin[8000-k] = Sin[k]", [](int k) { return sinAt(8000 - k) == sinAt(k); }},
        {"Cos[8000-k] = -Cos[k]", [](int k) { return cosAt(8000 - k) == -cosAt(k); }},
        {"|Sin[k]|, |Cos[k]| fit 16 bits",
         [](int k) { return std::abs(sinAt(k)) <= 32767 && std::abs(cosAt(k)) <= 32767; }},
    };
    for (const Identity& id : identities) {
        for (int k = 0; k < kTableSize; ++k)
            ASSERT_TRUE(id.holds(k)) << id.name << " fails at k = " << k;
    }
}

// First difference between two sets of sums, readings and peaks, or success.
testing::AssertionResult sameResults(const FrameSums& want, const FrameSums& got,
                                     std::int32_t length) {
    // The grids must have the same size before the loop indexes both by the count of the first.
    if (want.count != got.count)
        return testing::AssertionFailure() << "count " << got.count << ", want " << want.count;
    for (std::int32_t j = 0; j < want.count; ++j) {
        if (want.sine[j] != got.sine[j] || want.cosine[j] != got.cosine[j]) {
            return testing::AssertionFailure()
                   << "grid index " << j << ": S " << got.sine[j] << " C " << got.cosine[j]
                   << ", want S " << want.sine[j] << " C " << want.cosine[j];
        }
        // Equal sums are put through both kinds of reading, with a gain of 50 and a level of 1.
        // The length goes into the scaling, so callers pass at least 1.
        for (bool power : {false, true}) {
            const long double a =
                scaleReading(want.sine[j], want.cosine[j], length, 50.0, 1.0, power);
            const long double b =
                scaleReading(got.sine[j], got.cosine[j], length, 50.0, 1.0, power);
            if (a != b) return testing::AssertionFailure() << "reading differs at " << j;
        }
    }
    // Both peaks are taken with a step of 10, whatever the frame's own step is, so the same grid
    // position gives the same frequency on both sides.
    const FramePeak peakWant = findPeak(want, 10), peakGot = findPeak(got, 10);
    if (peakWant.value != peakGot.value || peakWant.hz != peakGot.hz)
        return testing::AssertionFailure() << "peak " << peakGot.value << " at " << peakGot.hz
                                           << ", want " << peakWant.value << " at " << peakWant.hz;
    return testing::AssertionSuccess();
}

struct NamedFrame {
    std::string name;
    // Samples are held in 32 bits because windowed values can need 17.
    std::vector<std::int32_t> samples;
};

// Sample frames of length n: seeded noise, full-scale extremes, impulses.
std::vector<NamedFrame> sampleFrames(int n) {
    std::vector<NamedFrame> frames;
    // Values are asked for in sample order, so a generator behind the function gives the same
    // frame each time the list is built.
    auto add = [&](std::string name, const std::function<std::int32_t(int)>& value) {
        NamedFrame f{std::move(name), std::vector<std::int32_t>(n)};
        for (int i = 0; i < n; ++i)
            f.samples[i] = value(i);
        frames.push_back(std::move(f));
    };
    // The seed depends on the length and on nothing else, so the instruction sets are compared on
    // the same noise for a given step.
    std::mt19937 rng(1600u * 10u + static_cast<unsigned>(n));
    std::uniform_int_distribution<std::int32_t> full(-32768, 32767);
    std::uniform_int_distribution<std::int32_t> quiet(-300, 300);
    // The rounds share one generator and continue its sequence, which gives twelve different
    // frames rather than one repeated.
    for (int r = 0; r < 12; ++r)
        add("noise " + std::to_string(r), [&](int) { return full(rng); });
    for (int r = 0; r < 3; ++r)
        add("quiet noise " + std::to_string(r), [&](int) { return quiet(rng); });
    add("all -32768", [](int) { return -32768; });
    add("all 32767", [](int) { return 32767; });
    add("alternating 32767, -32768", [](int i) { return i % 2 ? -32768 : 32767; });
    add("alternating -32768, 32767", [](int i) { return i % 2 ? 32767 : -32768; });
    // Two samples high and two low make a period of four, which is 4000 Hz, right at the top of
    // the grid. The alternating frames above have a period of two.
    add("pairs of full scale", [](int i) { return (i / 2) % 2 ? -32768 : 32767; });
    // A single non-zero sample turns each sum into one product with one table entry, so a wrong
    // index shows directly. The places are both ends, the quarter and the middle; for n = 533 they
    // are 0, 1, 133, 266 and 532.
    for (int at : {0, 1, n / 4, n / 2, n - 1}) {
        add("impulse at " + std::to_string(at), [at](int i) { return i == at ? -32768 : 0; });
    }
    add("full-scale 1000 Hz", [](int i) {
        return static_cast<std::int32_t>(std::lrint(32767 * std::sin(2 * M_PI * 1000 * i / 16000)));
    });
    return frames;
}

// Frames at the edge of what windowing can produce, -65536 and 65535 (the 17-bit range the fast
// path takes), fed straight in; 65536 itself goes to the literal loop. The signs follow the
// tables at a few frequencies so that the sums there reach their largest size.
std::vector<NamedFrame> edgeFrames(int n) {
    // These are the ends of a signed 17-bit number. Real windowing stays within them, as 32767 x 2
    // = 65534 and -32768 x 2 = -65536.
    constexpr std::int32_t kHigh = 65535, kLow = -65536;
    std::vector<NamedFrame> frames;
    auto add = [&](std::string name, const std::function<std::int32_t(int)>& value) {
        NamedFrame f{std::move(name), std::vector<std::int32_t>(n)};
        for (int i = 0; i < n; ++i)
            f.samples[i] = value(i);
        frames.push_back(std::move(f));
    };
    add("all 65535", [](int) { return kHigh; });
    add("all -65536", [](int) { return kLow; });
    add("alternating 65535, -65536", [](int i) { return i % 2 ? kLow : kHigh; });
    add("all 65536", [](int) { return 65536; });
    // A single value outside the range, placed away from both ends, must be enough to send the
    // whole frame to the literal loop. For n = 1600 it sits at sample 533.
    add("one 65536 among -65536", [n](int i) { return i == n / 3 ? 65536 : kLow; });
    // Where the table entry is not negative the sample is high, otherwise low, so no product is
    // negative and nothing cancels at that frequency. An accumulator that is too narrow would
    // overflow here first.
    for (int f : {10, 30, 40, 640, 1000, 1990, 3990}) {
        add("cosine signs at " + std::to_string(f),
            [f](int i) { return kCosineTable[(f * i) % kTableSize] >= 0 ? kHigh : kLow; });
        add("sine signs at " + std::to_string(f),
            [f](int i) { return kSineTable[(f * i) % kTableSize] >= 0 ? kHigh : kLow; });
    }
    std::mt19937 rng(65536u + static_cast<unsigned>(n));
    // Both ends are included, so this noise stays within what the fast path takes.
    std::uniform_int_distribution<std::int32_t> any(kLow, kHigh);
    for (int r = 0; r < 4; ++r)
        add("noise to 17 bits " + std::to_string(r), [&](int) { return any(rng); });
    return frames;
}

enum class Window { On, Off };

struct Case {
    SimdLevel level;
    std::int32_t step;
    Window window;
};

// GoogleTest finds this function through the namespace of Case and uses it in failure messages,
// where it would otherwise print raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << simdLevelName(c.level) << ", " << c.step << " Hz, window "
        << (c.window == Window::On ? "on" : "off");
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string level = simdLevelName(info.param.level);
    // Test names may hold letters, digits and underscores, so hyphens in a level's name have to
    // go. Level, step and window together keep each name unique.
    level.erase(std::remove(level.begin(), level.end(), '-'), level.end());
    return level + "_" + std::to_string(info.param.step) + "Hz_window" +
           (info.param.window == Window::On ? "On" : "Off");
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    // Levels the machine lacks are listed too. They are skipped when the test is set up, so they
    // show up in the report instead of vanishing.
    for (SimdLevel level : kAllSimdLevels)
        for (std::int32_t step : {10, 20, 30, 40})
            for (Window w : {Window::On, Window::Off})
                cases.push_back({level, step, w});
    return cases;
}

// Each case pairs one instruction set with one step and window setting. SetUp prepares the length
// and weights, and the two tests feed frames to expectSame, which runs the literal loop and the
// chosen level on the same input.
class AgainstLiteral : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so code for an instruction set
        // that the processor lacks is not reached.
        if (!simdLevelAvailable(GetParam().level))
            GTEST_SKIP() << simdLevelName(GetParam().level) << " is not available here";
        length = frameLengthOf(GetParam().step);
        weights = raisedCosine(length);
    }

    // The samples pass through applyWindow with the window off as well, so both settings take the
    // same route to the correlation.
    std::vector<std::int32_t> windowed(const std::vector<std::int32_t>& samples) const {
        std::vector<std::int32_t> out(samples.size());
        applyWindow(samples.data(), length, GetParam().window == Window::On, weights.data(),
                    out.data());
        return out;
    }

    // The literal loop gives the expected result and is run anew for each frame. The two results
    // have separate storage, so neither can hide what the other left unwritten.
    void expectSame(const std::string& name, const std::vector<std::int32_t>& frame) const {
        const auto want = std::make_unique<FrameSums>();
        const auto got = std::make_unique<FrameSums>();
        correlateFrameLiteral(frame.data(), length, GetParam().step, *want);
        correlateFrameOn(GetParam().level, frame.data(), length, GetParam().step, *got);
        EXPECT_TRUE(sameResults(*want, *got, length)) << name;
    }

    // Stays 0 until SetUp fills it, and is read by both tests and both helpers afterwards.
    std::int32_t length = 0;
    std::vector<long double> weights;
};

TEST_P(AgainstLiteral, SampleFrames) {
    for (const NamedFrame& f : sampleFrames(length))
        expectSame(f.name, windowed(f.samples));
}

TEST_P(AgainstLiteral, FramesAtTheLimit) {
    // These frames already hold windowed values and go in directly. Applying the window again
    // would take them away from the edge.
    for (const NamedFrame& f : edgeFrames(length))
        expectSame(f.name, f.samples);
}

INSTANTIATE_TEST_SUITE_P(EveryLevelStepAndWindow, AgainstLiteral, testing::ValuesIn(allCases()),
                         caseName);

// -32768 at the middle of a 1600 window becomes -65536: the bound is reached, not just assumed.
TEST(WindowedExtremes, ReachTheBound) {
    const std::vector<long double> weights = raisedCosine(1600);
    const std::vector<std::int32_t> low(1600, -32768);
    std::vector<std::int32_t> out(1600);
    applyWindow(low.data(), 1600, true, weights.data(), out.data());
    // The weight at sample 800 is exactly 2, so the lowest sample doubles with no rounding. No
    // other weight is larger, so nothing falls below -65536.
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -65536);
}

// Steps, lengths and values the folds do not take, and odd ones they do: the literal loop's
// results either way. (Steps below 10 Hz would overflow the grid of FrameSums in both.)
TEST(OtherFrames, MatchTheLiteralLoop) {
    struct Row {
        std::int32_t step;
        std::int32_t length;
        std::int32_t limit; // samples drawn from -limit..limit
    };
    // The rows mix lengths that do not match their step, an empty frame, a single sample, steps of
    // 4000 and more that leave just 0 Hz on the grid, and frames of 2000 samples. Limits of 100000
    // and 131000 go past 17 bits, while 32768 stays well inside.
    const std::vector<Row> rows = {
        {10, 1000, 32768}, {10, 1, 65536},    {10, 0, 1},         {10, 1599, 65536},
        {20, 1600, 65536}, {40, 800, 65536},  {50, 320, 65536},   {60, 266, 65536},
        {100, 160, 65536}, {640, 25, 65536},  {1280, 12, 65536},  {3990, 4, 65536},
        {4000, 4, 65536},  {5000, 3, 65536},  {15, 1066, 32768},  {25, 640, 32768},
        {11, 1454, 32768}, {10, 2000, 32768}, {10, 1600, 100000}, {30, 533, 131000},
    };
    std::mt19937 rng(4000);
    // Some lengths are beyond the longest frame the analyser keeps.
    std::vector<std::int32_t> frame(2000);
    for (const Row& row : rows) {
        // The frame has a fixed size, so a longer row has to stop here before the loop writes past
        // its end.
        ASSERT_LE(row.length, static_cast<std::int32_t>(frame.size()));
        std::uniform_int_distribution<std::int32_t> value(-row.limit, row.limit);
        for (std::int32_t i = 0; i < row.length; ++i)
            frame[i] = value(rng);
        // The expected sums are worked out once per row and then shared by all the levels.
        const auto want = std::make_unique<FrameSums>();
        correlateFrameLiteral(frame.data(), row.length, row.step, *want);
        for (SimdLevel level : kAllSimdLevels) {
            if (!simdLevelAvailable(level)) continue;
            const auto got = std::make_unique<FrameSums>();
            correlateFrameOn(level, frame.data(), row.length, row.step, *got);
            // The row with no samples would otherwise scale by a length of 0, so the length passed
            // for scaling is at least 1.
            EXPECT_TRUE(sameResults(*want, *got, std::max(row.length, 1)))
                << simdLevelName(level) << " step " << row.step << " length " << row.length
                << " values to " << row.limit;
        }
    }
}

TEST(Levels, BestIsTheWidestAvailable) {
    // SSE2 is part of the base instruction set on 64-bit x86, so there is always one level to fall
    // back on.
    EXPECT_TRUE(simdLevelAvailable(SimdLevel::Sse2));
    const SimdLevel best = bestSimdLevel();
    EXPECT_TRUE(simdLevelAvailable(best));
    for (SimdLevel level : kAllSimdLevels) {
        if (simdLevelAvailable(level)) {
            // The comparison relies on the enumerators being declared from narrow to wide. A new
            // level has to be put in its place in that order.
            EXPECT_GE(static_cast<int>(best), static_cast<int>(level)) << simdLevelName(level);
        }
    }
}

// Frames computed side by side, as the headless analyser's workers do, share nothing.
TEST(SideBySide, ThreadsGetTheirOwnResults) {
    constexpr int kThreads = 4;
    // The frames are filled before any thread starts and are then just read, so they need no lock.
    std::vector<std::vector<std::int32_t>> frames(kThreads, std::vector<std::int32_t>(1600));
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> value(-65536, 65536);
    for (auto& f : frames)
        for (auto& v : f)
            v = value(rng);
    std::vector<std::unique_ptr<FrameSums>> got(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        // Each thread gets its own result, allocated before the thread is started. The vector
        // already has its full size and does not move while the threads use it.
        got[n] = std::make_unique<FrameSums>();
        // The thread number is captured by value because the loop goes on changing n. The vectors
        // are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, n] {
            // Repeating the work makes it likely that the threads overlap. Each round overwrites
            // the same result, so a disturbed last round would show.
            for (int round = 0; round < 20; ++round)
                correlateFrame(frames[n].data(), 1600, 10, *got[n]);
        });
    }
    // All threads must have finished before their results are read or the vectors they use go
    // away.
    for (auto& t : threads)
        t.join();
    for (int n = 0; n < kThreads; ++n) {
        const auto want = std::make_unique<FrameSums>();
        correlateFrameLiteral(frames[n].data(), 1600, 10, *want);
        EXPECT_TRUE(sameResults(*want, *got[n], 1600)) << "thread " << n;
    }
}

// The instruction sets a split window can be applied on here.
std::vector<SimdLevel> windowLevels() {
    // SSE2 is taken without asking, and AVX2 is added where the processor has it, since running it
    // elsewhere would stop the program.
    std::vector<SimdLevel> levels = {SimdLevel::Sse2};
    if (simdLevelAvailable(SimdLevel::Avx2)) levels.push_back(SimdLevel::Avx2);
    return levels;
}

testing::AssertionResult windowedAsApplyWindow(const SplitWindow& split,
                                               const std::vector<std::int16_t>& samples) {
    const std::int32_t n = split.length();
    // applyWindow takes 32-bit samples and the split window takes 16-bit ones, so the same values
    // are widened for the reference.
    std::vector<std::int32_t> wide(samples.begin(), samples.end());
    std::vector<std::int32_t> want(n);
    applyWindow(wide.data(), n, true, split.weights(), want.data());
    for (SimdLevel level : windowLevels()) {
        // The output is filled beforehand with a value that is unlikely to be right, so a position
        // that apply skips, such as one in the tail of an odd length, is noticed.
        std::vector<std::int32_t> got(n, 12345);
        split.apply(samples.data(), got.data(), level);
        for (std::int32_t i = 0; i < n; ++i) {
            if (got[i] != want[i]) {
                return testing::AssertionFailure()
                       << simdLevelName(level) << ": sample " << samples[i] << " at " << i
                       << " gives " << got[i] << ", want " << want[i];
            }
        }
    }
    return testing::AssertionSuccess();
}

// Every sample value meets the weights of the four frame lengths (each frame shifts the values
// by a prime so that a value visits many positions), and seeded noise at full scale.
TEST(SplitWindow, EveryValueAsApplyWindow) {
    for (std::int32_t n : {1600, 800, 533, 400}) {
        // The window is built once per length and applied to many frames, as building it does not
        // depend on the samples.
        const SplitWindow split(n);
        std::vector<std::int16_t> samples(n);
        for (std::int32_t start = 0; start < 65536 * 3; start += n) {
            // 7919 is odd and so shares no factor with 65536, which means no value repeats within
            // a frame. From start 0 the first samples are -32768 and -24849. The remainder comes
            // before the shift, so the result lies in -32768 to 32767.
            for (std::int32_t i = 0; i < n; ++i)
                samples[i] = static_cast<std::int16_t>((start + 7919 * i) % 65536 - 32768);
            ASSERT_TRUE(windowedAsApplyWindow(split, samples)) << "frame length " << n;
        }
    }
}

// Weights that put products exactly on a half (rounded to even), a hair on either side of one,
// or at whole numbers, where the double sum cannot settle the rounding; each meets every sample.
TEST(SplitWindow, ProductsAtAHalfAsApplyWindow) {
    // With a weight of 0.5, sample 3 gives 1.5 and rounds to 2, while sample 5 gives 2.5 and also
    // rounds to 2. Adding 2^-60 lifts sample 1 just above a half, so it must give 1 and not 0.
    // That small part fits in the 64-bit mantissa of an x87 long double but is lost in a double.
    const long double weights[] = {0.5L,
                                   0.5L + 0x1p-60L,
                                   0.5L - 0x1p-60L,
                                   1.5L,
                                   0.25L,
                                   0.75L,
                                   1.0L + 0x1p-63L,
                                   1.0L - 0x1p-64L,
                                   2.0L,
                                   0.0L,
                                   0x1p-17L,
                                   0.5L + 0x1p-40L,
                                   1.25L - 0x1p-62L,
                                   0.125L + 0x1p-50L,
                                   1.999999L,
                                   0.375L - 0x1p-45L};
    const std::int32_t n = static_cast<std::int32_t>(std::size(weights));
    const SplitWindow split(std::vector<long double>(std::begin(weights), std::end(weights)));
    ASSERT_EQ(split.length(), n);
    // The weights must be kept in full precision, since rounding them to double would remove the
    // very differences this test is about.
    ASSERT_TRUE(std::equal(weights, weights + n, split.weights()));
    std::vector<std::int16_t> samples(n);
    // The counter is wider than a sample because it has to reach 32768 for the loop to end.
    for (std::int32_t v = -32768; v <= 32767; ++v) {
        // The same value at every position lets each weight meet it in one pass.
        std::fill(samples.begin(), samples.end(), static_cast<std::int16_t>(v));
        ASSERT_TRUE(windowedAsApplyWindow(split, samples));
    }
}

// The window of each step, built once: buildWindow's weights for the step's frame length, the
// same object for every request; any other step is refused.
TEST(SplitWindow, OfEachStep) {
    for (std::int32_t step : {10, 20, 30, 40}) {
        const SplitWindow& split = SplitWindow::ofStep(step);
        const std::vector<long double> want = raisedCosine(frameLengthOf(step));
        ASSERT_EQ(split.length(), frameLengthOf(step)) << step;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), split.weights())) << step;
        // Comparing addresses and not contents shows that a second request returns the window
        // already built, so the reference can be held on to.
        EXPECT_EQ(&SplitWindow::ofStep(step), &split) << step;
    }
    // Covers zero, a negative step, one between the offered steps and one beyond them.
    for (std::int32_t step : {0, 15, 50, -10})
        EXPECT_THROW(SplitWindow::ofStep(step), std::invalid_argument) << step;
}

// The analyser's frames, which take the fast path, against the literal pieces strung together.
TEST(AnalyserPath, ReadingsAndPeakAsWithTheLiteralLoop) {
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::array<std::int16_t, kBlockSamples> block;
    for (std::int32_t step : {10, 20, 30, 40}) {
        const std::int32_t n = frameLengthOf(step);
        const std::vector<long double> weights = raisedCosine(n);
        for (bool windowOn : {true, false}) {
            for (bool power : {false, true}) {
                AnalysisSettings settings;
                settings.step = step;
                settings.windowOn = windowOn;
                settings.powerReading = power;
                // Gain and level are moved away from their start-up values, so a reading scaled
                // with defaults would not match.
                settings.gain = 73.25;
                settings.level = 100;
                Analyser analyser(settings);
                // The generator runs on between the combinations, so each one gets new noise.
                for (auto& v : block)
                    v = static_cast<std::int16_t>(sample(rng));
                const BlockResult result = analyser.process(block);
                // Whole frames come first and the analyser is new, so the count is the integer
                // quotient: 1600 / 533 = 3 at 30 Hz, with one sample over.
                ASSERT_EQ(result.frameCount, kBlockSamples / n) << step << " Hz";

                double peak = 0.0;
                for (const FrameResult& got : result.completed()) {
                    // The frame's place in the result array gives its position in the block. At 30
                    // Hz the third frame starts at sample 2 x 533 = 1066.
                    const std::size_t start =
                        static_cast<std::size_t>(&got - result.frames.data()) * n;
                    std::vector<std::int32_t> frame(block.begin() + start,
                                                    block.begin() + start + n);
                    std::vector<std::int32_t> w(n);
                    // From here on the expected values come from the separate pieces in the
                    // analyser's own order: window, correlate, find the peak, scale.
                    applyWindow(frame.data(), n, windowOn, weights.data(), w.data());
                    const auto want = std::make_unique<FrameSums>();
                    correlateFrameLiteral(w.data(), n, step, *want);
                    EXPECT_TRUE(sameResults(*want, got.sums, n)) << step << " Hz";
                    const FramePeak framePeak = findPeak(*want, step);
                    EXPECT_EQ(got.framePeak.value, framePeak.value) << step << " Hz";
                    EXPECT_EQ(got.framePeak.hz, framePeak.hz) << step << " Hz";
                    // The maximum has to be raised before the text is compared, because a frame's
                    // read-out already includes its own peak.
                    peak = std::max(peak, framePeak.value);
                    EXPECT_EQ(got.peak.text, readPeak(peak).text) << step << " Hz";
                    for (std::int32_t j = 0; j < want->count; ++j) {
                        // Exact equality works because the sums are whole numbers and both sides
                        // apply the same scaling to them.
                        ASSERT_EQ(got.readings[j],
                                  scaleReading(want->sine[j], want->cosine[j], n, settings.gain,
                                               settings.level, power))
                            << step << " Hz, " << j * step << " Hz";
                    }
                }
                // The analyser was new for this combination, so its held peak can come from these
                // frames alone.
                EXPECT_EQ(analyser.peakLevel(), peak) << step << " Hz";
            }
        }
    }
}

} // namespace
} // namespace kvel
