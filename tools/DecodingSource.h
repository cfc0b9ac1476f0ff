// SPDX-License-Identifier: GPL-3.0-or-later
// Interleaved frames of any rate and channel count in, 16000 Hz mono 16-bit out: mixed, resampled
// (libsoxr) and rounded the same way for every kind of input. Frames already in that form skip
// the conversion (readDirect). Buffers are sized once when the input is opened.
#pragma once

#include "tools/SampleSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct soxr;

namespace kvel {

class DecodingSource : public SampleSource {
  public:
    DecodingSource();
    ~DecodingSource() override;
    std::size_t readSome(std::int16_t* dst, std::size_t max) final;

  protected:
    // `what` says what the input is, for the note: "44100 Hz, 2 channels, Signed 16 bit PCM".
    void setUp(int rate, int channels, bool direct, const std::string& what);

    // 16000 Hz mono 16-bit samples as they are: 1 to `max` of them, 0 at the end.
    virtual std::size_t readDirect(std::int16_t* dst, std::size_t max) = 0;
    // Up to `frames` interleaved frames, each value normalised to -1..1; 0 at the end.
    virtual std::size_t readFrames(double* interleaved, std::size_t frames) = 0;

  private:
    struct SoxrDelete {
        void operator()(soxr* r) const;
    };

    bool readMono();
    void produce();

    std::size_t m_channels = 1;
    bool m_direct = false;
    std::unique_ptr<soxr, SoxrDelete> m_resampler;
    std::vector<double> m_interleaved;
    std::vector<double> m_mono;
    std::vector<double> m_resampled;
    std::vector<std::int16_t> m_pending;
    std::size_t m_monoPos = 0;
    std::size_t m_monoEnd = 0;
    bool m_inputEnded = false;
    std::size_t m_pendingPos = 0;
    std::size_t m_pendingEnd = 0;
    bool m_finished = false;
};

} // namespace kvel
