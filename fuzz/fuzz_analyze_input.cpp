// SPDX-License-Identifier: GPL-3.0-or-later
// kvel-analyze's input reading on arbitrary bytes, as a sound file and as a raw stream: either a
// clear InputError or samples; a raw stream's samples are exactly its little-endian byte pairs, and
// the first frame read correlates the same on the fast path as on the literal loop.
#include "analysis/Spectrum.h"
#include "tools/SampleSource.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 60000; // bytes: fits a pipe without a reader

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::vector<std::int16_t> readAll(kvel::SampleSource& source) {
    std::vector<std::int16_t> samples;
    std::int16_t chunk[4096];
    for (;;) {
        const std::size_t got = source.readSome(chunk, 4096);
        if (got > 4096) fail("readSome gave more than asked");
        if (got == 0) return samples;
        samples.insert(samples.end(), chunk, chunk + got);
        if (samples.size() > 64 * 1024 * 1024) fail("a small file gave an endless input");
    }
}

void checkFirstFrame(const std::vector<std::int16_t>& samples) {
    if (samples.size() < 400) return;
    static std::int32_t frame[400];
    for (int i = 0; i < 400; ++i)
        frame[i] = samples[i] * 2; // as windowed: up to 17 bits
    static kvel::FrameSums fast, literal;
    kvel::correlateFrame(frame, 400, 40, fast);
    kvel::correlateFrameLiteral(frame, 400, 40, literal);
    for (int j = 0; j < literal.count; ++j) {
        if (fast.sine[j] != literal.sine[j] || fast.cosine[j] != literal.cosine[j])
            fail("fast path differs");
    }
}

void asFile(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("kvel-fuzz", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) fail("memfd");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        auto source = kvel::openSampleSource(path);
        if (source->isStream()) fail("a file taken for a stream");
        checkFirstFrame(readAll(*source));
    } catch (const kvel::InputError& e) {
        if (std::strlen(e.what()) == 0) fail("an error without text");
    }
    close(fd);
}

// The bytes on standard input: raw when told so, whose samples are then exactly the bytes'
// little-endian pairs; or looked at first, when they may be a sound file and decoded or refused.
void asStream(const std::uint8_t* data, std::size_t size, bool toldRaw) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) fail("pipe");
    if (write(pipeFds[1], data, size) != static_cast<ssize_t>(size)) fail("pipe write");
    close(pipeFds[1]);
    const int savedStdin = dup(0);
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    kvel::RawFormat raw;
    raw.given = toldRaw;
    try {
        auto source = kvel::openSampleSource("-", raw);
        if (!source->isStream()) fail("standard input not taken for a stream");
        const std::vector<std::int16_t> samples = readAll(*source);
        if (toldRaw) {
            if (samples.size() != size / 2) fail("a stream lost or invented samples");
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto expected = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
                if (samples[i] != expected) fail("a stream sample differs from its bytes");
            }
        }
        checkFirstFrame(samples);
    } catch (const kvel::InputError& e) {
        if (toldRaw) fail("raw samples refused");
        if (std::strlen(e.what()) == 0) fail("an error without text");
    }
    dup2(savedStdin, 0);
    close(savedStdin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    asFile(data, size);
    asStream(data, size, true);
    asStream(data, size, false);
    return 0;
}
