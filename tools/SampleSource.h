// Where kvel-analyze gets its samples: a sound file (converted to 16000 Hz mono 16-bit when it is
// anything else) or raw signed 16-bit little-endian mono samples on standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kvel {

inline constexpr int kAnalysisRate = 16000; // Hz, the only rate the analysis knows

// The input cannot be opened or read; what() names the input and the problem.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
    // What is done to the file's samples to make them 16000 Hz mono 16-bit; empty when they are
    // used sample for sample.
    const std::string& conversionNote() const { return m_note; }

  protected:
    std::string m_note;
};

// "-" is standard input, which then ends at its end or at SIGINT (Ctrl-C); anything else a sound
// file. Throws InputError.
std::unique_ptr<SampleSource> openSampleSource(const std::string& input);

} // namespace kvel
