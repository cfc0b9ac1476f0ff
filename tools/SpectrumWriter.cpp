#include "tools/SpectrumWriter.h"

#include "analysis/_2Gl.h"

#include <algorithm>

namespace kvel {

void applyAnalysisSettings(const AnalyzeSettings& settings) {
    FreqStep = settings.step;
    FrameLength = SampleRate / FreqStep;
    BuildWindow(FrameLength);
    SpectrumGain = settings.gain;
    LevelFactor = settings.level;
    PeakLevel = 0.0;
}

SpectrumWriter::SpectrumWriter(CsvOutput& out, const AnalyzeSettings& settings)
    : m_out(out), m_powerReading(settings.powerReading), m_reduce(settings.reduce) {}

void SpectrumWriter::header() {
    m_out.text(kCsvHeader);
}

void SpectrumWriter::writeTime(std::int64_t frame) {
    // The start in samples over 16000 is a decimal with at most seven fraction digits
    // (1 / 16000 = 0.0000625), written exactly.
    const std::int64_t start = frame * FrameLength;
    m_out.integer(start / SampleRate);
    std::int64_t fraction = (start % SampleRate) * 10000000 / SampleRate;
    if (fraction == 0) return;
    char digits[8] = "0000000";
    for (int i = 6; i >= 0; --i, fraction /= 10)
        digits[i] = static_cast<char>('0' + fraction % 10);
    int length = 7;
    while (digits[length - 1] == '0')
        --length;
    m_out.character('.');
    m_out.text(std::string_view(digits, static_cast<std::size_t>(length)));
}

void SpectrumWriter::frame(const FrameSums& sums) {
    RaisePeak(sums, PeakLevel);
    m_gridCount = sums.count;
    const std::int64_t index = m_frames++;
    for (std::int32_t j = 0; j < sums.count; ++j) {
        const long double value = ScaleReading(sums.S[j], sums.C[j], FrameLength, SpectrumGain,
                                               LevelFactor, m_powerReading);
        switch (m_reduce) {
        case Reduce::None:
            m_out.integer(index);
            m_out.character(',');
            writeTime(index);
            m_out.character(',');
            m_out.integer(j * FreqStep);
            m_out.character(',');
            m_out.integer(sums.S[j]);
            m_out.character(',');
            m_out.integer(sums.C[j]);
            m_out.character(',');
            m_out.real(value);
            m_out.character('\n');
            break;
        case Reduce::Mean:
            m_gathered[j] += value;
            break;
        case Reduce::Max:
            m_gathered[j] = index == 0 ? value : std::max(m_gathered[j], value);
            break;
        }
    }
}

void SpectrumWriter::finish() {
    if (m_reduce == Reduce::None || m_frames == 0) return;
    const std::string_view label = m_reduce == Reduce::Mean ? "mean,," : "max,,";
    for (std::int32_t j = 0; j < m_gridCount; ++j) {
        const long double value = m_reduce == Reduce::Mean
                                      ? m_gathered[j] / static_cast<long double>(m_frames)
                                      : m_gathered[j];
        m_out.text(label);
        m_out.integer(j * FreqStep);
        m_out.text(",,,");
        m_out.real(value);
        m_out.character('\n');
    }
}

} // namespace kvel
