// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/SpectrumWriter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kvel {

// Turns batches of computed frames into CSV rows or into values for a picture, and sets up the
// analyser settings and the 0 dB reference those values rest on. Batches must arrive in input
// order through frames(), because frame numbers and start times come from a running count of
// frames. Without a reduction each reading goes out at once; with one, gather() keeps a raw
// running sum or maximum per grid frequency, and finish(), called once after the last batch,
// converts and emits it.
AnalysisSettings analysisSettings(const AnalyzeSettings& settings) {
    AnalysisSettings analysis;
    analysis.step = settings.step;
    analysis.windowOn = settings.windowOn;
    analysis.powerReading = settings.powerReading;
    analysis.gain = settings.gain;
    analysis.level = settings.level;
    return analysis;
}

// Synthesises one frame of the sine and runs it through the analyser itself, so window, gain and
// level act on the reference as they do on the input. The index is rounded to the nearest grid
// frequency: a step of 30 gives (1000 + 15) / 30 = 33, so 990 Hz.
long double fullScaleReading(const Analyser& analyser) {
    const std::int32_t step = analyser.frequencyStep();
    const std::int32_t j = (1000 + step / 2) / step;
    const std::int32_t length = analyser.frameLength();
    std::vector<std::int16_t> sine(static_cast<std::size_t>(length));
    for (std::int32_t n = 0; n < length; ++n)
        sine[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(
            std::nearbyint(32767.0 * std::sin(2 * std::numbers::pi * j * step * n / kSampleRate)));
    FrameSums sums;
    std::vector<long double> readings(kGridCapacity);
    analyser.computeFrame(sine.data(), sums, readings.data());
    return readings[static_cast<std::size_t>(j)];
}

SpectrumWriter::SpectrumWriter(CsvOutput& out, Analyser& analyser, Reduce reduce, bool decibels,
                               SpectrumPicture* picture)
    : m_out(out), m_analyser(analyser), m_reduce(reduce), m_picture(picture) {
    // The reference stays 0 here, which is what makes shown() pass readings through unchanged.
    if (!decibels) return;
    // Measured once, so the analyser's settings must not change afterwards or the dB values would
    // refer to the old ones.
    m_dbReference = fullScaleReading(analyser);
    m_dbFactor = analyser.settings().powerReading ? 10 : 20;
}

// An amplitude reading a tenth of the reference gives 20 * log10(0.1) = -20 dB; a reading of 0
// gives -infinity.
long double SpectrumWriter::shown(long double reading) const {
    if (m_dbReference == 0) return reading;
    return m_dbFactor * std::log10(reading / m_dbReference);
}

void SpectrumWriter::header() {
    if (!m_picture) m_out.text(kCsvHeader);
}

void SpectrumWriter::writeTime(std::int64_t frame) {
    // The start in samples over 16000 is a decimal with at most seven fraction digits
    // (1 / 16000 = 0.0000625), written exactly.
    const std::int64_t start = frame * m_analyser.frameLength();
    m_out.integer(start / kSampleRate);
    // Multiplying before dividing keeps this exact: sample 16001 leaves 1 * 10000000 / 16000 =
    // 625.
    std::int64_t fraction = (start % kSampleRate) * 10000000 / kSampleRate;
    if (fraction == 0) return;
    char digits[8] = "0000000";
    // Filled from the right so that leading zeros stay: 625 becomes 0000625, and the time reads
    // 1.0000625.
    for (int i = 6; i >= 0; --i, fraction /= 10)
        digits[i] = static_cast<char>('0' + fraction % 10);
    int length = 7;
    // Stops at the latest at the first digit, since a zero fraction has already returned.
    while (digits[length - 1] == '0')
        --length;
    m_out.character('.');
    m_out.text(std::string_view(digits, static_cast<std::size_t>(length)));
}

void SpectrumWriter::writeRow(std::int64_t frame, std::int32_t j, const FrameSums& sums,
                              long double value) {
    m_out.integer(frame);
    m_out.character(',');
    writeTime(frame);
    m_out.character(',');
    m_out.integer(j * m_analyser.frequencyStep());
    m_out.character(',');
    m_out.integer(sums.sine[j]);
    m_out.character(',');
    m_out.integer(sums.cosine[j]);
    m_out.character(',');
    // Callers pass the raw reading; the dB conversion happens only here, and the two sums stay
    // unscaled.
    m_out.real(shown(value));
    m_out.character('\n');
}

void SpectrumWriter::frames(const FrameBatch& batch) {
    // An input that ends on a batch boundary yields an empty batch, whose sums must not set the
    // grid count.
    if (batch.count == 0) return;
    for (int f = 0; f < batch.count; ++f)
        m_analyser.raisePeak(batch.peaks[f]);
    const std::int64_t first = m_frames;
    // Advanced before gather(), which recognises the first batch by this total equalling the
    // batch's count.
    m_frames += batch.count;
    m_gridCount = batch.sums[0].count;
    switch (m_reduce) {
    case Reduce::None:
        if (m_picture) {
            pictureFrames(batch);
            break;
        }
        for (int f = 0; f < batch.count; ++f) {
            for (std::int32_t j = 0; j < m_gridCount; ++j)
                writeRow(first + f, j, batch.sums[f], batch.reading(j, f));
        }
        break;
    case Reduce::Mean:
        gather(batch, [](long double sum, long double value) { return sum + value; });
        break;
    case Reduce::Max:
        gather(batch, [](long double most, long double value) { return std::max(most, value); });
        break;
    }
}

// Each frequency's readings in frame order, four frequencies side by side so that their sums do
// not wait on one another.
template <typename Combine> void SpectrumWriter::gather(const FrameBatch& batch, Combine combine) {
    const bool start = m_frames == batch.count; // the batch holds the first frames
    std::int32_t j = 0;
    for (; j + 4 <= m_gridCount; j += 4) {
        long double a = m_gathered[j], b = m_gathered[j + 1], c = m_gathered[j + 2],
                    d = m_gathered[j + 3];
        int f = 0;
        // A maximum must start from a real reading, as the initial zeros would hide a result below
        // 0. A sum can start from them.
        if (start && m_reduce == Reduce::Max) {
            a = batch.reading(j, 0), b = batch.reading(j + 1, 0), c = batch.reading(j + 2, 0),
            d = batch.reading(j + 3, 0);
            f = 1;
        }
        for (; f < batch.count; ++f) {
            a = combine(a, batch.reading(j, f));
            b = combine(b, batch.reading(j + 1, f));
            c = combine(c, batch.reading(j + 2, f));
            d = combine(d, batch.reading(j + 3, f));
        }
        m_gathered[j] = a, m_gathered[j + 1] = b, m_gathered[j + 2] = c, m_gathered[j + 3] = d;
    }
    // The frequencies left over when the grid is no multiple of four: with 10, indices 8 and 9.
    for (; j < m_gridCount; ++j) {
        long double a = m_gathered[j];
        int f = 0;
        if (start && m_reduce == Reduce::Max) a = batch.reading(j, f++);
        for (; f < batch.count; ++f)
            a = combine(a, batch.reading(j, f));
        m_gathered[j] = a;
    }
}

void SpectrumWriter::pictureFrames(const FrameBatch& batch) {
    const auto count = static_cast<std::size_t>(m_gridCount);
    for (int f = 0; f < batch.count; ++f) {
        for (std::int32_t j = 0; j < m_gridCount; ++j)
            m_values[static_cast<std::size_t>(j)] = static_cast<double>(shown(batch.reading(j, f)));
        // The span views a buffer that the next frame overwrites, so the picture must take what it
        // needs during the call.
        m_picture->frame({m_values.data(), count});
    }
}

void SpectrumWriter::finish() {
    // With no frames there is nothing to reduce, and the mean would divide by zero.
    if (m_reduce == Reduce::None || m_frames == 0) return;
    const std::string_view label = m_reduce == Reduce::Mean ? "mean,," : "max,,";
    for (std::int32_t j = 0; j < m_gridCount; ++j) {
        // The mean is taken over raw readings and converted afterwards: amplitudes of 1 and 0.1
        // times the reference average 0.55, about -5.2 dB, not the -10 dB that averaging decibels
        // would give.
        const long double value =
            shown(m_reduce == Reduce::Mean ? m_gathered[j] / static_cast<long double>(m_frames)
                                           : m_gathered[j]);
        if (m_picture) {
            m_values[static_cast<std::size_t>(j)] = static_cast<double>(value);
            continue;
        }
        m_out.text(label);
        m_out.integer(j * m_analyser.frequencyStep());
        // Leaves both sum columns empty, as the label does the time, so the row keeps the header's
        // six columns: mean,,1000,,,value.
        m_out.text(",,,");
        m_out.real(value);
        m_out.character('\n');
    }
    if (m_picture) m_picture->spectrum({m_values.data(), static_cast<std::size_t>(m_gridCount)});
}

} // namespace kvel
