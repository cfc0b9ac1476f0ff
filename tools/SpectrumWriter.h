// Turns each frame's sums into readings, in frame order, and writes them as CSV rows: one row per
// frame and grid frequency, or at the end one reduced spectrum (mean or peak hold).
#pragma once

#include "analysis/Analyser.h"
#include "tools/AnalyzeOptions.h"
#include "tools/CsvOutput.h"
#include "tools/FrameWorkers.h"

#include <array>
#include <cstdint>

namespace kvel {

inline constexpr const char* kCsvHeader = "frame,time_s,freq_hz,sin_sum,cos_sum,value\n";

// The analyser's settings for the command line's.
AnalysisSettings analysisSettings(const AnalyzeSettings& settings);

class SpectrumWriter {
  public:
    SpectrumWriter(CsvOutput& out, Analyser& analyser, Reduce reduce);

    void header();
    // Raises the analyser's peak by the largest sums of the batch's frames, which the workers
    // have computed with their readings, and writes or gathers the readings in frame order.
    void frames(const FrameBatch& batch);
    // Writes the reduced spectrum, if one was asked for.
    void finish();
    std::int64_t frames() const { return m_frames; }

  private:
    void writeTime(std::int64_t frame);
    void writeRow(std::int64_t frame, std::int32_t j, const FrameSums& sums, long double value);
    template <typename Combine> void gather(const FrameBatch& batch, Combine combine);

    CsvOutput& m_out;
    Analyser& m_analyser;
    Reduce m_reduce;
    std::int64_t m_frames = 0;
    std::int32_t m_gridCount = 0;
    std::array<long double, kGridCapacity> m_gathered{};
};

} // namespace kvel
