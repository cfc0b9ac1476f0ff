// SPDX-License-Identifier: GPL-3.0-or-later
// kvel-analyze run as a user runs it, for the tests of tests/tools: the built binary named in
// KVEL_ANALYZE, run through the shared process runner; sound files written with libsndfile, and a
// folder of its own for each test.
#pragma once

#include "tests/support/ProcessRunner.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvel::test {

namespace fs = std::filesystem;

using Outcome = ProcessResult;

inline std::string toolPath() {
    const char* path = std::getenv("KVEL_ANALYZE");
    return path ? path : "";
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with `args` to its end; `input` goes to its standard input through a pipe.
inline Outcome runTool(const std::vector<std::string>& args, const std::string& input = {}) {
    return runProcess(toolPath(), args, {.input = input});
}

inline Outcome runTool(const std::vector<std::string>& args, const ProcessOptions& options) {
    return runProcess(toolPath(), args, options);
}

// The tool started, to be fed, read and interrupted as it runs.
inline RunningProcess startTool(const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    return RunningProcess(toolPath(), args, options);
}

// 16-bit samples, `channels` interleaved, written by libsndfile as a WAV file of `format`
// (SF_FORMAT_PCM_16, SF_FORMAT_PCM_24 or SF_FORMAT_FLOAT) without changing a value.
inline void writeSound(const fs::path& path, int rate, int channels, int format,
                       const std::vector<std::int16_t>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    if (format == SF_FORMAT_FLOAT) {
        std::vector<float> f(interleaved.begin(), interleaved.end());
        for (float& x : f)
            x /= 32768.0f;
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        EXPECT_EQ(sf_writef_float(file, f.data(), frames), frames);
    } else if (format == SF_FORMAT_PCM_24) {
        std::vector<int> wide(interleaved.begin(), interleaved.end());
        for (int& x : wide)
            x *= 65536; // libsndfile's int scale: the top 16 bits are the sample
        EXPECT_EQ(sf_writef_int(file, wide.data(), frames), frames);
    } else {
        EXPECT_EQ(sf_writef_short(file, interleaved.data(), frames), frames);
    }
    sf_close(file);
}

// `seconds` of a sine of peak `amplitude` (full scale 1.0) at `hz` in every channel, written by
// libsndfile in `format`.
inline void writeSine(const fs::path& path, int format, int rate, int channels, double amplitude,
                      double hz, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<short> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t n = 0; n < frames; ++n) {
        const auto s = static_cast<short>(
            std::nearbyint(32767.0 * amplitude *
                           std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate)));
        for (int c = 0; c < channels; ++c)
            samples[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = s;
    }
    EXPECT_EQ(sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

// A folder of its own for each test, removed afterwards.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("KVEL_ANALYZE"), nullptr) << "KVEL_ANALYZE names the tool";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        m_dir =
            fs::temp_directory_path() / ("kvel-tools-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

} // namespace kvel::test
