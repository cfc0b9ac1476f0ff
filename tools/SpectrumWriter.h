// SPDX-License-Identifier: GPL-3.0-or-later
// Turns each frame's sums into readings, in frame order, and writes them as CSV rows: one row per
// frame and grid frequency, or at the end one reduced spectrum (mean or peak hold).
#pragma once

#include "analysis/Analyser.h"
#include "tools/AnalyzeOptions.h"
#include "tools/CsvOutput.h"
#include "tools/FrameWorkers.h"

#include <array>
#include <cstdint>
#include <span>

namespace kvel {

inline constexpr const char* kCsvHeader = "frame,time_s,freq_hz,sin_sum,cos_sum,value\n";

// The analyser's settings for the command line's.
AnalysisSettings analysisSettings(const AnalyzeSettings& settings);

// The reading a sine of amplitude 32767 gives at its own frequency, the grid frequency nearest
// 1000 Hz, with the analyser's present settings: 0 dB for --db.
long double fullScaleReading(const Analyser& analyser);

// Where the spectra go instead of CSV rows: a picture. Values are as the CSV would show them.
class SpectrumPicture {
  public:
    virtual ~SpectrumPicture() = default;
    // One frame's values, index j for the grid frequency j * step.
    virtual void frame(std::span<const double> values) = 0;
    // The reduced spectrum, at the end.
    virtual void spectrum(std::span<const double> values) = 0;
};

class SpectrumWriter {
  public:
    // With `decibels`, values are written in dB relative to fullScaleReading. With a picture,
    // the spectra go to it and no CSV is written.
    SpectrumWriter(CsvOutput& out, Analyser& analyser, Reduce reduce, bool decibels = false,
                   SpectrumPicture* picture = nullptr);

    void header();
    // Raises the analyser's peak level by the peaks of the batch's frames, which the workers
    // have computed with their readings, and writes or gathers the readings in frame order.
    void frames(const FrameBatch& batch);
    // Writes the reduced spectrum, if one was asked for.
    void finish();
    std::int64_t frames() const { return m_frames; }

  private:
    long double shown(long double reading) const;
    void pictureFrames(const FrameBatch& batch);
    void writeTime(std::int64_t frame);
    void writeRow(std::int64_t frame, std::int32_t j, const FrameSums& sums, long double value);
    template <typename Combine> void gather(const FrameBatch& batch, Combine combine);

    CsvOutput& m_out;
    Analyser& m_analyser;
    Reduce m_reduce;
    std::int64_t m_frames = 0;
    std::int32_t m_gridCount = 0;
    std::array<long double, kGridCapacity> m_gathered{};
    long double m_dbReference = 0; // 0: readings as they are
    long double m_dbFactor = 20;   // 10 for power readings, 20 for amplitudes
    SpectrumPicture* m_picture;
    std::array<double, kGridCapacity> m_values{}; // one spectrum for the picture
};

} // namespace kvel
