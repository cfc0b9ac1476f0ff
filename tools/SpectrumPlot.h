// SPDX-License-Identifier: GPL-3.0-or-later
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

    // Draws what was given into `path` (.png, .svg or .pdf, in any case) under `title`: written
    // beside it and renamed into place, so a picture already there stays whole until the new one
    // is. Throws OutputError with the reason.
    void save(const std::string& path, const std::string& title) const;

    // Pixel row `y` of a spectrogram drawn `width` x `height`: each pixel the largest value of
    // every frame and grid frequency whose span overlaps its own, time from 0 to the end of the
    // last frame down the rows, frequency 0 to 4000 Hz across; -infinity where none does.
    void pixelRow(int y, int width, int height, std::vector<double>& out) const;

  private:
    // Units of frames kept: a longer input has units of 2, 4, 8 ... frames, each the most of its
    // frames. Over twice the rows of any picture, so a unit is under half a pixel row; up to here
    // every frame is a unit of its own and lands exactly in the rows it overlaps.
    static constexpr std::size_t kMostUnits = 16384;

    void halveUnits();

    std::int32_t m_step;
    std::int32_t m_frameLength;
    PlotLook m_look;
    std::size_t m_columns = 0;
    std::vector<float> m_units; // rows of m_columns values, each the most of its frames
    std::int64_t m_framesPerUnit = 1;
    std::int64_t m_framesInLastUnit = 0;
    std::int64_t m_frames = 0;
    std::vector<double> m_spectrum; // the reduced spectrum, when there is one
};

} // namespace kvel
