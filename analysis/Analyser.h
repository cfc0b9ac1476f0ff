// SPDX-License-Identifier: GPL-3.0-or-later
// The one analyser of the window and of kvel-analyze. It owns the settings a user can change,
// the frame being assembled, the readings by frequency, the peak and the block counter; the
// tables and windows it reads are immutable and shared. process() cuts a block into frames and
// returns what each completed frame gives: sums, readings, the peak's read-outs, the points to
// plot.
#pragma once

#include "analysis/FastCorrelation.h"
#include "analysis/Spectrum.h"
#include "analysis/Tables.h"

#include <array>
#include <cstdint>
#include <span>

namespace kvel {

struct AnalysisSettings {
    std::int32_t step = kStartStep; // Hz: 10, 20, 30 or 40
    bool windowOn = true;           // the raised-cosine window is applied
    bool powerReading = false;      // power instead of amplitude
    double gain = 50.0;             // 1..100
    double level = 1.0;             // decade factor: 1, 10, 100, 1000 or 10000
    // Off, each block first yields a spectrum of whatever the frame buffer holds, and its own
    // frames then start at its first sample.
    bool fillFramesFirst = true;
    // Off, a spectrum plot goes on from where the last one stopped instead of from 0 Hz.
    bool plotFromZero = true;
};

struct SpectrumPoint {
    double x; // Hz
    double y; // reading
};

// One computed frame. Only the first sums.count readings and pointCount points are in use.
struct FrameResult {
    std::int32_t step;   // Hz
    std::int32_t length; // samples
    FrameSums sums;
    std::array<long double, kGridCapacity> readings; // readings[j]: j * step Hz
    FramePeak framePeak;                             // this frame's own
    PeakReadout peak;                                // the peak level since reset, after it
    std::int32_t pointCount;
    std::array<SpectrumPoint, kGridCapacity> points;

    std::span<const SpectrumPoint> plot() const {
        return {points.data(), static_cast<std::size_t>(pointCount)};
    }
};

// At most one frame of what the buffer held, then four frames of 400 samples.
inline constexpr int kMostFramesPerBlock = 5;

struct BlockResult {
    std::int32_t countBefore; // blocks processed before this one
    int frameCount = 0;
    std::array<FrameResult, kMostFramesPerBlock> frames;

    std::span<const FrameResult> completed() const {
        return {frames.data(), static_cast<std::size_t>(frameCount)};
    }
};

class Analyser {
  public:
    explicit Analyser(const AnalysisSettings& settings = {});

    const AnalysisSettings& settings() const { return m_settings; }
    // A new step changes the frame length and the window at once; the frame in progress stays.
    void setStep(std::int32_t step);
    void setWindowOn(bool on) { m_settings.windowOn = on; }
    void setPowerReading(bool on) { m_settings.powerReading = on; }
    void setGain(double gain) { m_settings.gain = gain; }
    void setLevel(double level) { m_settings.level = level; }
    void setFillFramesFirst(bool on) { m_settings.fillFramesFirst = on; }
    void setPlotFromZero(bool on) { m_settings.plotFromZero = on; }
    // The read-outs keep showing the old peak until the next frame.
    void resetPeak() { m_peak = 0.0; }

    std::int32_t frequencyStep() const { return m_settings.step; }
    std::int32_t frameLength() const { return m_window->length(); }
    double peakLevel() const { return m_peak; }
    std::int32_t blockCount() const { return m_blockCount; }
    std::int32_t frameFill() const { return m_frameFill; }
    std::uint32_t plotFrequency() const { return m_plotFrequency; }
    // The window's weights for the present frame length.
    std::span<const long double> windowWeights() const;
    std::span<const std::int16_t> frameBuffer() const { return m_frame; }
    // The latest reading at a frequency; entries off the present grid keep older ones.
    long double spectrumAt(std::int32_t hz) const { return m_spectrum[hz]; }

    // Counts the block, fills frames from it and computes every frame it completes.
    BlockResult process(std::span<const std::int16_t, kBlockSamples> block);

    // One frame of frameLength() samples: windowed, correlated and scaled with the present
    // settings. Changes nothing, so workers may share one analyser.
    void computeFrame(const std::int16_t* samples, FrameSums& sums, long double* readings) const;
    // Raises the peak level to a frame's peak, as process() does.
    void raisePeak(const FramePeak& frame);

  private:
    void computeFrameInProgress(FrameResult& result);

    AnalysisSettings m_settings;
    const SplitWindow* m_window;
    std::array<std::int16_t, kFrameCapacity> m_frame{};
    std::array<long double, kSpectrumCapacity> m_spectrum{};
    std::int32_t m_frameFill = 0;
    std::uint32_t m_plotFrequency = 1; // Hz, the next spectrum point to plot
    std::int32_t m_blockCount = 0;
    double m_peak = 0.0; // the largest signed correlation sum since start or reset
};

} // namespace kvel
