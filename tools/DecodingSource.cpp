// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/DecodingSource.h"

#include "tools/InputError.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace kvel {

namespace {

// Turns whatever readFrames delivers into 16-bit samples that readSome hands out. When setUp was
// told the input is direct, readSome only forwards to readDirect. Otherwise produce refills
// m_pending whenever it runs empty: readMono mixes a chunk down, soxr changes the rate if needed,
// and toSample rounds and clips. setUp must run before the first readSome, since it sizes the
// buffers and creates the resampler.
constexpr std::size_t kChunkFrames = 8192; // frames decoded at a time

// Clips before the cast, since converting an out-of-range double to an integer is undefined: full
// scale 1.0 arrives as 32768 and becomes 32767. NaN fails both range tests, so it is taken out
// first.
std::int16_t toSample(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::nearbyint(x);
    if (r < -32768.0) return -32768;
    if (r > 32767.0) return 32767;
    return static_cast<std::int16_t>(r);
}

} // namespace

void DecodingSource::SoxrDelete::operator()(soxr* r) const {
    soxr_delete(r);
}

DecodingSource::DecodingSource() = default;
DecodingSource::~DecodingSource() = default;

std::size_t DecodingSource::readSome(std::int16_t* dst, std::size_t max) {
    if (m_direct) return readDirect(dst, max);
    // A loop, because the resampler can take in samples and give none back yet; returning 0 then
    // would look like the end.
    while (m_pendingPos == m_pendingEnd) {
        if (m_finished) return 0;
        produce();
    }
    const std::size_t n = std::min(max, m_pendingEnd - m_pendingPos);
    std::copy_n(m_pending.data() + m_pendingPos, n, dst);
    m_pendingPos += n;
    return n;
}

void DecodingSource::setUp(int rate, int channels, bool direct, const std::string& what) {
    m_channels = static_cast<std::size_t>(channels);
    m_direct = direct;
    if (direct) return;

    // One line that says what the input is and what is done to it.
    std::string note = "note: " + m_name + " is " + what + "; analysed";
    if (channels > 1) note += " mixed to mono,";
    if (rate != kSampleRate) note += " resampled to " + std::to_string(kSampleRate) + " Hz,";
    note += " rounded and clipped to 16 bits";
    m_notes.push_back(note);

    m_interleaved.resize(kChunkFrames * m_channels);
    m_mono.resize(kChunkFrames);
    if (rate != kSampleRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        // One channel, as mixing comes before resampling.
        m_resampler.reset(soxr_create(rate, kSampleRate, 1, &error, &io, &quality, &runtime));
        if (!m_resampler)
            throw InputError("cannot resample " + m_name + ": " +
                             std::string(error ? error : "unknown error"));
        m_resampled.resize(kChunkFrames);
    }
    // Holds either a mono chunk or one round of resampler output, both at most kChunkFrames long.
    m_pending.resize(kChunkFrames);
}

// Reads a chunk as mono samples scaled to 16-bit values. False at the end.
bool DecodingSource::readMono() {
    const std::size_t frames = readFrames(m_interleaved.data(), kChunkFrames);
    if (frames == 0) return false;
    // Normalised doubles: a 16-bit value s arrives as s / 32768 exactly.
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (std::size_t c = 0; c < m_channels; ++c)
            sum += m_interleaved[i * m_channels + c];
        // For two channels at 0.5 and 0, the mean 0.25 gives 8192.
        m_mono[i] = sum / static_cast<double>(m_channels) * 32768.0;
    }
    m_monoPos = 0;
    m_monoEnd = frames;
    return true;
}

// Refills the pending 16000 Hz samples, which are all used up; sets m_finished at the end.
void DecodingSource::produce() {
    m_pendingPos = 0;
    m_pendingEnd = 0;
    if (!m_resampler) {
        if (!readMono()) {
            m_finished = true;
            return;
        }
        for (std::size_t i = 0; i < m_monoEnd; ++i)
            m_pending[i] = toSample(m_mono[i]);
        m_pendingEnd = m_monoEnd;
        return;
    }
    // Loads a chunk only once the last is used up, as soxr may consume just part of it.
    // m_inputEnded keeps readMono from being asked again while the resampler drains.
    if (m_monoPos == m_monoEnd && !m_inputEnded) m_inputEnded = !readMono();
    std::size_t outDone = 0;
    soxr_error_t error = nullptr;
    if (m_monoPos < m_monoEnd) {
        std::size_t inDone = 0;
        error = soxr_process(m_resampler.get(), m_mono.data() + m_monoPos, m_monoEnd - m_monoPos,
                             &inDone, m_resampled.data(), m_resampled.size(), &outDone);
        m_monoPos += inDone;
    } else {
        // End of input: what the resampler still holds.
        error = soxr_process(m_resampler.get(), nullptr, 0, nullptr, m_resampled.data(),
                             m_resampled.size(), &outDone);
        // Draining can take several calls; only one that gives nothing ends the output.
        if (!error && outDone == 0) m_finished = true;
    }
    if (error) throw InputError("cannot resample " + m_name + ": " + error);
    for (std::size_t i = 0; i < outDone; ++i)
        m_pending[i] = toSample(m_resampled[i]);
    m_pendingEnd = outDone;
}

} // namespace kvel
