// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/SpectrumPlot.h"

#include "tools/CsvOutput.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>

namespace kvel {

namespace {

constexpr int kTopHz = 4000;                                          // the grid ends below it
constexpr double kNothing = -std::numeric_limits<double>::infinity(); // a pixel with no reading
constexpr int kTitlePoints[] = {12, 11, 10, 9}; // title sizes tried, largest first
constexpr int kTitleMargin = 8;                 // pixels kept clear each side of the title
constexpr int kLabelMargin = 6;                 // pixels kept clear beyond the value's label

bool endsWithAnyCase(const std::string& s, std::string_view ending) {
    if (s.size() < ending.size()) return false;
    return std::equal(
        ending.begin(), ending.end(), s.end() - static_cast<long>(ending.size()),
        [](char e, char c) { return e == std::tolower(static_cast<unsigned char>(c)); });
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
template <typename Value> double loudest(std::span<const Value> values) {
    double top = kNothing;
    for (Value v : values)
        if (std::isfinite(v)) top = std::max(top, static_cast<double>(v));
    return top;
}

// The values a scale spans: `range` dB below the loudest, or 0 to the loudest.
QCPRange levels(double top, const PlotLook& look) {
    if (!std::isfinite(top)) top = look.decibels ? 0.0 : 1.0;
    if (look.decibels) return {top - look.range, top};
    return {0.0, top > 0 ? top : 1.0};
}

int widest(const QFontMetrics& metrics, const QStringList& lines) {
    int most = 0;
    for (const QString& line : lines)
        most = std::max(most, metrics.horizontalAdvance(line));
    return most;
}

// `text` in at most two lines of at most `room` pixels: as it is, broken at the blank that makes
// the longer line shortest, or those two lines shortened with an ellipsis.
QString fitted(const QString& text, const QFont& font, int room) {
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= room) return text;
    QStringList best;
    for (qsizetype at = text.indexOf(' '); at >= 0; at = text.indexOf(' ', at + 1)) {
        const QStringList lines{text.left(at), text.mid(at + 1)};
        if (best.isEmpty() || widest(metrics, lines) < widest(metrics, best)) best = lines;
    }
    if (best.isEmpty()) return metrics.elidedText(text, Qt::ElideMiddle, room);
    for (QString& line : best)
        line = metrics.elidedText(line, Qt::ElideMiddle, room);
    return best.join('\n');
}

// A title as drawn: a tab, line break or other control character in a file's name written as an
// escape (\t, \n, \r, \x1b), so that the name keeps to its line.
QString drawable(const QString& title) {
    QString out;
    for (QChar c : title) {
        if (c.category() != QChar::Other_Control) {
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += QString("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
        }
    }
    return out;
}

// The title at the largest size that fits `room` on one line, else on two (the input and its
// length, then the settings), else the settings on two more and what is still too long shortened
// in its middle.
QCPTextElement* titleElement(QCustomPlot& plot, const QString& title, int room) {
    QFont font("DejaVu Sans", kTitlePoints[0], QFont::Bold);
    QString text = title;
    const qsizetype split = title.lastIndexOf(": ");
    const QStringList lines =
        split < 0 ? QStringList{title} : QStringList{title.left(split), title.mid(split + 2)};
    bool fits = false;
    for (int points : kTitlePoints) {
        font.setPointSize(points);
        if ((fits = QFontMetrics(font).horizontalAdvance(title) <= room)) break;
    }
    for (int points : kTitlePoints) {
        if (fits) break;
        font.setPointSize(points);
        text = lines.join('\n');
        fits = widest(QFontMetrics(font), lines) <= room;
    }
    if (!fits) {
        // The settings over two lines, broken after the comma nearest their middle.
        const QFontMetrics metrics(font);
        QStringList shortened{metrics.elidedText(lines.front(), Qt::ElideMiddle, room)};
        const QString settings = lines.back();
        qsizetype at = -1;
        for (qsizetype c = settings.indexOf(", "); c >= 0; c = settings.indexOf(", ", c + 1))
            if (at < 0 || std::abs(c - settings.size() / 2) < std::abs(at - settings.size() / 2))
                at = c;
        const QStringList parts =
            lines.size() < 2 || metrics.horizontalAdvance(settings) <= room || at < 0
                ? QStringList{settings}
                : QStringList{settings.left(at + 1), settings.mid(at + 2)};
        if (lines.size() > 1) {
            for (const QString& part : parts)
                shortened.push_back(metrics.elidedText(part, Qt::ElideMiddle, room));
        }
        text = shortened.join('\n');
    }
    auto* heading = new QCPTextElement(&plot, text, font);
    heading->setTextFlags(Qt::AlignCenter);
    return heading;
}

// The spectrogram's cells, a pixel each, drawn into its axis rectangle at the size it has when it
// is drawn: in strips of rows onto a raster, as one image into a PDF or SVG (which would show
// seams between strips).
class MapImage final : public QCPLayerable {
  public:
    // Fills pixel row y of a map w x h.
    using PaintRow = std::function<void(int y, int w, int h, QRgb* pixels)>;
    MapImage(QCustomPlot* plot, QCPAxisRect* area, PaintRow paint)
        : QCPLayerable(plot), m_area(area), m_paint(std::move(paint)) {}

  protected:
    // The layer clips a row higher than it is told.
    QRect clipRect() const override { return m_area->rect().translated(0, 1); }
    void applyDefaultAntialiasingHint(QCPPainter*) const override {}
    void draw(QCPPainter* painter) override {
        const QRect area = m_area->rect();
        if (area.isEmpty()) return;
        const bool raster = painter->paintEngine()->type() == QPaintEngine::Raster;
        const int strip = raster ? kStripRows : area.height();
        for (int top = 0; top < area.height(); top += strip) {
            QImage image(area.width(), std::min(strip, area.height() - top), QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                m_paint(top + y, area.width(), area.height(),
                        reinterpret_cast<QRgb*>(image.scanLine(y)));
            painter->drawImage(area.topLeft() + QPoint(0, top), image);
        }
    }

  private:
    static constexpr int kStripRows = 64; // pixel rows
    QCPAxisRect* m_area;
    PaintRow m_paint;
};

// Lays the plot out as it will be drawn, without drawing it.
class Canvas final : public QCustomPlot {
  public:
    void layOut(int width, int height) {
        setViewport(QRect(0, 0, width, height));
        updateLayout();
    }
};

[[noreturn]] void cannotWrite(const std::string& path, const std::string& reason) {
    throw OutputError("cannot write the picture '" + path + "': " + reason);
}

// `bytes` into `path` by way of a new file beside it, renamed over it once complete.
void replaceFile(const std::string& path, const QByteArray& bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string start = folder + "." + name + "." + std::to_string(::getpid());
    std::string part;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        part = start;
        if (attempt > 0) part.append("-").append(std::to_string(attempt));
        part.append(".part");
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) cannotWrite(path, std::strerror(errno));
    }
    auto giveUp = [&](int error) {
        ::close(fd);
        ::unlink(part.c_str());
        cannotWrite(path, std::strerror(error));
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) giveUp(errno);
        done += n;
    }
    if (::fsync(fd) != 0 && errno != EINVAL) giveUp(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        cannotWrite(path, std::strerror(error));
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        cannotWrite(path, std::strerror(error));
    }
}

} // namespace

SpectrumPlot::SpectrumPlot(std::int32_t step, std::int32_t frameLength, PlotLook look)
    : m_step(step), m_frameLength(frameLength), m_look(std::move(look)) {}

void SpectrumPlot::frame(std::span<const double> values) {
    if (m_columns == 0) m_columns = values.size();
    ++m_frames;
    if (m_units.empty() || m_framesInLastUnit == m_framesPerUnit) {
        if (m_units.size() == kMostUnits * m_columns) halveUnits();
        m_units.insert(m_units.end(), values.begin(), values.end());
        m_framesInLastUnit = 1;
        return;
    }
    float* unit = m_units.data() + m_units.size() - m_columns;
    for (std::size_t j = 0; j < m_columns; ++j)
        unit[j] = std::max(unit[j], static_cast<float>(values[j]));
    ++m_framesInLastUnit;
}

// Pairs of full units become one, so a long input keeps to kMostUnits units.
void SpectrumPlot::halveUnits() {
    const std::size_t units = m_units.size() / m_columns;
    for (std::size_t u = 0; u < units / 2; ++u) {
        for (std::size_t j = 0; j < m_columns; ++j)
            m_units[u * m_columns + j] =
                std::max(m_units[2 * u * m_columns + j], m_units[(2 * u + 1) * m_columns + j]);
    }
    m_units.resize(units / 2 * m_columns);
    m_framesPerUnit *= 2;
    m_framesInLastUnit = m_framesPerUnit;
}

void SpectrumPlot::spectrum(std::span<const double> values) {
    m_spectrum.assign(values.begin(), values.end());
}

// Spans compared in whole numbers. In frames: pixel row y covers [y F / h, (y + 1) F / h), unit u
// [u P, min(F, (u + 1) P)). In 1 / 2w Hz: pixel column x covers [8000 x, 8000 (x + 1)), grid cell
// j [(2j - 1) step w, (2j + 1) step w).
void SpectrumPlot::pixelRow(int y, int width, int height, std::vector<double>& out) const {
    const auto w = static_cast<std::size_t>(width);
    out.assign(w, kNothing);
    const std::int64_t units =
        m_columns == 0 ? 0 : static_cast<std::int64_t>(m_units.size() / m_columns);
    if (units == 0) return;
    const std::int64_t perHeight = m_framesPerUnit * height;
    const std::int64_t firstUnit = y * m_frames / perHeight;
    const std::int64_t lastUnit = std::min(units - 1, ((y + 1) * m_frames - 1) / perHeight);
    std::vector<float> most(m_columns, -std::numeric_limits<float>::infinity());
    for (std::int64_t u = firstUnit; u <= lastUnit; ++u) {
        const float* cells = m_units.data() + static_cast<std::size_t>(u) * m_columns;
        for (std::size_t j = 0; j < m_columns; ++j)
            most[j] = std::max(most[j], cells[j]);
    }
    const std::int64_t halfCell = std::int64_t{m_step} * width;
    const auto lastColumn = static_cast<std::int64_t>(m_columns) - 1;
    for (std::int64_t x = 0; x < width; ++x) {
        const std::int64_t start = 2 * kTopHz * x;
        const std::int64_t end = 2 * kTopHz * (x + 1);
        const std::int64_t firstCell = (start / halfCell + 1) / 2; // (2j + 1) halfCell > start
        const std::int64_t lastCell =
            std::min(lastColumn, (end + halfCell - 1) / halfCell / 2); // (2j - 1) halfCell < end
        double top = kNothing;
        for (std::int64_t j = firstCell; j <= lastCell; ++j)
            top = std::max(top, static_cast<double>(most[static_cast<std::size_t>(j)]));
        out[static_cast<std::size_t>(x)] = top;
    }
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
    Canvas plot;
    plot.resize(width, height);
    plot.plotLayout()->insertRow(0);
    plot.plotLayout()->addElement(
        0, 0,
        titleElement(plot, drawable(QString::fromStdString(title)), width - 2 * kTitleMargin));
    plot.xAxis->setLabel("frequency (Hz)");
    plot.xAxis->setRange(0, kTopHz);
    const QString valueLabel = QString::fromStdString(m_look.valueLabel);
    QCPAxis* valueAxis = plot.yAxis;

    if (!m_spectrum.empty()) {
        const QCPRange scale = levels(loudest(std::span<const double>(m_spectrum)), m_look);
        QCPGraph* line = plot.addGraph();
        QVector<double> hz, value;
        for (std::size_t j = 0; j < m_spectrum.size(); ++j) {
            hz.push_back(static_cast<double>(j) * m_step);
            const double v = m_spectrum[j];
            value.push_back(std::isfinite(v) ? std::max(v, scale.lower) : scale.lower);
        }
        line->setData(hz, value, true);
        line->setPen(QPen(QColor(0, 0, 160), 2));
        plot.yAxis->setRange(scale.lower, scale.upper + 0.05 * scale.size());
    } else {
        const double seconds = static_cast<double>(m_frames * m_frameLength) / kSampleRate;
        plot.yAxis->setLabel("time (s)");
        plot.yAxis->setRangeReversed(true);
        plot.yAxis->setRange(0, seconds > 0 ? seconds : 1);
        // The lowest colour also under the map, where no frame reaches; no grid line, tick or
        // axis line covers a cell of it.
        plot.axisRect()->setBackground(QBrush(QColor(0, 0, 0)));
        for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
            axis->grid()->setVisible(false);
            axis->setTickLength(0, 5);
            axis->setSubTickLength(0, 3);
            axis->setOffset(1);
        }
        const QCPRange scaleRange = levels(loudest(std::span<const float>(m_units)), m_look);
        // The map and its scale side by side under the title, which spans them both.
        auto* scale = new QCPColorScale(&plot);
        auto* body = new QCPLayoutGrid;
        QCPAxisRect* area = plot.axisRect();
        plot.plotLayout()->take(area);
        plot.plotLayout()->addElement(1, 0, body);
        body->addElement(0, 0, area);
        body->addElement(0, 1, scale);
        scale->setType(QCPAxis::atRight);
        scale->setGradient(heat());
        scale->setDataRange(scaleRange);
        valueAxis = scale->axis();
        auto* margins = new QCPMarginGroup(&plot);
        plot.axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
        scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
        if (m_frames > 0) {
            new MapImage(&plot, area,
                         [this, gradient = heat(), scaleRange,
                          row = std::vector<double>()](int y, int w, int h, QRgb* pixels) mutable {
                             pixelRow(y, w, h, row);
                             for (double& v : row)
                                 v = std::isfinite(v) ? std::max(v, scaleRange.lower)
                                                      : scaleRange.lower;
                             gradient.colorize(row.data(), scaleRange, pixels, w);
                         });
        }
    }
    // The value label along its axis, clear of the picture's edge: shortened, or on two lines,
    // where the axis is short.
    valueAxis->setPadding(kLabelMargin);
    plot.layOut(width, height);
    valueAxis->setLabel(fitted(valueLabel, valueAxis->labelFont(), plot.axisRect()->height()));

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool drawn = false;
    if (endsWithAnyCase(path, ".png")) {
        drawn = plot.toPixmap(width, height).save(&buffer, "PNG");
    } else if (endsWithAnyCase(path, ".pdf")) {
        // As QCustomPlot's own PDF export: one page the picture's size in points.
        QPdfWriter pdf(&buffer);
        pdf.setResolution(plot.logicalDpiX());
        pdf.setTitle(QString::fromStdString(title));
        QPageLayout page(
            QPageSize(QSize(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
        page.setMode(QPageLayout::FullPageMode);
        pdf.setPageLayout(page);
        QCPPainter painter;
        if (painter.begin(&pdf)) {
            painter.setMode(QCPPainter::pmVectorized);
            painter.setMode(QCPPainter::pmNoCaching);
            painter.setWindow(QRect(0, 0, width, height));
            plot.toPainter(&painter, width, height);
            drawn = painter.end();
        }
    } else if (endsWithAnyCase(path, ".svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QString::fromStdString(title));
        QCPPainter painter;
        if (painter.begin(&svg)) {
            plot.toPainter(&painter, width, height);
            drawn = painter.end();
        }
    }
    buffer.close();
    if (!drawn || bytes.isEmpty()) cannotWrite(path, "it could not be drawn");
    replaceFile(path, bytes);
}

} // namespace kvel
