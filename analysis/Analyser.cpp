// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/Analyser.h"

#include <algorithm>
#include <cassert>

namespace kvel {

// Turns blocks of 16-bit samples into spectra. process() gathers samples in m_frame across calls,
// and each full frame is windowed, correlated, scaled, merged into m_spectrum and turned into plot
// points. m_window and m_settings.step must change together, since one gives the frame length and
// the other the frequency grid.
Analyser::Analyser(const AnalysisSettings& settings)
    : m_settings(settings), m_window(&SplitWindow::ofStep(settings.step)) {}

void Analyser::setStep(std::int32_t step) {
    // ofStep throws on an unsupported step, so looking it up first leaves both members unchanged.
    m_window = &SplitWindow::ofStep(step);
    m_settings.step = step;
}

std::span<const long double> Analyser::windowWeights() const {
    return {m_window->weights(), static_cast<std::size_t>(m_window->length())};
}

BlockResult Analyser::process(std::span<const std::int16_t, kBlockSamples> block) {
    BlockResult result;
    result.countBefore = m_blockCount;
    ++m_blockCount;

    std::size_t pos = 0;
    bool computeNow = !m_settings.fillFramesFirst;
    for (;;) {
        if (!computeNow) {
            // A frame longer than the present length (after a step change) is computed at once.
            while (m_frameFill < frameLength()) {
                // The only way out: a partial frame stays in m_frame and m_frameFill for the next
                // block.
                if (pos == block.size()) return result;
                m_frame[m_frameFill++] = block[pos++];
            }
        }
        computeNow = false;
        // Only the fill count is cleared; the old samples stay and are overwritten one by one.
        m_frameFill = 0;
        assert(result.frameCount < kMostFramesPerBlock);
        computeFrameInProgress(result.frames[result.frameCount++]);
    }
}

void Analyser::computeFrameInProgress(FrameResult& result) {
    const std::int32_t step = frequencyStep();
    result.step = step;
    result.length = frameLength();
    computeFrame(m_frame.data(), result.sums, result.readings.data());
    result.framePeak = findPeak(result.sums, step);
    // Raised before readPeak below, so the read-out includes this frame.
    raisePeak(result.framePeak);
    for (std::int32_t j = 0; j < result.sums.count; ++j)
        m_spectrum[j * step] = result.readings[j];
    result.peak = readPeak(m_peak);

    if (m_settings.plotFromZero) m_plotFrequency = 0;
    result.pointCount = 0;
    // Ends at or past the top: from 0 in steps of 30, the last point is 3990 and m_plotFrequency
    // stops at 4020.
    while (m_plotFrequency < static_cast<std::uint32_t>(kSpectrumTopHz)) {
        result.points[result.pointCount++] = {static_cast<double>(m_plotFrequency),
                                              static_cast<double>(m_spectrum[m_plotFrequency])};
        m_plotFrequency += static_cast<std::uint32_t>(step);
    }
}

void Analyser::computeFrame(const std::int16_t* samples, FrameSums& sums,
                            long double* readings) const {
    const std::int32_t length = frameLength();
    // 32 bits, because a weight near 2 takes a sample of 32767 to about 65534.
    alignas(64) std::int32_t windowed[kFrameCapacity];
    if (m_settings.windowOn) {
        m_window->apply(samples, windowed);
    } else {
        std::copy(samples, samples + length, windowed);
    }
    correlateFrame(windowed, length, frequencyStep(), sums);
    scaleReadings(sums, length, m_settings.gain, m_settings.level, m_settings.powerReading,
                  readings);
}

void Analyser::raisePeak(const FramePeak& frame) {
    // A negative frame value leaves the peak alone, as it starts from 0.
    m_peak = std::max(m_peak, frame.value);
}

} // namespace kvel
