// SPDX-License-Identifier: GPL-3.0-or-later
// kvel-analyze against its own output recorded from an earlier build: for each command line of
// the table the exit status, the length and FNV-1a hash of standard output and the text of
// standard error must be what they were. KVEL_RECORD_REFERENCE=DIR writes the table afresh.
#include "analysis/Format.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef KVEL_REFERENCE_DIR
#error "KVEL_REFERENCE_DIR must name the folder of the recorded output"
#endif

namespace {

using namespace kvel::test;

constexpr const char* kTableFile = "kvel-analyze.txt";

// Low-level noise that is the same on every machine.
struct Lcg {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    int next(int amplitude) { // -amplitude .. amplitude
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(2 * amplitude + 1)) -
               amplitude;
    }
};

std::int16_t clip(double v) {
    return static_cast<std::int16_t>(std::lround(std::fmin(32767.0, std::fmax(-32768.0, v))));
}

double tone(double amplitude, double hz, std::size_t n, int rate) {
    return amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
}

// 4.3 s at 16 kHz: three tones of different heights over noise.
std::vector<std::int16_t> mono16k() {
    Lcg noise;
    std::vector<std::int16_t> s(68800);
    for (std::size_t n = 0; n < s.size(); ++n)
        s[n] = clip(tone(9000, 440, n, kvel::kSampleRate) + tone(4000, 1234, n, kvel::kSampleRate) +
                    tone(1500, 3000, n, kvel::kSampleRate) + noise.next(150));
    return s;
}

// 2.1 s at 44.1 kHz, two channels of other tones: mixed down and resampled by the tool.
std::vector<std::int16_t> stereo44k() {
    Lcg noise;
    noise.state = 12345;
    const std::size_t frames = 92610;
    std::vector<std::int16_t> s(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        s[2 * n] = clip(tone(7000, 700, n, 44100) + tone(3000, 2222, n, 44100) + noise.next(100));
        s[2 * n + 1] = clip(tone(5000, 1500, n, 44100) + tone(800, 3870, n, 44100));
    }
    return s;
}

void writeRaw(const fs::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.put(static_cast<char>(u & 0xff)).put(static_cast<char>(u >> 8));
    }
}

// The tool run inside `dir`, so that the file names in its notes are the short ones given here;
// "-" reads the raw stream from the file stdinFile, as a shell's redirection gives it.
Outcome run(const fs::path& dir, const std::vector<std::string>& args,
            const std::string& stdinFile) {
    const int in =
        ::open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ADD_FAILURE() << "cannot open " << stdinFile;
        return {};
    }
    const Outcome o = runTool(args, ProcessOptions{.workingDir = dir.string(), .stdinFd = in});
    ::close(in);
    return o;
}

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Standard error on one line: control characters and backslashes escaped.
std::string escaped(const std::string& text) {
    std::string e;
    for (unsigned char c : text) {
        if (c == '\\') {
            e += "\\\\";
        } else if (c == '\n') {
            e += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            e += hex;
        } else {
            e += static_cast<char>(c);
        }
    }
    return e;
}

struct Case {
    std::vector<std::string> args; // the input is among them: a file name or "-"
};

const char* kTone = "tones-16k.wav";
const char* kStereo = "stereo-44k.wav";
const char* kStream = "tones-16k.raw"; // standard input for "-"

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {{kTone}},
        {{"--jobs", "1", kTone}},
        {{"--jobs", "4", kTone}},
        {{"--no-window", "--jobs", "4", kTone}},
        {{"--power", "--jobs", "4", kTone}},
        {{"--power", "--no-window", "--jobs", "1", kTone}},
        {{"--step", "20", "--jobs", "4", kTone}},
        {{"--step", "30", "--gain", "37.5", "--jobs", "4", kTone}},
        {{"--step", "40", "--gain", "100", "--level", "10", "--jobs", "1", kTone}},
        {{"--gain", "1", "--level", "10000", "--power", "--jobs", "4", kTone}},
        {{"--reduce", "mean", "--jobs", "4", kTone}},
        {{"--reduce", "max", "--step", "30", "--power", "--jobs", "1", kTone}},
        {{"--reduce", "mean", "--level", "10000", "--no-window", "--jobs", "4", kTone}},
        {{"--jobs", "4", kStereo}},
        {{"--step", "20", "--reduce", "max", "--jobs", "1", kStereo}},
        {{"-"}},
        {{"--step", "30", "--power", "--gain", "37.5", "-"}},
        {{"--reduce", "mean", "--step", "40", "--no-window", "--level", "10", "-"}},
        {{"--step", "15", kTone}},
        {{"--jobs", "4", "missing.wav"}},
    };
    return table;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

struct OutputReference : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        ASSERT_NE(std::getenv("KVEL_ANALYZE"), nullptr) << "KVEL_ANALYZE names the tool";
        dir = fs::temp_directory_path() / ("kvel-output-reference-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::vector<std::int16_t> tones = mono16k();
        writeSound(dir / kTone, kvel::kSampleRate, 1, SF_FORMAT_PCM_16, tones);
        writeSound(dir / kStereo, 44100, 2, SF_FORMAT_PCM_16, stereo44k());
        writeRaw(dir / kStream, tones);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

} // namespace

TEST_F(OutputReference, EveryCommandLineGivesWhatItGave) {
    std::vector<std::string> actual;
    for (const Case& c : cases()) {
        const bool stream = c.args.back() == "-";
        const Outcome o = run(dir, c.args, stream ? (dir / kStream).string() : std::string());
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(o.out)));
        actual.push_back(joined(c.args) + " | exit " + std::to_string(o.status) + " | bytes " +
                         std::to_string(o.out.size()) + " | fnv1a " + hash + " | stderr " +
                         escaped(o.err));
        // A run that never started would record nothing worth keeping.
        ASSERT_NE(o.status, RunningProcess::CannotEnterFolder) << joined(c.args);
        ASSERT_NE(o.status, RunningProcess::CannotRun) << joined(c.args);
    }

    if (const char* folder = std::getenv("KVEL_RECORD_REFERENCE"); folder && *folder) {
        fs::create_directories(folder);
        std::ofstream out(fs::path(folder) / kTableFile, std::ios::binary);
        for (const std::string& line : actual)
            out << line << '\n';
        ASSERT_TRUE(out.good());
        return;
    }
    const std::vector<std::string> expected =
        lines(readFile(fs::path(KVEL_REFERENCE_DIR) / kTableFile));
    ASSERT_FALSE(expected.empty()) << "no recorded output table";
    ASSERT_EQ(actual.size(), expected.size()) << "cases in the table";
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "case: " << joined(cases()[i].args);
}
