// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files and raw samples on standard input, a FIFO and a process substitution's /dev/fd.
#include "analysis/Format.h"
#include "tests/tools/ToolRun.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kvel::test;

// The last line of standard error: the summary.
std::string summaryOf(const std::string& err) {
    const std::size_t end = err.size() - 1;
    const std::size_t start = err.rfind('\n', end - 1);
    return err.substr(start == std::string::npos ? 0 : start + 1);
}

struct ContainerRow {
    const char* name;
    int format;
    int rate;
    int channels;
};

class Containers : public ToolTest, public ::testing::WithParamInterface<ContainerRow> {};

// A sound file through a pipe gives the rows of the same file by name, and its summary.
TEST_P(Containers, PipedAsByName) {
    const ContainerRow& c = GetParam();
    const std::string path = file(c.name);
    writeSine(path, c.format, c.rate, c.channels, 0.5, 1000, 3.0); // past the 64 KiB kept
    const Outcome byName = runTool({path});
    ASSERT_EQ(byName.status, 0) << byName.err;
    const Outcome piped = runTool({"-"}, readFile(path));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, byName.out);
    EXPECT_EQ(summaryOf(piped.err), summaryOf(byName.err));
    EXPECT_NE(summaryOf(piped.err).find("frames: 30,"), std::string::npos) << piped.err;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Containers,
    ::testing::Values(ContainerRow{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1},
                      ContainerRow{"b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2},
                      ContainerRow{"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG,
                                   kvel::kSampleRate, 1},
                      ContainerRow{"a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, 1},
                      ContainerRow{"a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, kvel::kSampleRate, 2},
                      ContainerRow{"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1},
                      ContainerRow{"a.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, kvel::kSampleRate, 1},
                      ContainerRow{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
                      ContainerRow{"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1},
                      ContainerRow{"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
                      ContainerRow{"a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, kvel::kSampleRate, 1},
                      ContainerRow{"a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 32000, 1}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------------------------
// Every major format the installed libsndfile lists, each written by libsndfile itself: by name
// and piped, the same rows, notes and status, and the sine where it belongs.

struct MajorRow {
    int format; // SF_FORMAT_* of the container
    std::string name;
    std::string extension;
};

std::vector<MajorRow> majorFormats() {
    std::vector<MajorRow> rows;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        rows.push_back({info.format, info.name, info.extension});
    }
    return rows;
}

// Containers whose bytes carry no mark of their own: raw samples, Sound Designer II's data (its
// header is in a resource fork beside it), and HTK, which libsndfile tells by the file's length
// alone. Named, libsndfile cannot tell them (HTK aside); told --raw, both roads read the same.
bool unmarked(int format) {
    return format == SF_FORMAT_RAW || format == SF_FORMAT_SD2 || format == SF_FORMAT_HTK;
}

// One second of a 1000 Hz sine in the first encoding and rate of the container that libsndfile
// writes; false when it writes none.
bool writeAnyEncoding(const fs::path& path, int container, int& written) {
    int subtypes = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
    std::vector<int> order{SF_FORMAT_PCM_16};
    for (int i = 0; i < subtypes; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info);
        order.push_back(info.format);
    }
    for (int subtype : order) {
        for (int rate : {kvel::kSampleRate, 44100, 22050, 48000, 8000}) {
            SF_INFO info{};
            info.samplerate = rate;
            info.channels = 1;
            info.format = container | subtype;
            if (!sf_format_check(&info)) continue;
            SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!file) continue;
            // Some containers keep a rate of their own whatever they are given.
            sf_close(file);
            SF_INFO kept{};
            if (SNDFILE* back = sf_open(path.c_str(), SFM_READ, &kept)) {
                sf_close(back);
                if (kept.samplerate > 0) info.samplerate = rate = kept.samplerate;
            }
            file = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!file) continue;
            std::vector<short> samples(static_cast<std::size_t>(rate));
            for (std::size_t n = 0; n < samples.size(); ++n)
                samples[n] = static_cast<short>(
                    std::nearbyint(16000 * std::sin(2 * std::numbers::pi * 1000.0 *
                                                    static_cast<double>(n) / rate)));
            const sf_count_t done =
                sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
            sf_close(file);
            if (done == static_cast<sf_count_t>(samples.size()) && fs::file_size(path) > 0) {
                written = container | subtype;
                return true;
            }
        }
    }
    return false;
}

// The grid frequency of the largest value of a reduced spectrum.
int loudestHz(const std::string& csv) {
    std::istringstream rows(csv);
    std::string line;
    std::getline(rows, line);
    double best = -1;
    int bestHz = -1;
    while (std::getline(rows, line)) {
        const double value = std::stod(line.substr(line.rfind(',') + 1));
        const std::size_t hz = line.find(',', line.find(',') + 1) + 1;
        if (value > best) best = value, bestHz = std::stoi(line.substr(hz));
    }
    return bestHz;
}

class MajorFormats : public ToolTest, public ::testing::WithParamInterface<MajorRow> {};

TEST_P(MajorFormats, NamedAndPipedAlike) {
    const MajorRow& r = GetParam();
    const std::string path = file("tone." + r.extension);
    int written = 0;
    if (!writeAnyEncoding(path, r.format, written))
        GTEST_SKIP() << "the installed libsndfile writes no encoding of " << r.name;
    std::vector<std::string> told;
    if (unmarked(r.format)) {
        // Its samples as libsndfile wrote them, header and all.
        const bool big = r.format != SF_FORMAT_RAW;
        told = {"--encoding", big ? "s16be" : "s16le"};
        SF_INFO info{};
        SNDFILE* probe = sf_open(path.c_str(), SFM_READ, &info);
        if (probe) sf_close(probe);
        told.insert(told.end(), {"--rate", std::to_string(info.samplerate ? info.samplerate
                                                                          : kvel::kSampleRate)});
    }
    std::vector<std::string> args = told;
    for (const char* a : {"--strict", "--reduce", "max"})
        args.push_back(a);
    std::vector<std::string> named = args;
    named.push_back(path);
    std::vector<std::string> piped = args;
    piped.push_back("-");
    const Outcome byName = runTool(named);
    const Outcome byPipe = runTool(piped, readFile(path));
    ASSERT_EQ(byName.status, 0) << r.name << ": " << byName.err;
    EXPECT_EQ(byPipe.status, byName.status) << r.name << ": " << byPipe.err;
    EXPECT_EQ(byPipe.out, byName.out) << r.name;
    std::string err = byName.err;
    for (std::size_t at; (at = err.find("'" + path + "'")) != std::string::npos;)
        err.replace(at, path.size() + 2, "standard input");
    EXPECT_EQ(byPipe.err, err) << r.name;
    if (!unmarked(r.format) || r.format == SF_FORMAT_RAW) {
        EXPECT_EQ(loudestHz(byName.out), 1000) << r.name << ": " << byName.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Installed, MajorFormats, ::testing::ValuesIn(majorFormats()),
                         [](const auto& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// A FIFO by its name and a pipe as /dev/fd/3 are read as standard input is.
TEST_F(ToolTest, FifoAndProcessSubstitution) {
    const std::string path = file("tone.flac");
    writeSine(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 0.5, 440, 2.0);
    const std::string bytes = readFile(path);
    const Outcome byName = runTool({path});
    ASSERT_EQ(byName.status, 0) << byName.err;

    const std::string fifo = file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    const Outcome fromFifo = runTool({fifo});
    writer.join();
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(fromFifo.out, byName.out);

    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::thread feeder([&] {
        (void)!::write(p[1], bytes.data(), bytes.size());
        ::close(p[1]);
    });
    const Outcome fromFd = runTool({"/dev/fd/3"}, {.extraFd = p[0]});
    ::close(p[0]);
    feeder.join();
    EXPECT_EQ(fromFd.status, 0) << fromFd.err;
    EXPECT_EQ(fromFd.out, byName.out);
}

// 16-bit samples of a sine with a frame's worth of changing heights, as `encoding` bytes; every
// encoding here holds a 16-bit value exactly, u8 its top byte.
std::vector<std::int16_t> testSamples(std::size_t count) {
    std::vector<std::int16_t> s(count);
    for (std::size_t n = 0; n < count; ++n)
        s[n] = static_cast<std::int16_t>(std::nearbyint(
            (4000.0 + static_cast<double>(n % 3200) * 8) *
            std::sin(2 * std::numbers::pi * 1237.0 * static_cast<double>(n) / kvel::kSampleRate)));
    return s;
}

std::string encode(const std::vector<std::int16_t>& samples, const std::string& encoding,
                   int channels) {
    std::string bytes;
    for (std::int16_t s : samples) {
        for (int c = 0; c < channels; ++c) {
            if (encoding == "u8") {
                bytes.push_back(static_cast<char>((s >> 8) + 128));
                continue;
            }
            std::uint32_t bits = 0;
            int width = 2;
            if (encoding.starts_with("s16")) bits = static_cast<std::uint16_t>(s);
            if (encoding.starts_with("s24")) {
                bits = static_cast<std::uint32_t>(s * 256) & 0xffffff;
                width = 3;
            }
            if (encoding.starts_with("s32")) {
                bits = static_cast<std::uint32_t>(s * 65536);
                width = 4;
            }
            if (encoding.starts_with("f32")) {
                const float f = static_cast<float>(s) / 32768.0f;
                std::memcpy(&bits, &f, 4);
                width = 4;
            }
            const bool big = encoding.ends_with("be");
            for (int b = 0; b < width; ++b) {
                const int shift = 8 * (big ? width - 1 - b : b);
                bytes.push_back(static_cast<char>((bits >> shift) & 0xff));
            }
        }
    }
    return bytes;
}

struct RawRow {
    const char* encoding;
    int channels;
};

class RawEncodings : public ToolTest, public ::testing::WithParamInterface<RawRow> {};

// Each encoding, in one or two equal channels, gives the rows of the same 16-bit values given as
// s16le (u8: of its 8-bit values).
TEST_P(RawEncodings, SameRowsAsSixteenBit) {
    const RawRow& r = GetParam();
    std::vector<std::int16_t> samples = testSamples(1600 * 5);
    const bool narrow = std::string(r.encoding) == "u8";
    std::vector<std::int16_t> reference = samples;
    if (narrow)
        for (std::int16_t& s : reference)
            s = static_cast<std::int16_t>((s >> 8) * 256);
    const Outcome expected = runTool({"-"}, encode(reference, "s16le", 1));
    ASSERT_EQ(expected.status, 0);
    const Outcome o =
        runTool({"--encoding", r.encoding, "--channels", std::to_string(r.channels), "-"},
                encode(samples, r.encoding, r.channels));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected.out);
    EXPECT_EQ(summaryOf(o.err), summaryOf(expected.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, RawEncodings,
                         ::testing::Values(RawRow{"s16le", 2}, RawRow{"s16be", 1},
                                           RawRow{"s24le", 1}, RawRow{"s24be", 2},
                                           RawRow{"s32le", 1}, RawRow{"s32be", 1},
                                           RawRow{"f32le", 2}, RawRow{"f32be", 1}, RawRow{"u8", 1}),
                         [](const auto& info) {
                             return std::string(info.param.encoding) + "_" +
                                    std::to_string(info.param.channels);
                         });

// Raw at 48000 Hz is resampled like a file: two seconds give 20 frames, the sine at its bin.
TEST_F(ToolTest, RawAtAnotherRateIsResampled) {
    std::vector<std::int16_t> samples(96000);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<std::int16_t>(
            std::nearbyint(16000 * std::sin(2 * std::numbers::pi * 1000.0 * n / 48000)));
    const Outcome o =
        runTool({"--rate", "48000", "--reduce", "max", "-"}, encode(samples, "s16le", 1));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("resampled to 16000 Hz"), std::string::npos) << o.err;
    EXPECT_EQ(summaryOf(o.err).substr(0, 11), "frames: 20,");
    double best = -1;
    int bestHz = -1;
    std::istringstream rows(o.out);
    std::string line;
    std::getline(rows, line);
    while (std::getline(rows, line)) {
        // max,,HZ,,,VALUE
        const double value = std::stod(line.substr(line.rfind(',') + 1));
        if (value > best) best = value, bestHz = std::stoi(line.substr(5));
    }
    EXPECT_EQ(bestHz, 1000);
}

// Told the format, standard input is raw even when it starts like a sound file: its header is
// taken for samples.
TEST_F(ToolTest, GivenFormatSkipsTheLook) {
    const std::string path = file("tone.wav");
    writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5, 1000, 0.2);
    const Outcome decoded = runTool({"-"}, readFile(path));
    const Outcome raw = runTool({"--rate", "16000", "-"}, readFile(path));
    ASSERT_EQ(decoded.status, 0);
    ASSERT_EQ(raw.status, 0);
    EXPECT_NE(raw.out, decoded.out);
    // The same bytes by name, told raw, give the same rows.
    EXPECT_EQ(runTool({"--encoding", "s16le", path}).out, raw.out);
}

} // namespace
