// SPDX-License-Identifier: GPL-3.0-or-later
// Where kvel-analyze gets its samples: a sound file, a sound file arriving on a pipe, or raw
// samples, each converted to 16000 Hz mono 16-bit when it is anything else.
#pragma once

#include "analysis/Format.h"
#include "tools/InputError.h"
#include "tools/RawFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvel {

class SampleSource {
  public:
    virtual ~SampleSource() = default;
    // Waits for samples and puts 1 to `max` of them into `dst`; 0 means the input has ended.
    // Throws InputError on a read error.
    virtual std::size_t readSome(std::int16_t* dst, std::size_t max) = 0;
    // True for a live stream, whose frames are written as soon as they are complete.
    virtual bool isStream() const = 0;
    // Samples at 16000 Hz the input is expected to give, or -1 when not known.
    virtual std::int64_t expectedSamples() const { return -1; }
    // The input as messages name it: the quoted path, or "standard input".
    const std::string& name() const { return m_name; }
    // Notes on what the input is and what is done to it, known once it is open ("note: ..."):
    // the conversion to 16000 Hz mono 16-bit, a file shorter than its header says.
    const std::vector<std::string>& notes() const { return m_notes; }
    // A note on how the input ended, once readSome has given 0: a file cut short or damaged, an
    // empty input, a stream cut mid-sample.
    const std::string& endNote() const { return m_endNote; }
    // The input was found cut short, damaged or empty: the end note says how. --strict tells.
    bool incomplete() const { return m_incomplete; }

  protected:
    std::string m_name;
    std::vector<std::string> m_notes;
    std::string m_endNote;
    bool m_incomplete = false;
};

// "-" is standard input, which then ends at its end or at SIGINT (Ctrl-C); anything else a sound
// file, or a pipe. Whatever libsndfile reads by name it reads the same from a pipe; bytes it
// cannot read are refused when they plainly are something else (text, a program, a picture, an
// archive); anything else on a pipe, or any input when `raw.given`, is raw samples of `raw`.
// Throws InputError.
std::unique_ptr<SampleSource> openSampleSource(const std::string& input, const RawFormat& raw = {});

} // namespace kvel
