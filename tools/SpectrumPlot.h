// The spectra of kvel-analyze drawn into a picture with QCustomPlot: a spectrogram of the frames,
// or the reduced spectrum as a line. Qt is started only when the picture is saved, so the CSV
// road never touches it.
#pragma once

#include "tools/SpectrumWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvel {

// How the picture shows its values.
struct PlotLook {
    std::string valueLabel; // the values' name and unit, for the colour scale or the value axis
    bool decibels = true;   // values are dB: the scale spans `range` below the loudest
    double range = 90.0;    // dB
    int width = 1600;       // pixels
    int height = 900;       // pixels
};

class SpectrumPlot final : public SpectrumPicture {
  public:
    // `step` in Hz, `frameLength` in samples.
    SpectrumPlot(std::int32_t step, std::int32_t frameLength, PlotLook look);

    void frame(std::span<const double> values) override;
    void spectrum(std::span<const double> values) override;

    // Draws what was given into `path` (.png, .svg or .pdf) under `title`. Throws OutputError.
    void save(const std::string& path, const std::string& title) const;

  private:
    // Spectrogram rows kept; a longer input shares rows, each the most of its frames. More rows
    // than any picture has pixels, so a row straddles at most two pixel rows.
    static constexpr std::size_t kMostRows = 4096;

    void halveRows();
    // The spectrogram as `width` x `height` cells, each the largest value of the rows and grid
    // frequencies it covers: the time axis from 0 to `frames` frames, frequency 0 to 4000 Hz.
    std::vector<double> pixelCells(int width, int height) const;

    std::int32_t m_step;
    std::int32_t m_frameLength;
    PlotLook m_look;
    std::size_t m_columns = 0;
    std::vector<double> m_cells; // rows of m_columns values, each the most of its frames
    std::int64_t m_framesPerRow = 1;
    std::int64_t m_framesInLastRow = 0;
    std::int64_t m_frames = 0;
    std::vector<double> m_spectrum; // the reduced spectrum, when there is one
};

} // namespace kvel
