// The spectra of kvel-analyze drawn into a picture with QCustomPlot: a spectrogram of the frames,
// or the reduced spectrum as a line. Qt is started only when the picture is saved, so the CSV
// road never touches it.
#pragma once

#include "tools/SpectrumWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvel {

class SpectrumPlot final : public SpectrumPicture {
  public:
    // `step` in Hz, `frameLength` in samples; `valueName` labels the values ("reading", "dB").
    SpectrumPlot(std::int32_t step, std::int32_t frameLength, std::string valueName, bool decibels);

    void frame(std::span<const double> values) override;
    void spectrum(std::span<const double> values) override;

    // Draws what was given into `path` (.png, .svg or .pdf). Throws OutputError.
    void save(const std::string& path) const;

    static constexpr int kWidth = 1600; // pixels
    static constexpr int kHeight = 900; // pixels

  private:
    static constexpr int kMostRows = 2048; // spectrogram rows; longer inputs share rows

    void halveRows();

    std::int32_t m_step;
    std::int32_t m_frameLength;
    std::string m_valueName;
    bool m_decibels;
    std::size_t m_columns = 0;
    std::vector<double> m_cells; // rows of m_columns values, each the most of its frames
    std::int64_t m_framesPerRow = 1;
    std::int64_t m_framesInLastRow = 0;
    std::int64_t m_frames = 0;
    std::vector<double> m_spectrum; // the reduced spectrum, when there is one
};

} // namespace kvel
