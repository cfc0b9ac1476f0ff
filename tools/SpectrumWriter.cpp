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

void SpectrumWriter::writeRows(std::int64_t frame, const FrameSums& sums,
                               const FrameReadings& readings) {
    for (std::int32_t j = 0; j < sums.count; ++j) {
        m_out.integer(frame);
        m_out.character(',');
        writeTime(frame);
        m_out.character(',');
        m_out.integer(j * FreqStep);
        m_out.character(',');
        m_out.integer(sums.S[j]);
        m_out.character(',');
        m_out.integer(sums.C[j]);
        m_out.character(',');
        m_out.real(readings[j]);
        m_out.character('\n');
    }
}

void SpectrumWriter::frame(const FrameSums& sums) {
    RaisePeak(sums, PeakLevel);
    scaleReadings(sums, m_powerReading, m_readings);
    m_gridCount = sums.count;
    const std::int64_t index = m_frames++;
    switch (m_reduce) {
    case Reduce::None:
        writeRows(index, sums, m_readings);
        break;
    case Reduce::Mean:
        for (std::int32_t j = 0; j < sums.count; ++j)
            m_gathered[j] += m_readings[j];
        break;
    case Reduce::Max:
        for (std::int32_t j = 0; j < sums.count; ++j)
            m_gathered[j] = index == 0 ? m_readings[j] : std::max(m_gathered[j], m_readings[j]);
        break;
    }
}

void SpectrumWriter::frames(const FrameBatch& batch) {
    if (batch.count == 0) return;
    for (int f = 0; f < batch.count; ++f) {
        const double largest = static_cast<double>(batch.largest[f]); // exact
        if (largest > PeakLevel) PeakLevel = largest;
    }
    const std::int64_t first = m_frames;
    m_frames += batch.count;
    m_gridCount = batch.sums[0].count;
    if (m_reduce == Reduce::None) {
        for (int f = 0; f < batch.count; ++f)
            writeRows(first + f, batch.sums[f], batch.readings[f]);
        return;
    }
    // Frequency by frequency, each one's readings still taken in frame order.
    for (std::int32_t j = 0; j < m_gridCount; ++j) {
        long double gathered = m_gathered[j];
        int f = 0;
        if (first == 0 && m_reduce == Reduce::Max) gathered = batch.readings[f++][j];
        for (; f < batch.count; ++f) {
            const long double value = batch.readings[f][j];
            gathered = m_reduce == Reduce::Mean ? gathered + value : std::max(gathered, value);
        }
        m_gathered[j] = gathered;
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
