// SPDX-License-Identifier: GPL-3.0-or-later
// kvel-analyze end to end: the real binary on sound files and streams made here, its rows checked
// against the analyser as the window runs it.
#include "analysis/Analyser.h"

#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kvel::test;

// parseCsv demands exactly this first line, EmptyInputs expects it alone when there are no frames,
// and the help must contain it. The column order is also fixed by the indexes f[0] to f[5] in
// parseCsv.
const char* kHeader = "frame,time_s,freq_hz,sin_sum,cos_sum,value";

// Keeps empty parts, so n separators give n + 1 parts: "mean,,20" gives "mean", "" and "20". Text
// that ends in the separator therefore has "" as its last part, which parseCsv and the tests that
// count lines of standard error rely on. An empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        // Without a further separator `end` is npos and end - start is larger than what remains;
        // substr cuts that down to the rest of the string.
        parts.push_back(s.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Columns whose text matters stay strings: `frame` is a number or "mean" or "max", the time and
// the sums are blank in reduced rows, and the sums are compared digit for digit.
struct Row {
    std::string frame;
    std::string time;
    std::int32_t freq;
    std::string sinSum;
    std::string cosSum;
    // Extended precision, so that a reading can be compared with the analyser's own for equality
    // and not just for closeness.
    long double value;
};

// The rows of the tool's CSV; fails the test on a malformed line.
std::vector<Row> parseCsv(const std::string& text) {
    std::vector<Row> rows;
    std::vector<std::string> lines = split(text, '\n');
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return rows;
    EXPECT_EQ(lines.front(), kHeader);
    EXPECT_EQ(lines.back(), "") << "the last row must end with a line break";
    // Begins after the header and stops before the empty part that follows the last line break:
    // "header\nrow\n" splits into three parts, of which only index 1 is a row.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        EXPECT_EQ(f.size(), 6u) << lines[i];
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value, so this return is what keeps the indexes below within the line's parts.
        if (f.size() != 6) return rows;
        char* end = nullptr;
        // strtold and not strtod, which would round the value to a double before MatchesTheCore
        // compares it. If `end` stops short of the terminator, the field has text after its
        // number.
        const long double value = std::strtold(f[5].c_str(), &end);
        EXPECT_EQ(*end, '\0') << lines[i];
        rows.push_back({f[0], f[1], std::stoi(f[2]), f[3], f[4], value});
    }
    return rows;
}

// Sample i is the sine at i / kSampleRate seconds, so the first sample is 0. The rounded value is
// cast without a clamp: keep the amplitude within 32767.
std::vector<std::int16_t> sine(double amplitude, double freqHz, std::size_t count) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        s[i] = static_cast<std::int16_t>(std::nearbyint(
            amplitude * std::sin(2 * M_PI * freqHz * static_cast<double>(i) / kvel::kSampleRate)));
    }
    return s;
}

// A sine whose height changes from frame to frame, under full-range noise bursts and clipping.
std::vector<std::int16_t> mixedSignal(std::size_t count, unsigned seed) {
    // A fixed seed makes the signal repeat from run to run. The tests compare the tool with an
    // analysis or another run of the same samples, not with stored numbers, so another seed or
    // another library's distribution does not upset them.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The integer division holds the height for 1600 samples, then it steps through 2000,
        // 9500, 17000, 24500 and 32000 and starts again. Frames that differ make a mixed-up frame
        // order show in the rows.
        const double height = 2000.0 + 30000.0 * ((i / 1600) % 5) / 4.0;
        double v =
            height * std::sin(2 * M_PI * 1237.0 * static_cast<double>(i) / kvel::kSampleRate) +
            noise(rng);
        // Puts the lowest 16-bit value, which has no positive counterpart, at samples 0, 7919,
        // 15838 and so on. As 7919 is no multiple of 1600, the position within the frame moves: 0,
        // then 1519, then 1438.
        if (i % 7919 == 0) v = -32768;
        // At a height of 32000 the noise can take the sum to 35000. The clamp must come before the
        // cast, because converting a double that does not fit the integer type is undefined.
        s[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
    }
    return s;
}

// Writes s16le, the form in which these tests feed standard input, low byte first whatever the
// machine's own order. The unsigned copy keeps sign bits out of the shift: -2 becomes 0xfffe and
// gives the bytes fe and ff.
std::string rawBytes(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// The whole of the tool's standard error when it has no note to give. The cast drops the peak's
// fraction and does not round it: 1234.9 is written as 1234.
std::string summary(std::int64_t frames, double peak) {
    return "frames: " + std::to_string(frames) +
           ", peak: " + std::to_string(static_cast<long long>(peak)) + "\n";
}

// What MatchesTheCore holds the tool's rows against; `sums` and `readings` run in parallel, with
// one entry per whole frame.
struct Expected {
    std::vector<kvel::FrameSums> sums;
    std::vector<std::vector<long double>> readings; // per frame, per grid frequency
    double peak = 0;
};

// The frames as the window program computes them: the analyser fed whole blocks, its frames cut
// from the first sample on. The samples past the last whole frame are left out and the last block
// is made up with silence, whose frames are not kept and cannot raise the peak.
Expected computeWithCore(const std::vector<std::int16_t>& samples, std::int32_t step, bool windowOn,
                         bool power, double gain, double level) {
    kvel::Analyser analyser(
        {.step = step, .windowOn = windowOn, .powerReading = power, .gain = gain, .level = level});
    const std::size_t length = static_cast<std::size_t>(analyser.frameLength());
    // Integer division leaves out the partial frame: 64123 samples at 1600 a frame give 40 frames,
    // and the last 123 samples are not fed at all, so they cannot count towards the peak.
    const std::size_t frames = samples.size() / length;
    std::vector<std::int16_t> fed(samples.begin(), samples.begin() + frames * length);
    // Rounds the length up to a multiple of kBlockSamples, since process() takes a span of exactly
    // that size. A length that is already a multiple gets no padding, and zero stays zero, which
    // skips the loop below.
    fed.resize((fed.size() + kvel::kBlockSamples - 1) / kvel::kBlockSamples * kvel::kBlockSamples,
               0);
    Expected e;
    for (std::size_t start = 0; start < fed.size(); start += kvel::kBlockSamples) {
        const auto result = std::make_unique<kvel::BlockResult>(analyser.process(
            std::span<const std::int16_t, kvel::kBlockSamples>(&fed[start], kvel::kBlockSamples)));
        for (const kvel::FrameResult& f : result->completed()) {
            // The silence added at the end may complete frames of its own. Without this stop they
            // would be kept as extra rows that the tool does not write.
            if (e.sums.size() == frames) break;
            e.sums.push_back(f.sums);
            // Copies just the first `count` readings, the ones that belong to the grid of this
            // step.
            e.readings.emplace_back(f.readings.begin(), f.readings.begin() + f.sums.count);
        }
    }
    // Read after the last block, when each sample that counts has been through the analyser.
    e.peak = analyser.peakLevel();
    return e;
}

// Start of frame n in seconds, as exact decimal text.
std::string frameTime(std::int64_t n, std::int32_t frameLength) {
    // Worked out in whole numbers so that no binary fraction can creep into the text. One sample
    // lasts 0.0000625 s, which is 625 units of the seventh decimal, so seven digits hold any
    // sample's time exactly.
    const std::int64_t samples = n * frameLength;
    std::string text = std::to_string(samples / kvel::kSampleRate);
    // Adding 10000000 and cutting off the leading 1 keeps the zeros in front. Sample 1 gives
    // 10000625 and then "0000625"; sample 1600 gives 11000000 and then "1000000", which the loop
    // below trims to "1", for "0.1".
    std::string fraction = std::to_string(10000000 + (samples % kvel::kSampleRate) * 625).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // On a whole second all seven zeros are trimmed away, and the text is "2" and not "2.".
    return fraction.empty() ? text : text + "." + fraction;
}

class KvelAnalyze : public ToolTest {
  protected:
    // Writes the form the tool takes without converting, so a run on such a file has no conversion
    // note and its standard error can serve as a reference. Returns the full path to pass as an
    // argument.
    std::string monoFile(const std::string& name, const std::vector<std::int16_t>& samples) {
        writeSound(file(name), kvel::kSampleRate, 1, SF_FORMAT_PCM_16, samples);
        return file(name);
    }
};

// ---------------------------------------------------------------------------------------------
// The worked example: a full-scale 1000 Hz sine, three whole frames and a partial one.

struct WorkedRow {
    // Put before the file's path on the command line; an empty list tests the start-up settings.
    std::vector<std::string> options;
    double at1000;
    double neighbours; // 990 and 1010 Hz
};

class WorkedExample : public KvelAnalyze, public ::testing::WithParamInterface<WorkedRow> {};

TEST_P(WorkedExample, ReadsAtTheSineAndItsNeighbours) {
    const WorkedRow& row = GetParam();
    // That is 5700 samples. At 1000 Hz a cycle takes 16 samples, so a frame of 1600 holds exactly
    // 100 cycles and the three frames must read alike.
    const std::string path = monoFile("sine.wav", sine(32767, 1000, 3 * 1600 + 900));
    std::vector<std::string> args = row.options;
    args.push_back(path);
    const Outcome r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Row> rows = parseCsv(r.out);
    ASSERT_EQ(rows.size(), 3u * 400) << "three whole frames; the partial fourth is not computed";
    for (const Row& x : rows) {
        const std::int64_t frame = std::stoll(x.frame);
        // The position comes from the element's address, so the loop has to take its rows by
        // reference; a copy would not lie inside the vector. Row 805, for example, must be frame 2
        // at 50 Hz.
        const std::size_t index = &x - rows.data();
        ASSERT_EQ(frame, static_cast<std::int64_t>(index / 400));
        ASSERT_EQ(x.freq, static_cast<std::int32_t>(index % 400) * 10);
        ASSERT_EQ(x.time, frame == 0 ? "0" : frame == 1 ? "0.1" : "0.2");
        if (x.freq == 1000) {
            EXPECT_NEAR(static_cast<double>(x.value), row.at1000, 0.005);
        } else if (x.freq == 990 || x.freq == 1010) {
            EXPECT_NEAR(static_cast<double>(x.value), row.neighbours, 0.005);
        }
    }
    // Only the start is compared, because the peak that follows is the subject of MatchesTheCore.
    EXPECT_EQ(r.err.substr(0, 10), "frames: 3,");
}

// With the window on, the neighbours read half of the peak, 203.05 of 406.10. The power reading
// goes with the square, so there they read a quarter, 824.59 of 3298.39. Without the window they
// read 0.
INSTANTIATE_TEST_SUITE_P(Settings, WorkedExample,
                         ::testing::Values(WorkedRow{{}, 406.10, 203.05},
                                           WorkedRow{{"--no-window"}, 406.10, 0},
                                           WorkedRow{{"--power"}, 3298.39, 824.59},
                                           WorkedRow{{"--power", "--no-window"}, 3298.39, 0}));

// ---------------------------------------------------------------------------------------------
// Every row against the analyser, exactly: sums, readings (the extended value read back) and peak.

struct CoreRow {
    std::int32_t step;
    bool windowOn;
    bool power;
    // Passed on through std::to_string, which writes six decimals; pick gains that these hold
    // exactly, as 73.25 does, or the tool and the analyser would work with different numbers.
    double gain;
    // Cast to int for the command line, so it has to be a whole number.
    double level;
    // Only the tool is given this. The analyser in computeWithCore runs without it, so each row
    // also shows that the number of jobs leaves the result alone.
    int jobs;
};

class MatchesTheCore : public KvelAnalyze, public ::testing::WithParamInterface<CoreRow> {};

TEST_P(MatchesTheCore, RowForRow) {
    const CoreRow& c = GetParam();
    // 64123 samples, of which the last 123 lie past the last whole frame at step 10.
    const std::vector<std::int16_t> samples = mixedSignal(kvel::kSampleRate * 4 + 123, 7);
    const std::string path = monoFile("mixed.wav", samples);
    std::vector<std::string> args = {"--step",  std::to_string(c.step),
                                     "--gain",  std::to_string(c.gain),
                                     "--level", std::to_string(static_cast<int>(c.level)),
                                     "--jobs",  std::to_string(c.jobs)};
    if (!c.windowOn) args.push_back("--no-window");
    if (c.power) args.push_back("--power");
    args.push_back(path);
    const Outcome r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const Expected e = computeWithCore(samples, c.step, c.windowOn, c.power, c.gain, c.level);
    const std::int32_t frameLength = kvel::frameLengthOf(c.step);
    const std::vector<Row> rows = parseCsv(r.out);
    ASSERT_EQ(e.sums.size(), samples.size() / frameLength);
    // Reads the first frame, which exists because the signal is about four seconds long.
    const std::size_t grid = static_cast<std::size_t>(e.sums[0].count);
    ASSERT_EQ(rows.size(), e.sums.size() * grid);
    // Rows run through the frequencies of one frame before the next frame begins. With a grid of
    // 400, row 805 is frame 2, frequency index 5.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t n = k / grid;
        const std::size_t j = k % grid;
        const Row& x = rows[k];
        ASSERT_EQ(x.frame, std::to_string(n));
        ASSERT_EQ(x.time, frameTime(static_cast<std::int64_t>(n), frameLength));
        ASSERT_EQ(x.freq, static_cast<std::int32_t>(j) * c.step);
        ASSERT_EQ(x.sinSum, std::to_string(e.sums[n].sine[j])) << "frame " << n << " at " << x.freq;
        ASSERT_EQ(x.cosSum, std::to_string(e.sums[n].cosine[j]))
            << "frame " << n << " at " << x.freq;
        // Equality holds only if the tool writes enough digits for an extended value to come back
        // bit for bit; fewer digits in the output format would fail here first.
        ASSERT_EQ(x.value, e.readings[n][j]) << "frame " << n << " at " << x.freq;
    }
    // Keeps the comparison of the summary below from passing on two zeros.
    EXPECT_GT(e.peak, 0);
    // Compares the whole of standard error, so an unexpected note fails as well.
    EXPECT_EQ(r.err, summary(static_cast<std::int64_t>(e.sums.size()), e.peak));
}

// The first two rows differ in the number of jobs alone. The others vary step, window, reading,
// gain and level together.
INSTANTIATE_TEST_SUITE_P(Settings, MatchesTheCore,
                         ::testing::Values(CoreRow{10, true, false, 50, 1, 1},
                                           CoreRow{10, true, false, 50, 1, 8},
                                           CoreRow{20, false, true, 1, 10, 3},
                                           CoreRow{30, true, true, 100, 10000, 8},
                                           CoreRow{30, false, false, 73.25, 100, 1},
                                           CoreRow{40, true, false, 12.5, 1000, 5}));

// ---------------------------------------------------------------------------------------------
// The number of jobs changes nothing, in any reduction (batches of frames wrap around).

class JobsChangeNothing : public KvelAnalyze, public ::testing::WithParamInterface<const char*> {};

TEST_P(JobsChangeNothing, SameBytes) {
    const std::string path = monoFile("long.wav", mixedSignal(1600 * 150 + 77, 11));
    // The run with one job is the reference for the others, on standard error as well as standard
    // output. 240077 samples make 150 whole frames, a count that none of 8, 13 or 2 times 8 jobs
    // leaves as a single round.
    const Outcome one = runTool({"--reduce", GetParam(), "--jobs", "1", path});
    ASSERT_EQ(one.status, 0) << one.err;
    for (const char* jobs : {"2", "8", "13"}) {
        const Outcome many = runTool({"--reduce", GetParam(), "--jobs", jobs, path});
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.out, one.out) << "--jobs " << jobs;
        EXPECT_EQ(many.err, one.err) << "--jobs " << jobs;
    }
    EXPECT_EQ(one.err.substr(0, 12), "frames: 150,");
}

INSTANTIATE_TEST_SUITE_P(Reductions, JobsChangeNothing, ::testing::Values("none", "mean", "max"));

// ---------------------------------------------------------------------------------------------
// One spectrum over all frames: the average and the peak hold of the per-frame readings.

TEST_F(KvelAnalyze, ReducedSpectraAreMeanAndMaxOfTheFrames) {
    // 19200 samples at step 20, where a frame has 800, make 24 frames of 200 frequencies each.
    const std::string path = monoFile("mixed.wav", mixedSignal(1600 * 12, 3));
    const Outcome all = runTool({"--step", "20", path});
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<Row> frames = parseCsv(all.out);
    ASSERT_EQ(frames.size(), 24u * 200);

    std::vector<long double> sum(200, 0.0L);
    std::vector<long double> max(200, 0.0L);
    for (const Row& x : frames) {
        // The mean is compared for equality below, so the order and precision of the additions
        // matter: frames are added first to last in long double. A tool that added them in another
        // order could differ in the last bit.
        sum[x.freq / 20] += x.value;
        max[x.freq / 20] = std::max(max[x.freq / 20], x.value);
    }
    for (const char* mode : {"mean", "max"}) {
        const Outcome r = runTool({"--step", "20", "--reduce", mode, path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, all.err) << "the same frames and the same peak";
        const std::vector<Row> rows = parseCsv(r.out);
        ASSERT_EQ(rows.size(), 200u);
        for (std::size_t j = 0; j < rows.size(); ++j) {
            const Row& x = rows[j];
            ASSERT_EQ(x.frame, mode);
            ASSERT_EQ(x.time, "");
            ASSERT_EQ(x.sinSum, "");
            ASSERT_EQ(x.cosSum, "");
            ASSERT_EQ(x.freq, static_cast<std::int32_t>(j) * 20);
            // 24 is the number of frames; it has to change together with the length of the signal
            // above.
            const long double expected = std::string(mode) == "mean" ? sum[j] / 24 : max[j];
            ASSERT_EQ(x.value, expected) << mode << " at " << x.freq;
        }
    }
    // The frames differ, so the two reductions must too.
    EXPECT_NE(runTool({"--step", "20", "--reduce", "mean", path}).out,
              runTool({"--step", "20", "--reduce", "max", path}).out);
}

// ---------------------------------------------------------------------------------------------
// Standard input: the same result as the file, written frame by frame as it arrives.

TEST_F(KvelAnalyze, StreamEqualsFile) {
    // 15400 samples are 30800 bytes, and the added "x" makes 30801, the byte that the note below
    // names. A new length here needs a new number there.
    const std::vector<std::int16_t> samples = mixedSignal(1600 * 9 + 1000, 5);
    const std::string path = monoFile("mixed.wav", samples);
    const std::pair<const char*, const char*> cases[] = {
        {"10", "none"}, {"30", "none"}, {"20", "mean"}, {"40", "max"}};
    for (const auto& [step, reduce] : cases) {
        const Outcome fromFile = runTool({"--step", step, "--reduce", reduce, path});
        // An odd last byte is half a sample and is not used.
        const Outcome fromStream =
            runTool({"--step", step, "--reduce", reduce, "-"}, rawBytes(samples) + "x");
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        ASSERT_EQ(fromStream.status, 0) << fromStream.err;
        EXPECT_EQ(fromStream.out, fromFile.out) << "--step " << step << " --reduce " << reduce;
        const std::string halfSample = "kvel-analyze: note: standard input ends mid-sample at "
                                       "byte 30801: its last 1 byte, not a whole s16le sample, "
                                       "is dropped\n";
        EXPECT_EQ(fromStream.err, halfSample + fromFile.err)
            << "--step " << step << " --reduce " << reduce;
    }
}

TEST_F(KvelAnalyze, StreamWritesEachFrameWhenComplete) {
    const std::string bytes = rawBytes(mixedSignal(1600 * 3, 9));
    // Counts the places where a line break is followed by `prefix`. The header is the first line,
    // so each data row has a line break before it, and a number in the middle of a row is not
    // counted.
    auto rowsOfFrame = [](const std::string& out, const char* prefix) {
        std::size_t n = 0;
        for (std::size_t p = out.find(std::string("\n") + prefix); p != std::string::npos;
             p = out.find(std::string("\n") + prefix, p + 1))
            ++n;
        return n;
    };
    RunningProcess tool = startTool({"-"});
    // The first frame and a half, split inside a sample; the stream stays open.
    tool.send(bytes.substr(0, 3201));
    // 3201 and 1599 bytes make 4800, which is 2400 samples. The first piece ends one byte past the
    // 3200 of the first frame, so the tool must keep half a sample until the next read.
    tool.send(bytes.substr(3201, 1600 - 1));
    ASSERT_TRUE(tool.readUntil([&](const std::string& out) {
        return rowsOfFrame(out, "0,0,") == 400 && out.back() == '\n';
    })) << "the first frame was not written while the stream was open";
    // Half of the second frame has arrived by now, and no row of it may be out yet.
    EXPECT_EQ(rowsOfFrame(tool.out(), "1,"), 0u);
    tool.send(bytes.substr(4800));
    const Outcome r = tool.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parseCsv(r.out).size(), 3u * 400);
    EXPECT_EQ(r.err.substr(0, 10), "frames: 3,");
}

// Ctrl-C ends a live stream as its end would, with the rows and summary complete.
TEST_F(KvelAnalyze, InterruptEndsTheStream) {
    // 3900 samples: two whole frames and 700 samples that belong to neither.
    const std::vector<std::int16_t> samples = mixedSignal(1600 * 2 + 700, 13);
    const Outcome fromFile = runTool({monoFile("two.wav", samples)});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;

    RunningProcess tool = startTool({"-"});
    tool.send(rawBytes(samples));
    // Waits for both frames before the interrupt. Sent any sooner, the signal could reach the tool
    // before it had read them, and the outputs would differ from run to run.
    ASSERT_TRUE(tool.readUntil([&](const std::string& out) { return out == fromFile.out; }))
        << "the two whole frames were not written while the stream was open";
    tool.interrupt();
    const Outcome r = tool.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fromFile.out);
    EXPECT_EQ(r.err, fromFile.err);
}

// ---------------------------------------------------------------------------------------------
// Nothing to analyse: the header, no rows, frames: 0.

TEST_F(KvelAnalyze, EmptyInputs) {
    const std::string empty = monoFile("empty.wav", {});
    // One sample less than a frame at the default step of 10, the longest input that still gives
    // no row.
    const std::string short1 = monoFile("short.wav", sine(1000, 1000, 1599));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-"}, ""},   {{"-"}, rawBytes(sine(1000, 1000, 1599))}, {{"--reduce", "mean", "-"}, ""},
        {{empty}, ""}, {{"--reduce", "max", empty}, ""},          {{short1}, ""},
    };
    // The file cases pass an empty standard input, so their result can come from the file alone.
    for (const auto& [args, input] : cases) {
        const Outcome r = runTool(args, input);
        EXPECT_EQ(r.status, 0) << args.back();
        EXPECT_EQ(r.out, std::string(kHeader) + "\n") << args.back();
        // A file short of a frame also says so in a note first.
        EXPECT_TRUE(r.err.ends_with("frames: 0, peak: 0\n")) << r.err;
    }
}

// ---------------------------------------------------------------------------------------------
// Files that are not 16000 Hz mono 16-bit are converted, with one note on standard error.

struct ConversionRow {
    const char* name;
    int rate;
    int channels;
    int format;
    const char* note; // a part of the note
};

class Conversions : public KvelAnalyze, public ::testing::WithParamInterface<ConversionRow> {};

// Conversions that lose nothing give exactly the rows of the 16-bit mono file.
TEST_P(Conversions, ExactOnesGiveTheSameRows) {
    const ConversionRow& c = GetParam();
    // 6410 samples, four whole frames and 10 samples over, so the converted file has to lose the
    // same tail as the reference.
    const std::vector<std::int16_t> mono = mixedSignal(1600 * 4 + 10, 21);
    std::vector<std::int16_t> interleaved;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const std::int16_t s = mono[i];
        if (c.channels == 1) {
            interleaved.push_back(s);
        } else {
            // Left and right differ by offsets that cancel in their average.
            const int d = std::abs(s) > 30000 ? 0 : (i % 2 ? 2000 : -2000);
            // For s = 100 at an even i, d is -2000 and the pair is -1900 and 2100, which average
            // to 100 again. Samples beyond 30000 get d = 0, so that adding 2000 cannot leave the
            // 16-bit range.
            interleaved.push_back(static_cast<std::int16_t>(s + d));
            interleaved.push_back(static_cast<std::int16_t>(s - d));
        }
    }
    writeSound(file(c.name), c.rate, c.channels, c.format, interleaved);
    const Outcome reference = runTool({monoFile("reference.wav", mono)});
    const Outcome converted = runTool({file(c.name)});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, reference.out);
    const std::vector<std::string> lines = split(converted.err, '\n');
    // Note, summary and the empty part after the last line break. More than one note would make it
    // four.
    ASSERT_EQ(lines.size(), 3u) << converted.err;
    EXPECT_EQ(lines[0].rfind("kvel-analyze: note: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.note), std::string::npos) << lines[0];
    // split took the line break off, so it is put back before comparing with the reference's whole
    // standard error, which is the summary alone.
    EXPECT_EQ(lines[1] + "\n", reference.err);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Conversions,
    ::testing::Values(
        ConversionRow{"stereo.wav", 16000, 2, SF_FORMAT_PCM_16,
                      "is WAV, 16-bit, 16000 Hz, 2 channels; analysed mixed to mono, rounded"},
        ConversionRow{"wide.wav", 16000, 1, SF_FORMAT_PCM_24,
                      "is WAV, 24-bit, 16000 Hz, 1 channel; analysed rounded"},
        ConversionRow{"float.wav", 16000, 1, SF_FORMAT_FLOAT,
                      "is WAV, 32-bit float, 16000 Hz, 1 channel; analysed rounded"}));

TEST_F(KvelAnalyze, ResamplesOtherRates) {
    // Two seconds of a 1000 Hz sine at 44100 Hz in both channels: 32000 samples at 16000 Hz.
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 2 * 44100; ++i) {
        const auto s = static_cast<std::int16_t>(
            std::nearbyint(16000 * std::sin(2 * M_PI * 1000.0 * i / 44100)));
        // Equal channels average to the same sine, so the expected reading needs no allowance for
        // the mixing.
        stereo.push_back(s);
        stereo.push_back(s);
    }
    writeSound(file("cd.wav"), 44100, 2, SF_FORMAT_PCM_16, stereo);
    const Outcome r = runTool({file("cd.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split(r.err, '\n');
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_NE(lines[0].find("note:"), std::string::npos);
    EXPECT_NE(lines[0].find("is WAV, 16-bit, 44100 Hz, 2 channels"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("mixed to mono, resampled to 16000 Hz, rounded and clipped to 16 bits"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].substr(0, 11), "frames: 20,");

    const std::vector<Row> rows = parseCsv(r.out);
    ASSERT_EQ(rows.size(), 20u * 400);
    for (const Row& x : rows) {
        // 0.012394 per count of amplitude at the start-up settings; the resampler's ripple is
        // far below a per cent, and nothing else rises in a whole frame.
        if (x.freq == 1000) {
            // The expected reading is 198.3, and the tolerance of 2.0 is about one per cent of it.
            // The same factor gives the 406.10 of the worked example at an amplitude of 32767.
            EXPECT_NEAR(static_cast<double>(x.value), 0.012394 * 16000, 2.0);
        } else if (x.freq < 980 || x.freq > 1020) {
            // The rows from 980 to 1020 Hz other than 1000 are left unchecked, because there the
            // window spreads the sine to its neighbours.
            EXPECT_LT(static_cast<double>(x.value), 0.5);
        }
    }
    EXPECT_EQ(runTool({"--jobs", "1", file("cd.wav")}).out, r.out);
}

// ---------------------------------------------------------------------------------------------
// Bad input: status 2, nothing on standard output, one line on standard error naming the problem.

struct BadRow {
    std::vector<std::string> args; // "@name" is a file of the test folder
    const char* says;
};

class BadInput : public KvelAnalyze, public ::testing::WithParamInterface<BadRow> {};

TEST_P(BadInput, StatusTwoAndOneLine) {
    monoFile("good.wav", sine(1000, 1000, 3200));
    {
        // Text under a sound file's name: the refusal has to come from the content, since the name
        // ends in .wav.
        std::FILE* text = std::fopen(file("notes.wav").c_str(), "w");
        ASSERT_NE(text, nullptr);
        std::fputs("These are notes, not sound.\n", text);
        std::fclose(text);
    }
    std::vector<std::string> args;
    // "@good.wav" becomes the full path, and "@." the folder itself. Each other argument, a lone
    // "@" included, goes to the tool as it stands.
    for (const std::string& a : GetParam().args)
        args.push_back(a.size() > 1 && a[0] == '@' ? file(a.substr(1)) : a);
    const Outcome r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The first line break is also the last character, which makes the message exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("kvel-analyze: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

// For "--step" followed directly by the file, the path is taken as the option's value, hence a
// complaint about --step and not about a missing input.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadRow{{"@missing.wav"}, "No such file or directory"}, BadRow{{"@."}, "Is a directory"},
        BadRow{{"@notes.wav"}, "as sound"}, BadRow{{}, "no input"},
        BadRow{{"@good.wav", "@good.wav"}, "more than one input"},
        BadRow{{"--step", "15", "@good.wav"}, "--step"}, BadRow{{"--step", "@good.wav"}, "--step"},
        BadRow{{"--step"}, "needs a value"}, BadRow{{"--gain", "0.5", "@good.wav"}, "--gain"},
        BadRow{{"--gain=101", "@good.wav"}, "--gain"},
        BadRow{{"--gain", "5x", "@good.wav"}, "--gain"},
        BadRow{{"--gain", "nan", "@good.wav"}, "--gain"},
        BadRow{{"--level", "5", "@good.wav"}, "--level"},
        BadRow{{"--reduce", "median", "@good.wav"}, "--reduce"},
        BadRow{{"--jobs", "0", "@good.wav"}, "--jobs"},
        BadRow{{"--jobs", "two", "@good.wav"}, "--jobs"},
        BadRow{{"--power=yes", "@good.wav"}, "takes no value"},
        BadRow{{"--colour", "@good.wav"}, "unknown option '--colour'"},
        BadRow{{"-q", "@good.wav"}, "unknown option '-q'"}));

// A stream that cannot be read: it stops before any output, says so, and the status tells.
TEST_F(KvelAnalyze, ReadErrorOnTheStream) {
    // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
    // read error on demand without a faulty device.
    const int directory = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    RunningProcess tool = startTool({"-"}, {.stdinFd = directory});
    ::close(directory);
    const Outcome r = tool.finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvel-analyze: read error on standard input: Is a directory\n");
}

// ---------------------------------------------------------------------------------------------
// Help, version, progress.

TEST_F(KvelAnalyze, HelpNamesEveryOptionAndTheOutput) {
    const Outcome r = runTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option :
         {"--step HZ", "--no-window", "--power", "--gain G", "--level L", "--reduce MODE",
          "--jobs N", "--help", "--version", kHeader, "frames: N, peak: P", "\"mean\" or \"max\""})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(KvelAnalyze, VersionIsTheProjectVersion) {
    const Outcome r = runTool({"--version"});
    EXPECT_EQ(r.status, 0);
    // KVEL_VERSION comes from the build as a string literal, so the tool and the test have to be
    // built with the same value.
    EXPECT_EQ(r.out, std::string("kvel-analyze ") + KVEL_VERSION + "\n");
}

TEST_F(KvelAnalyze, ProgressOnATerminalIsClearedAtTheEnd) {
    // Thirty seconds at 40 Hz resolution: 1200 frames.
    const std::string path = monoFile("long.wav", sine(1000, 1000, 30 * kvel::kSampleRate));
    // 480000 samples at 400 a frame make the 1200 frames of the summary. A reduced spectrum keeps
    // the standard output short while there are still many frames to report progress on.
    RunningProcess tool =
        startTool({"--step", "40", "--reduce", "max", path}, {.errorOnTerminal = true});
    const Outcome r = tool.finish();
    EXPECT_EQ(r.status, 0);
    // The terminal turns each line break into a carriage return and a line break.
    const std::string last = "frames: 1200, peak: ";
    const std::size_t at = r.err.rfind(last);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind('\n'), r.err.size() - 1);
    EXPECT_NE(r.err.find("\rkvel-analyze: 0%"), std::string::npos) << r.err;
    // Before the summary the progress line is blanked out and the cursor back at the start.
    const std::string before = r.err.substr(0, at);
    // Two characters are needed for the search below, which starts at size - 2 to pass over the
    // final carriage return.
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before.back(), '\r');
    const std::size_t blankStart = before.rfind('\r', before.size() - 2);
    ASSERT_NE(blankStart, std::string::npos);
    // The text between the last two carriage returns. If `before` ends in "\r", four spaces and
    // "\r", this is the four spaces.
    const std::string blank = before.substr(blankStart + 1, before.size() - blankStart - 2);
    EXPECT_FALSE(blank.empty());
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << "'" << blank << "'";
    // The blanks must cover at least the 17 characters of "kvel-analyze: 99%", or the end of an
    // older progress line would stay visible.
    EXPECT_GE(blank.size(), std::string("kvel-analyze: 99%").size());
}

} // namespace
