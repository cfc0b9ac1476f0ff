/*
 * Gathers analysis results in memory and draws them as one picture with QCustomPlot. Frames go
 * into a flat grid, row after row, in which a row may stand for several frames; when the grid is
 * full its rows are merged in pairs, so memory stays bounded however long the input. A single
 * finished spectrum can be handed over instead. Saving comes last: it draws the spectrum as a line
 * if there is one, otherwise the grid as a colour map over time, and throws OutputError if no
 * picture was written.
 */
#include "tools/SpectrumPlot.h"

#include "tools/CsvOutput.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kvel {

namespace {

constexpr double kTopHz = 4000.0;      // the grid ends below it
constexpr double kDecibelSpan = 100.0; // dB of colour scale below the loudest cell

bool endsWith(const std::string& s, const char* ending) {
    const std::string e = ending;
    // The length test comes first because the unsigned subtraction would wrap for a string shorter
    // than the ending.
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// Black through red to yellow: brighter for larger values, with no white to mistake for paper.
QCPColorGradient heat() {
    QCPColorGradient gradient;
    gradient.clearColorStops();
    gradient.setColorStopAt(0.0, QColor(0, 0, 0));
    gradient.setColorStopAt(0.5, QColor(255, 0, 0));
    gradient.setColorStopAt(1.0, QColor(255, 255, 0));
    return gradient;
}

} // namespace

SpectrumPlot::SpectrumPlot(std::int32_t step, std::int32_t frameLength, std::string valueName,
                           bool decibels)
    : m_step(step), m_frameLength(frameLength), m_valueName(std::move(valueName)),
      m_decibels(decibels) {}

// The first frame fixes the column count, which is the stride of m_cells, so later frames must
// have the same number of values.
void SpectrumPlot::frame(std::span<const double> values) {
    if (m_columns == 0) m_columns = values.size();
    ++m_frames;
    if (m_cells.empty() || m_framesInLastRow == m_framesPerRow) {
        // Halving happens only when the last row is full, so merged rows stand for equal times.
        // With 4 frames per row it becomes 8, and this frame then opens a new row.
        if (m_cells.size() == kMostRows * m_columns) halveRows();
        m_cells.insert(m_cells.end(), values.begin(), values.end());
        m_framesInLastRow = 1;
        return;
    }
    // Frames sharing a row keep the larger value in each column, so a short peak survives.
    double* row = m_cells.data() + m_cells.size() - m_columns;
    for (std::size_t j = 0; j < m_columns; ++j)
        row[j] = std::max(row[j], values[j]);
    ++m_framesInLastRow;
}

// Pairs of rows become one, so a long input keeps to kMostRows rows.
void SpectrumPlot::halveRows() {
    const std::size_t rows = m_cells.size() / m_columns;
    // Merging in place works because row r is written from rows 2r and 2r + 1, which no earlier
    // step has overwritten.
    for (std::size_t r = 0; r < rows / 2; ++r) {
        for (std::size_t j = 0; j < m_columns; ++j)
            m_cells[r * m_columns + j] =
                std::max(m_cells[2 * r * m_columns + j], m_cells[(2 * r + 1) * m_columns + j]);
    }
    m_cells.resize(rows / 2 * m_columns);
    m_framesPerRow *= 2;
    // Marks the last merged row as full, so the next frame starts a row of its own.
    m_framesInLastRow = m_framesPerRow;
}

void SpectrumPlot::spectrum(std::span<const double> values) {
    m_spectrum.assign(values.begin(), values.end());
}

// Creates its own QApplication, of which Qt allows one at a time, so the caller must not hold
// another. The platform is chosen before that, because Qt reads the variable while constructing
// it; a value already set is kept.
void SpectrumPlot::save(const std::string& path) const {
    // No window is shown: the offscreen platform needs no display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's own warnings (a missing runtime folder, fonts) are not the user's concern here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // QApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "kvel-analyze";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // Declared after the application so that it is destroyed first: a widget needs a living
    // QApplication.
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    plot.xAxis->setLabel("frequency (Hz)");
    plot.xAxis->setRange(0, kTopHz);
    const QString valueLabel = QString::fromStdString(m_valueName);

    if (!m_spectrum.empty()) {
        QCPGraph* line = plot.addGraph();
        QVector<double> hz, value;
        for (std::size_t j = 0; j < m_spectrum.size(); ++j) {
            hz.push_back(static_cast<double>(j) * m_step);
            value.push_back(m_spectrum[j]);
        }
        // The true says the keys are already sorted, which holds as the frequency rises with j.
        line->setData(hz, value, true);
        line->setPen(QPen(QColor(0, 0, 160), 2));
        plot.yAxis->setLabel(valueLabel);
        bool found = false;
        QCPRange range = line->getValueRange(found);
        // A flat line would give an axis of no height: if all values are 3, the range becomes 2 to
        // 4, and 1.9 to 4.1 with the margins.
        if (!found || range.size() <= 0) range = QCPRange(range.lower - 1, range.lower + 1);
        plot.yAxis->setRange(range.lower - 0.05 * range.size(), range.upper + 0.05 * range.size());
    } else {
        const std::size_t rows = m_columns == 0 ? 0 : m_cells.size() / m_columns;
        const double seconds = static_cast<double>(m_frames * m_frameLength) / SampleRate;
        plot.yAxis->setLabel("time (s)");
        plot.yAxis->setRangeReversed(true);
        plot.yAxis->setRange(0, seconds > 0 ? seconds : 1);
        // The lowest colour also under the map, where the grid leaves the axis uncovered.
        plot.axisRect()->setBackground(QBrush(QColor(0, 0, 0)));
        if (rows > 0) {
            auto* map = new QCPColorMap(plot.xAxis, plot.yAxis);
            // The last row may hold fewer frames but is drawn at full height: 10 frames at 4 per
            // row give 3 rows covering 12, and the axis cuts them off at 10.
            const double rowSeconds =
                static_cast<double>(m_framesPerRow * m_frameLength) / SampleRate;
            // The range names the centres of the outer cells, not their edges: three rows of 2 s
            // have centres at 1, 3 and 5 s, so it runs from 1 to 5.
            map->data()->setSize(static_cast<int>(m_columns), static_cast<int>(rows));
            // Cells are centred on their grid frequency and on the middle of their frames.
            map->data()->setRange(
                QCPRange(0, static_cast<double>(m_columns - 1) * m_step),
                QCPRange(rowSeconds / 2, rowSeconds * (static_cast<double>(rows) - 0.5)));
            double top = -std::numeric_limits<double>::infinity();
            for (double v : m_cells)
                if (std::isfinite(v)) top = std::max(top, v);
            if (!std::isfinite(top)) top = 0;
            // With a loudest cell of -20 dB the scale starts at -120, and a cell of -150 is drawn
            // as -120. Other values start at 0.
            const double bottom = m_decibels ? top - kDecibelSpan : 0.0;
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t j = 0; j < m_columns; ++j) {
                    const double v = m_cells[r * m_columns + j];
                    map->data()->setCell(static_cast<int>(j), static_cast<int>(r),
                                         std::isfinite(v) ? std::max(v, bottom) : bottom);
                }
            }
            map->setGradient(heat());
            map->setInterpolate(false);
            // When no cell rises above the bottom, a span of 1 keeps the colour range from being
            // empty.
            const QCPRange levels(bottom, top > bottom ? top : bottom + 1);
            auto* scale = new QCPColorScale(&plot);
            plot.plotLayout()->addElement(0, 1, scale);
            scale->setType(QCPAxis::atRight);
            scale->axis()->setLabel(valueLabel);
            map->setColorScale(scale); // takes the scale's gradient and range: set them after
            scale->setGradient(heat());
            scale->setDataRange(levels);
            // The shared margins keep the scale level with the map, though only the map has an
            // axis and label below it.
            auto* margins = new QCPMarginGroup(&plot);
            plot.axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
            scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
        }
    }

    // The format follows from the ending, in lower case only; any other ending leaves this false
    // and ends in the exception.
    bool written = false;
    if (endsWith(path, ".png")) {
        written = plot.savePng(QString::fromStdString(path), kWidth, kHeight);
    } else if (endsWith(path, ".pdf")) {
        written = plot.savePdf(QString::fromStdString(path), kWidth, kHeight);
    } else if (endsWith(path, ".svg")) {
        QSvgGenerator svg;
        svg.setFileName(QString::fromStdString(path));
        svg.setSize(QSize(kWidth, kHeight));
        svg.setViewBox(QRect(0, 0, kWidth, kHeight));
        svg.setTitle("kvel-analyze");
        QCPPainter painter;
        written = painter.begin(&svg);
        if (written) {
            plot.toPainter(&painter, kWidth, kHeight);
            written = painter.end();
        }
        // QSvgGenerator does not report a file it could not open: look for it.
        written = written && QFileInfo(QString::fromStdString(path)).size() > 0;
    }
    if (!written) throw OutputError("cannot write the picture '" + path + "'");
}

} // namespace kvel
