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

constexpr double kTopHz = 4000.0;                                     // the grid ends below it
constexpr double kNothing = -std::numeric_limits<double>::infinity(); // a pixel with no reading

bool endsWith(const std::string& s, const char* ending) {
    const std::string e = ending;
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

// The loudest finite value, or nothing.
double loudest(std::span<const double> values) {
    double top = kNothing;
    for (double v : values)
        if (std::isfinite(v)) top = std::max(top, v);
    return top;
}

// The values a scale spans: `range` dB below the loudest, or 0 to the loudest.
QCPRange levels(double top, const PlotLook& look) {
    if (!std::isfinite(top)) top = look.decibels ? 0.0 : 1.0;
    if (look.decibels) return {top - look.range, top};
    return {0.0, top > 0 ? top : 1.0};
}

} // namespace

SpectrumPlot::SpectrumPlot(std::int32_t step, std::int32_t frameLength, PlotLook look)
    : m_step(step), m_frameLength(frameLength), m_look(std::move(look)) {}

void SpectrumPlot::frame(std::span<const double> values) {
    if (m_columns == 0) m_columns = values.size();
    ++m_frames;
    if (m_cells.empty() || m_framesInLastRow == m_framesPerRow) {
        if (m_cells.size() == kMostRows * m_columns) halveRows();
        m_cells.insert(m_cells.end(), values.begin(), values.end());
        m_framesInLastRow = 1;
        return;
    }
    double* row = m_cells.data() + m_cells.size() - m_columns;
    for (std::size_t j = 0; j < m_columns; ++j)
        row[j] = std::max(row[j], values[j]);
    ++m_framesInLastRow;
}

// Pairs of rows become one, so a long input keeps to kMostRows rows.
void SpectrumPlot::halveRows() {
    const std::size_t rows = m_cells.size() / m_columns;
    for (std::size_t r = 0; r < rows / 2; ++r) {
        for (std::size_t j = 0; j < m_columns; ++j)
            m_cells[r * m_columns + j] =
                std::max(m_cells[2 * r * m_columns + j], m_cells[(2 * r + 1) * m_columns + j]);
    }
    m_cells.resize(rows / 2 * m_columns);
    m_framesPerRow *= 2;
    m_framesInLastRow = m_framesPerRow;
}

void SpectrumPlot::spectrum(std::span<const double> values) {
    m_spectrum.assign(values.begin(), values.end());
}

// A pixel takes the cell under its centre and every cell whose centre lies in it: when cells are
// larger than pixels each pixel shows the cell it is in, when they are smaller no cell is left
// out. Columns first, row by row, then rows.
std::vector<double> SpectrumPlot::pixelCells(int width, int height) const {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    std::vector<double> pixels(w * h, kNothing);
    const std::size_t rows = m_columns == 0 ? 0 : m_cells.size() / m_columns;
    if (rows == 0) return pixels;
    const double hzPerPixel = kTopHz / width;
    const auto lastHz = (static_cast<double>(m_columns) - 0.5) * m_step; // the last cell's edge
    std::vector<std::ptrdiff_t> columnUnder(w, -1);
    for (std::size_t px = 0; px < w; ++px) {
        const double hz = (static_cast<double>(px) + 0.5) * hzPerPixel;
        if (hz < lastHz) columnUnder[px] = std::lround(std::floor(hz / m_step + 0.5));
    }
    std::vector<std::size_t> pixelOfColumn(m_columns, w);
    for (std::size_t j = 0; j < m_columns; ++j)
        pixelOfColumn[j] = static_cast<std::size_t>(static_cast<double>(j) * m_step / hzPerPixel);

    const auto frames = static_cast<double>(m_frames);
    const auto perRow = static_cast<double>(m_framesPerRow);
    const double framesPerPixel = frames / height;
    std::vector<double> across(w);
    std::size_t py = 0; // the next pixel row whose centre has not been placed in a row
    for (std::size_t r = 0; r < rows; ++r) {
        const double* cells = m_cells.data() + r * m_columns;
        for (std::size_t px = 0; px < w; ++px)
            across[px] = columnUnder[px] < 0 ? kNothing : cells[columnUnder[px]];
        for (std::size_t j = 0; j < m_columns; ++j)
            if (pixelOfColumn[j] < w)
                across[pixelOfColumn[j]] = std::max(across[pixelOfColumn[j]], cells[j]);

        const double rowEnd = std::min(frames, static_cast<double>(r + 1) * perRow);
        const double centre = (static_cast<double>(r) * perRow + rowEnd) / 2;
        auto take = [&](std::size_t y) {
            double* out = pixels.data() + y * w;
            for (std::size_t px = 0; px < w; ++px)
                out[px] = std::max(out[px], across[px]);
        };
        take(std::min(h - 1, static_cast<std::size_t>(centre / framesPerPixel)));
        for (; py < h && (static_cast<double>(py) + 0.5) * framesPerPixel < rowEnd; ++py)
            take(py);
    }
    return pixels;
}

void SpectrumPlot::save(const std::string& path, const std::string& title) const {
    // No window is shown: the offscreen platform needs no display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's own warnings (a missing runtime folder, fonts) are not the user's concern here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "kvel-analyze";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const int width = m_look.width;
    const int height = m_look.height;
    QCustomPlot plot;
    plot.resize(width, height);
    plot.plotLayout()->insertRow(0);
    auto* heading = new QCPTextElement(&plot, QString::fromStdString(title),
                                       QFont("DejaVu Sans", 12, QFont::Bold));
    plot.plotLayout()->addElement(0, 0, heading);
    plot.xAxis->setLabel("frequency (Hz)");
    plot.xAxis->setRange(0, kTopHz);
    const QString valueLabel = QString::fromStdString(m_look.valueLabel);

    if (!m_spectrum.empty()) {
        const QCPRange scale = levels(loudest(m_spectrum), m_look);
        QCPGraph* line = plot.addGraph();
        QVector<double> hz, value;
        for (std::size_t j = 0; j < m_spectrum.size(); ++j) {
            hz.push_back(static_cast<double>(j) * m_step);
            const double v = m_spectrum[j];
            value.push_back(std::isfinite(v) ? std::max(v, scale.lower) : scale.lower);
        }
        line->setData(hz, value, true);
        line->setPen(QPen(QColor(0, 0, 160), 2));
        plot.yAxis->setLabel(valueLabel);
        plot.yAxis->setRange(scale.lower, scale.upper + 0.05 * scale.size());
    } else {
        const double seconds = static_cast<double>(m_frames * m_frameLength) / kSampleRate;
        plot.yAxis->setLabel("time (s)");
        plot.yAxis->setRangeReversed(true);
        plot.yAxis->setRange(0, seconds > 0 ? seconds : 1);
        // The lowest colour also under the map, where no frame reaches; no grid line peeks out
        // along its edge.
        plot.axisRect()->setBackground(QBrush(QColor(0, 0, 0)));
        plot.xAxis->grid()->setVisible(false);
        plot.yAxis->grid()->setVisible(false);
        const QCPRange scaleRange = levels(loudest(m_cells), m_look);
        auto* scale = new QCPColorScale(&plot);
        plot.plotLayout()->addElement(1, 1, scale);
        scale->setType(QCPAxis::atRight);
        scale->axis()->setLabel(valueLabel);
        scale->setGradient(heat());
        scale->setDataRange(scaleRange);
        auto* margins = new QCPMarginGroup(&plot);
        plot.axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
        scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
        if (m_frames > 0) {
            // Laid out once, so the map can have a cell for each pixel of the plot area.
            plot.replot();
            const QRect area = plot.axisRect()->rect();
            const int w = std::max(1, area.width());
            const int h = std::max(1, area.height());
            const std::vector<double> pixels = pixelCells(w, h);
            auto* map = new QCPColorMap(plot.xAxis, plot.yAxis);
            map->data()->setSize(w, h);
            // Cell centres half a pixel in from the edges: the map covers the axes exactly.
            const double hzPerPixel = kTopHz / w;
            const double secondsPerPixel = seconds / h;
            map->data()->setRange(QCPRange(hzPerPixel / 2, kTopHz - hzPerPixel / 2),
                                  QCPRange(secondsPerPixel / 2, seconds - secondsPerPixel / 2));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const double v = pixels[static_cast<std::size_t>(y) * w + x];
                    map->data()->setCell(
                        x, y, std::isfinite(v) ? std::max(v, scaleRange.lower) : scaleRange.lower);
                }
            }
            map->setInterpolate(false);
            map->setColorScale(scale); // takes the scale's gradient and range
        }
    }

    bool written = false;
    if (endsWith(path, ".png")) {
        written = plot.savePng(QString::fromStdString(path), width, height);
    } else if (endsWith(path, ".pdf")) {
        written = plot.savePdf(QString::fromStdString(path), width, height);
    } else if (endsWith(path, ".svg")) {
        QSvgGenerator svg;
        svg.setFileName(QString::fromStdString(path));
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QString::fromStdString(title));
        QCPPainter painter;
        written = painter.begin(&svg);
        if (written) {
            plot.toPainter(&painter, width, height);
            written = painter.end();
        }
        // QSvgGenerator does not report a file it could not open: look for it.
        written = written && QFileInfo(QString::fromStdString(path)).size() > 0;
    }
    if (!written) throw OutputError("cannot write the picture '" + path + "'");
}

} // namespace kvel
