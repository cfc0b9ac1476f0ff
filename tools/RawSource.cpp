// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/RawSource.h"

#include "tools/InputText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kvel {

namespace {

// Turns raw bytes into samples frame by frame, a frame being one sample of each channel. The
// constructor fixes the frame size and works out whether the samples can be passed on unconverted;
// readDirect and readFrames both pull through readWhole and differ in how they unpack a frame.
// Bytes of an unfinished frame stay at the front of m_bytes between calls, counted by m_carry.
// When the input gives nothing more, noteEnd reports what is left there.
constexpr std::size_t kRawBytes = 8192; // bytes read from a raw input at a time

// One raw sample as a value normalised to -1..1.
double rawValue(const unsigned char* p, const RawEncoding& e) {
    std::uint32_t bits = 0;
    // Puts the most significant byte highest whatever the order in the input: s24le bytes 00 00 80
    // give 0x800000.
    for (int b = 0; b < e.bytes; ++b)
        bits |= static_cast<std::uint32_t>(p[e.bigEndian ? b : e.bytes - 1 - b])
                << (8 * (e.bytes - 1 - b));
    switch (e.kind) {
    case SampleKind::Unsigned:
        return (static_cast<double>(bits) - 128.0) / 128.0;
    case SampleKind::Float: {
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case SampleKind::Signed:
        break;
    }
    // This moves the sample's sign bit to bit 31: 0x800000 of 24 bits shifts by 8 to 0x80000000,
    // which comes out as -1.0.
    const int shift = 32 - 8 * e.bytes; // to the top of 32 bits, sign and all
    const auto value = static_cast<std::int32_t>(bits << shift);
    return static_cast<double>(value) / 2147483648.0;
}

} // namespace

RawSource::RawSource(std::unique_ptr<ByteInput> input, const RawFormat& format, std::int64_t bytes)
    : m_input(std::move(input)), m_encoding(*format.encoding) {
    m_name = m_input->name();
    m_frameBytes = static_cast<std::size_t>(m_encoding.bytes * format.channels);
    // Whole frames, and at least one even when a frame is larger than kRawBytes; 6-byte frames
    // give 1366 of them, 8196 bytes.
    m_bytes.resize((kRawBytes / m_frameBytes + 1) * m_frameBytes);
    const bool direct = format.rate == kSampleRate && format.channels == 1 &&
                        std::string_view(m_encoding.name) == "s16le";
    if (bytes >= 0) {
        const auto frames = bytes / static_cast<std::int64_t>(m_frameBytes);
        // Multiplied before dividing so that the fraction is not lost early: 44100 frames at 44100
        // Hz give 16000.
        m_expected = frames * kSampleRate / format.rate;
    }
    setUp(format.rate, format.channels, direct,
          "raw " + std::string(m_encoding.name) + " at " + std::to_string(format.rate) + " Hz, " +
              plural(format.channels, "channel", "channels"));
}

std::size_t RawSource::readDirect(std::int16_t* dst, std::size_t max) {
    return readWhole(max, [dst](std::size_t i, const unsigned char* p) {
        dst[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    });
}

std::size_t RawSource::readFrames(double* interleaved, std::size_t frames) {
    const std::size_t channels = m_frameBytes / static_cast<std::size_t>(m_encoding.bytes);
    return readWhole(frames, [&](std::size_t i, const unsigned char* p) {
        for (std::size_t c = 0; c < channels; ++c)
            interleaved[i * channels + c] = rawValue(p + c * m_encoding.bytes, m_encoding);
    });
}

// Reads until at least one whole frame is there and hands up to `max` frames to `take`.
template <typename Take> std::size_t RawSource::readWhole(std::size_t max, Take take) {
    // Caps the read at what the caller's buffer can take. `max` must be at least 1, so that the
    // room exceeds the carry, which is less than a frame.
    const std::size_t room = std::min(m_bytes.size(), max * m_frameBytes);
    for (;;) {
        const std::size_t got = m_input->readSome(m_bytes.data() + m_carry, room - m_carry);
        if (got == 0) {
            noteEnd();
            return 0;
        }
        const std::size_t bytes = m_carry + got;
        const std::size_t frames = bytes / m_frameBytes;
        for (std::size_t i = 0; i < frames; ++i)
            take(i, m_bytes.data() + i * m_frameBytes);
        m_carry = bytes % m_frameBytes;
        std::copy_n(m_bytes.data() + frames * m_frameBytes, m_carry, m_bytes.data());
        // Returning 0 would mean the end, so a read that completes no frame is followed by
        // another.
        if (frames > 0) return frames;
    }
}

void RawSource::noteEnd() {
    // Reads after the end come here again; the first note stands.
    if (m_carry == 0 || !m_endNote.empty()) return;
    m_incomplete = true;
    const auto sampleBytes = static_cast<std::size_t>(m_encoding.bytes);
    const std::string at = " at byte " + std::to_string(m_input->position()) + ": its last ";
    const auto carry = static_cast<std::int64_t>(m_carry);
    // For 16-bit stereo, 3 bytes left over end mid-sample, while 2 are one whole sample of an
    // unfinished frame.
    if (m_carry % sampleBytes != 0) {
        m_endNote = "note: " + m_name + " ends mid-sample" + at + plural(carry, "byte", "bytes") +
                    ", not a whole " + m_encoding.name + " sample, " + (carry == 1 ? "is" : "are") +
                    " dropped";
    } else {
        const auto samples = carry / static_cast<std::int64_t>(sampleBytes);
        m_endNote = "note: " + m_name + " ends mid-frame" + at +
                    plural(samples, "sample", "samples") + ", not a whole frame of " +
                    std::to_string(m_frameBytes / sampleBytes) + " channels, " +
                    (samples == 1 ? "is" : "are") + " dropped";
    }
}

} // namespace kvel
