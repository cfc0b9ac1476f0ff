// SPDX-License-Identifier: GPL-3.0-or-later
// Raw samples of a format the command line gives (or the default one). Bytes that do not
// complete a frame wait for the next read; at the end they are dropped with a note.
#pragma once

#include "tools/ByteInput.h"
#include "tools/DecodingSource.h"
#include "tools/RawFormat.h"

#include <memory>

namespace kvel {

class RawSource final : public DecodingSource {
  public:
    // `bytes`: the input's length when known, or -1.
    RawSource(std::unique_ptr<ByteInput> input, const RawFormat& format, std::int64_t bytes);

    bool isStream() const override { return m_input->isStream(); }
    std::int64_t expectedSamples() const override { return m_expected; }

  private:
    std::size_t readDirect(std::int16_t* dst, std::size_t max) override;
    std::size_t readFrames(double* interleaved, std::size_t frames) override;
    template <typename Take> std::size_t readWhole(std::size_t max, Take take);
    void noteEnd();

    std::unique_ptr<ByteInput> m_input;
    RawEncoding m_encoding;
    std::size_t m_frameBytes = 2;
    std::vector<unsigned char> m_bytes;
    std::size_t m_carry = 0;
    std::int64_t m_expected = -1;
};

} // namespace kvel
