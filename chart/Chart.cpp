#include "chart/Chart.h"

#include "chart/PlotColumns.h"

#include <QBackingStore>
#include <QPaintEngine>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// QCustomPlot's containers insert before equal keys and cannot reserve; ours keeps the
// program's order (after equal keys) and grows once.
template <class Data> class SeriesData : public QCPDataContainer<Data> {
  public:
    void reserve(int n) { this->mData.reserve(n); }
    int capacity() const { return static_cast<int>(this->mData.capacity()); }
    void append(const Data& point) { this->mData.push_back(point); }
    // The key of the last point; the container must not be empty.
    double lastKey() const { return this->mData.back().mainKey(); }
    void insertAt(int index, const Data& point) {
        this->mData.insert(this->mData.begin() + this->mPreallocSize + index, point);
    }
};

template <class Data>
SeriesData<Data>& reservable(const QSharedPointer<QCPDataContainer<Data>>& p) {
    return static_cast<SeriesData<Data>&>(*p);
}

// Keeps a degenerate or non-positive range drawable; the axis keeps what was set.
QCPRange drawableRange(double lower, double upper, bool logarithmic) {
    if (logarithmic) {
        if (upper <= 0) upper = 1;
        if (lower <= 0 || lower >= upper) lower = upper * 1e-5;
        return {lower, upper};
    }
    if (!(upper - lower > std::abs(upper) * 1e-12 + 1e-300)) {
        const double pad = std::max(std::abs(upper) * 0.01, 1.0);
        return {lower - pad, upper + pad};
    }
    return {lower, upper};
}

} // namespace

// Draws whole-pixel segments into the memory the painter paints on, when that is a 32-bit image
// moved by whole pixels at most (the chart's own canvas, or the window's backing store while
// the chart paints in place); false when the painter must draw them.
bool Chart::drawLinesInPlace(QPainter* painter, const QColor& color,
                              const QList<QLine>& segments) const {
    if (color.alpha() != 255) return false;
    QImage* image = nullptr;
    QPoint shift;
    QRect clip;
    const QTransform world = painter->worldTransform();
    if (world.type() > QTransform::TxTranslate || world.dx() != std::round(world.dx()) ||
        world.dy() != std::round(world.dy()))
        return false;
    const QPoint moved(static_cast<int>(world.dx()), static_cast<int>(world.dy()));
    if (painter == m_inPlace.painter) {
        image = m_inPlace.image;
        shift = m_inPlace.shift + moved;
        clip = m_inPlace.clip;
    } else {
        QPaintDevice* device = painter->device();
        if (!device || device->devType() != QInternal::Image) return false;
        image = static_cast<QImage*>(device);
        if (painter->deviceTransform() != world) return false;
        shift = moved;
        clip = image->rect();
    }
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0)
        return false;
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() > 1) return false;
        clip &= region.boundingRect().translated(shift);
    }
    if (clip.isEmpty()) return true;
    const bool inPlace = painter == m_inPlace.painter;
    if (inPlace && m_ink.drawing) {
        // Into the picture of runs, whose origin is the target's corner.
        const std::uint8_t index = m_ink.indexOf(color.rgba());
        if (index == 0) {
            m_ink.broken = true;
            return true;
        }
        const QPoint origin = m_inPlace.clip.topLeft();
        clip.translate(-origin);
        m_ink.next.addSegments(segments, shift - origin, clip, index);
        return true;
    }
    auto* pixels = reinterpret_cast<QRgb*>(image->bits());
    const qsizetype stride = image->bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    const QRgb rgb = color.rgba();
    for (const QLine& s : segments) {
        const QPoint a = s.p1() + shift, b = s.p2() + shift;
        plot::drawSegment(pixels, stride, clip, rgb, a, b);
        if (inPlace)
            recordPainted(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                                QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
    }
    return true;
}

std::uint8_t Chart::Ink::indexOf(QRgb color) {
    for (std::size_t i = 1; i < palette.size(); ++i)
        if (palette[i] == color) return static_cast<std::uint8_t>(i);
    if (palette.size() > UINT8_MAX) return 0;
    palette.push_back(color);
    return static_cast<std::uint8_t>(palette.size() - 1);
}

void Chart::markPainted(const QPainter* painter, const QRect& rect) const {
    if (painter != m_inPlace.painter) return;
    // The painter drew into the window, where the picture of runs cannot account for it.
    if (m_ink.drawing)
        m_ink.broken = true;
    else
        recordPainted(rect.translated(m_inPlace.shift));
}

void Chart::recordPainted(const QRect& rect) const {
    const QRect r = rect & m_inPlace.clip;
    if (r.isEmpty()) return;
    const int top = m_painted.where.target.top();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto& row = m_painted.rows[static_cast<std::size_t>(y - top)];
        row.first = std::min(row.first, r.left());
        row.second = std::max(row.second, r.right());
    }
}

namespace {

// A graph whose solid one-pixel lines and bars are whole-pixel segments, stored into the
// chart's memory when it composes the plot itself (Chart::drawLinesInPlace), else drawn by the
// painter in one call. What it draws by other means is reported for the chart to clear.
class SeriesGraph : public QCPGraph {
  public:
    using QCPGraph::QCPGraph;

    // Whether draw() on the screen stores whole pixels of one colour and nothing else: true when
    // it goes from the points to pixels itself or has no points. A point that is not a number
    // still sends it to QCustomPlot (see drawnStraightFromData).
    bool drawsPixelsAlone() const {
        if (mDataContainer->isEmpty()) return true;
        return goesStraightFromData() && thinSolid(mPen);
    }

  protected:
    // A line or bars of one thin pen on linear axes go from the points to whole pixels at once:
    // per column the first and last point and the lowest and highest, as QCustomPlot's sampling
    // keeps them, without its passes over the data and its lines in floating point.
    void draw(QCPPainter* painter) override {
        if (!drawnStraightFromData(painter)) QCPGraph::draw(painter);
    }

    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        if (!drawsThinLines(painter)) {
            QCPGraph::drawLinePlot(painter, lines);
            markPainted(painter, lines, painter->pen().widthF());
            return;
        }
        if (painter->pen().color().alpha() == 0) return;
        applyDefaultAntialiasingHint(painter);
        m_segments.clear();
        m_segments.reserve(lines.size());
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QPointF& a = lines[i - 1];
            const QPointF& b = lines[i];
            // A point that is not a number leaves a gap.
            if (qIsNaN(a.x()) || qIsNaN(a.y()) || qIsNaN(b.x()) || qIsNaN(b.y())) continue;
            m_segments.append(QLine(a.toPoint(), b.toPoint()));
        }
        drawSegments(painter);
    }

    // Bars one pixel wide: one vertical segment per pair of points.
    void drawImpulsePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        if (!drawsThinLines(painter)) {
            QCPGraph::drawImpulsePlot(painter, lines);
            markPainted(painter, lines, painter->pen().widthF());
            return;
        }
        if (painter->pen().color().alpha() == 0) return;
        applyDefaultAntialiasingHint(painter);
        m_segments.clear();
        m_segments.reserve(lines.size() / 2);
        for (qsizetype i = 1; i < lines.size(); i += 2)
            m_segments.append(QLine(lines[i - 1].toPoint(), lines[i].toPoint()));
        drawSegments(painter);
    }

    void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                         const QCPScatterStyle& style) const override {
        QCPGraph::drawScatterPlot(painter, scatters, style);
        markPainted(painter, scatters, style.size() + style.pen().widthF());
    }

    void drawFill(QCPPainter* painter, QVector<QPointF>* lines) const override {
        QCPGraph::drawFill(painter, lines);
        if (brush().style() != Qt::NoBrush) chart()->markPainted(painter, clipRect());
    }

  private:
    const Chart* chart() const { return static_cast<const Chart*>(mParentPlot); }

    bool goesStraightFromData() const {
        const QCPAxis* keyAxis = mKeyAxis.data();
        const QCPAxis* valueAxis = mValueAxis.data();
        return keyAxis && valueAxis && keyAxis->orientation() == Qt::Horizontal &&
               keyAxis->scaleType() == QCPAxis::stLinear &&
               valueAxis->scaleType() == QCPAxis::stLinear && !keyAxis->rangeReversed() &&
               !valueAxis->rangeReversed() && (mLineStyle == lsLine || mLineStyle == lsImpulse) &&
               mScatterStyle.isNone() && mBrush.style() == Qt::NoBrush && selection().isEmpty() &&
               mPen.color().alpha() == 255;
    }

    bool drawnStraightFromData(QCPPainter* painter) {
        if (!goesStraightFromData()) return false;
        QCPAxis* keyAxis = mKeyAxis.data();
        QCPAxis* valueAxis = mValueAxis.data();
        if (keyAxis->range().size() <= 0 || mDataContainer->isEmpty()) return true;
        painter->setPen(mPen);
        painter->setBrush(Qt::NoBrush);
        if (!drawsThinLines(painter)) return false;
        applyDefaultAntialiasingHint(painter);
        // pixel = a * coordinate + b, as the axes map them
        const QRect plot = keyAxis->axisRect()->rect();
        const double kx = plot.width() / keyAxis->range().size();
        const double bx = plot.left() - keyAxis->range().lower * kx;
        const double ky = -plot.height() / valueAxis->range().size();
        const double by = plot.bottom() - valueAxis->range().lower * ky;
        auto pixel = [](double v) { return qRound(std::clamp(v, -1e6, 1e6)); };
        m_segments.clear();
        if (mLineStyle == lsImpulse) {
            const int base = pixel(by);
            for (auto it = mDataContainer->constBegin(); it != mDataContainer->constEnd(); ++it) {
                if (qIsNaN(it->key) || qIsNaN(it->value)) continue;
                const int x = pixel(kx * it->key + bx);
                m_segments.append(QLine(x, pixel(ky * it->value + by), x, base));
            }
            drawSegments(painter);
            return true;
        }
        bool open = false;
        int column = 0, last = 0, low = 0, high = 0;
        auto closeColumn = [&] {
            if (low != high) m_segments.append(QLine(column, low, column, high));
        };
        for (auto it = mDataContainer->constBegin(); it != mDataContainer->constEnd(); ++it) {
            if (qIsNaN(it->key) || qIsNaN(it->value)) return false; // a gap: drawn as it was
            const int x = pixel(kx * it->key + bx);
            const int y = pixel(ky * it->value + by);
            if (open && x == column) {
                low = std::min(low, y);
                high = std::max(high, y);
                last = y;
                continue;
            }
            if (open) {
                closeColumn();
                m_segments.append(QLine(column, last, x, y));
            }
            open = true;
            column = x;
            last = low = high = y;
        }
        if (open) closeColumn();
        drawSegments(painter);
        return true;
    }

    // What the painter drew around the points, for the chart to clear at its next paint.
    void markPainted(const QCPPainter* painter, const QVector<QPointF>& points,
                     double reach) const {
        double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
        for (const QPointF& p : points) {
            if (qIsNaN(p.x()) || qIsNaN(p.y())) continue;
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        if (!(left <= right)) return;
        // Far outside the plot only its edge matters, and the numbers must fit a rectangle.
        auto pixel = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
        const int margin = static_cast<int>(std::ceil(reach / 2)) + 1;
        chart()->markPainted(
            painter,
            QRect(QPoint(pixel(std::floor(left)) - margin, pixel(std::floor(top)) - margin),
                  QPoint(pixel(std::ceil(right)) + margin, pixel(std::ceil(bottom)) + margin)));
    }

    bool thinSolid(const QPen& pen) const {
        return pen.style() == Qt::SolidLine && pen.widthF() <= 1 && !mAntialiased;
    }

    bool drawsThinLines(const QCPPainter* painter) const {
        return thinSolid(painter->pen()) && !painter->modes().testFlag(QCPPainter::pmVectorized);
    }

    void drawSegments(QCPPainter* painter) const {
        if (!chart()->drawLinesInPlace(painter, painter->pen().color(), m_segments)) {
            painter->drawLines(m_segments);
            QVector<QPointF> ends;
            for (const QLine& l : m_segments)
                ends << QPointF(l.p1()) << QPointF(l.p2());
            markPainted(painter, ends, painter->pen().widthF());
        }
    }

    // Kept between redraws so that a redraw allocates nothing.
    mutable QList<QLine> m_segments;
};

// A layer draws its objects for QCustomPlot alone; a chart that redraws one of its paint buffers
// has them drawn the same way, through the member QCustomPlot calls.
struct LayerDrawing : QCPLayer {
    static void drawLayer(QCPLayer* layer, QCPPainter* painter) {
        (layer->*&LayerDrawing::draw)(painter);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

ChartSeries::ChartSeries(Chart& chart, int index, QString name, SeriesKind kind, QColor color)
    : m_chart(chart), m_index(index), m_name(std::move(name)), m_kind(kind), m_color(color),
      m_penColor(color) {
    m_graph = new SeriesGraph(chart.xAxis, chart.yAxis);
    m_data = QSharedPointer<QCPGraphDataContainer>(new SeriesData<QCPGraphData>);
    m_graph->setData(m_data);
    m_graph->setAdaptiveSampling(true);
    m_graph->setAntialiased(false);
    switch (kind) {
    case SeriesKind::Bar:
        // One vertical stroke per point down past the plot's bottom, as wide as the points are
        // apart: a single line batch where 400 filled rectangles cost five times as much.
        m_graph->setLineStyle(QCPGraph::lsImpulse);
        m_graph->setAdaptiveSampling(false);
        break;
    case SeriesKind::Point:
    case SeriesKind::Gantt:
        m_graph->setLineStyle(QCPGraph::lsNone);
        m_graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
        break;
    case SeriesKind::FastLine:
    case SeriesKind::Line:
        break;
    }
    m_graph->setName(m_name);
    m_graph->setSelectable(QCP::stNone);
    setLinePen(color);
}

void ChartSeries::setLinePen(QColor color, Qt::PenStyle style) {
    m_penColor = color;
    m_penStyle = style;
    m_graph->setPen(QPen(color, 1, style, Qt::FlatCap));
    m_chart.markForRedraw();
}

void ChartSeries::setPointMarkersVisible(bool visible) {
    m_graph->setScatterStyle(visible ? QCPScatterStyle(QCPScatterStyle::ssCircle, 5)
                                     : QCPScatterStyle(QCPScatterStyle::ssNone));
    m_chart.markForRedraw();
}

void ChartSeries::setActive(bool active) {
    m_active = active;
    m_graph->setVisible(active);
    m_chart.markForRedraw();
}

void ChartSeries::reserve(int n) {
    reservable(m_data).reserve(n);
}

int ChartSeries::count() const {
    return m_data->size();
}

double ChartSeries::xValue(int i) const {
    return m_data->at(i)->key;
}

double ChartSeries::yValue(int i) const {
    return m_data->at(i)->value;
}

QString ChartSeries::label(int i) const {
    if (i < 0 || i >= count()) throw std::out_of_range("ChartSeries::label");
    return m_labelled ? m_labels[static_cast<std::size_t>(i)] : QString();
}

int ChartSeries::insertionIndex(double x) const {
    // Fast path: points arrive in ascending X.
    const int n = count();
    if (n == 0 || reservable(m_data).lastKey() <= x) return n;
    int lo = 0, hi = n; // first index whose X is greater than x
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (xValue(mid) <= x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void ChartSeries::addXY(double x, double y, const QString& label) {
    const int n = count();
    const int at = insertionIndex(x);
    // Until a point has a label, none is kept.
    if (!m_labelled && !label.isEmpty()) {
        m_labels.assign(static_cast<std::size_t>(n), QString());
        m_labelled = true;
    }
    if (at == n) {
        // Points come in ascending X: 2,000 of them at every block.
        reservable(m_data).append(QCPGraphData(x, y));
        if (m_labelled) m_labels.push_back(label);
    } else {
        reservable(m_data).insertAt(at, QCPGraphData(x, y));
        if (m_labelled) m_labels.insert(m_labels.begin() + at, label);
    }
    if (m_active && !m_marked) {
        m_marked = true;
        m_chart.markPointsForRedraw(*this);
    }
}

void ChartSeries::clear() {
    m_data->clear();
    m_labels.clear();
    m_labelled = false;
    if (m_active && !m_marked) {
        m_marked = true;
        m_chart.markPointsForRedraw(*this);
    }
    emit m_chart.seriesCleared(m_index);
}

double ChartSeries::maxYValue() const {
    const int n = count();
    if (n == 0) return 0;
    double top = -std::numeric_limits<double>::infinity();
    for (auto it = m_data->constBegin(); it != m_data->constEnd(); ++it)
        top = std::max(top, it->value);
    return top;
}

// ---------------------------------------------------------------------------------------------

ChartAxis::ChartAxis(Chart& chart, QCPAxis* axis)
    : m_chart(chart), m_axis(axis), m_linearTicker(axis->ticker()),
      m_logTicker(new QCPAxisTickerLog), m_linearPrecision(axis->numberPrecision()) {}

void ChartAxis::setAutomatic(bool on) {
    m_automatic = on;
    m_chart.markForRedraw();
}

void ChartAxis::setMinimum(double value) {
    if (value > m_maximum) throw std::runtime_error("Axis Minimum Value must be <= Maximum");
    m_minimum = value;
    m_chart.markForRedraw();
}

void ChartAxis::setMaximum(double value) {
    if (value < m_minimum) throw std::runtime_error("Axis Maximum Value must be >= Minimum");
    m_maximum = value;
    m_chart.markForRedraw();
}

void ChartAxis::setLogarithmic(bool on) {
    if (on && (m_minimum < 0 || m_maximum < 0))
        throw std::runtime_error("Logarithmic Axis Min and Max values should be >= 0");
    if (on == m_logarithmic) return;
    m_logarithmic = on;
    m_axis->setScaleType(on ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    m_axis->setNumberFormat(on ? "eb" : "gb");
    // Log ticks fall on powers of ten: "10²" rather than "1.000000·10²".
    m_axis->setNumberPrecision(on ? 0 : m_linearPrecision);
    m_axis->setTicker(on ? m_logTicker : m_linearTicker);
    m_chart.markForRedraw();
}

void ChartAxis::applyRange() {
    QCPRange range;
    if (rangeToShow(range)) m_axis->setRange(range);
}

bool ChartAxis::showsItsRange() const {
    QCPRange range;
    return !rangeToShow(range) || range == m_axis->range();
}

bool ChartAxis::rangeToShow(QCPRange& range) const {
    double lower = m_minimum, upper = m_maximum;
    if (m_automatic) {
        const bool vertical = m_axis->orientation() == Qt::Vertical;
        bool any = false;
        for (int i = 0; i < m_chart.SeriesCount(); ++i) {
            const ChartSeries& s = m_chart.Series(i);
            if (!s.active() || s.count() == 0) continue;
            bool found = false;
            QCPRange r =
                vertical ? s.plottable()->getValueRange(found) : s.plottable()->getKeyRange(found);
            if (!found) continue;
            lower = any ? std::min(lower, r.lower) : r.lower;
            upper = any ? std::max(upper, r.upper) : r.upper;
            any = true;
        }
        if (!any) return false;
    }
    range = drawableRange(lower, upper, m_logarithmic);
    return true;
}

// ---------------------------------------------------------------------------------------------

Chart::Chart(QWidget* parent) : QCustomPlot(parent) {
    // Speed over polish: one redraw of a block must stay well under a millisecond.
    setNotAntialiasedElements(QCP::aeAll);
    setAntialiasedElements(QCP::aeNone);
    setPlottingHint(QCP::phFastPolylines, true);
    setPlottingHint(QCP::phCacheLabels, true);
    // A redraw asks for a paint, and the window paints all that changed in one go instead of
    // painting and copying to the screen once per chart.
    setPlottingHint(QCP::phImmediateRefresh, false);
    legend->setVisible(false);
    // A hidden legend's items are still measured on every replot: keep it empty.
    setAutoAddPlottableToLegend(false);
    // The chart paints every pixel of itself, so what lies beneath (a panel's caption) need not
    // be painted again at each redraw.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setInteractions(QCP::Interactions());
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setVisible(false);
    m_leftAxis = std::make_unique<ChartAxis>(*this, yAxis);
    m_bottomAxis = std::make_unique<ChartAxis>(*this, xAxis);

    // The series are painted straight into the window at each paint, below one paint buffer
    // that holds the axes with their ticks (which reach into the plot) and labels, the plot
    // itself and the hidden legend and selection rectangle. New points then cost a paint of the
    // plot alone: no buffer to clear, draw and copy again, and axes and labels stay as they are
    // until a setting changes them. (A full replot still draws the series into a buffer of
    // their own, which is never painted: the price of a click, not of a block.)
    m_plot = axisRect();
    QCPLayer* series = layer("main");
    QCPLayer* axes = layer("axes");
    for (QCPLayerable* child : series->children())
        child->setLayer(axes);
    m_plot->setLayer(axes);
    for (QCPAxis* axis : m_plot->axes())
        axis->grid()->setLayer(series);
    legend->setLayer(axes);
    if (selectionRect()) selectionRect()->setLayer(axes);
    for (const char* name : {"background", "grid", "legend", "overlay"})
        removeLayer(layer(name));
    series->setMode(QCPLayer::lmLogical);
    axes->setMode(QCPLayer::lmBuffered);
    connect(this, &QCustomPlot::beforeReplot, this, &Chart::prepareForDrawing);
}

Chart::~Chart() = default;

ChartSeries& Chart::addSeries(const QString& name, SeriesKind kind, QColor color) {
    m_series.push_back(std::make_unique<ChartSeries>(*this, SeriesCount(), name, kind, color));
    return *m_series.back();
}

double Chart::maxLeftAxisValue() const {
    bool any = false;
    double top = 0;
    for (const auto& s : m_series) {
        if (!s->active() || s->count() == 0) continue;
        const double v = s->maxYValue();
        top = any ? std::max(top, v) : v;
        any = true;
    }
    return top;
}

void Chart::setMarginTopPercent(int percent) {
    m_marginTopPercent = percent;
    if (percent > 0) {
        axisRect()->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
        axisRect()->setMargins(QMargins(0, height() * percent / 100, 0, 0));
    } else {
        axisRect()->setAutoMargins(QCP::msAll);
    }
    markForRedraw();
}

void Chart::resizeEvent(QResizeEvent* event) {
    if (m_marginTopPercent > 0)
        axisRect()->setMargins(
            QMargins(0, event->size().height() * m_marginTopPercent / 100, 0, 0));
    QCustomPlot::resizeEvent(event);
}

void Chart::putSeriesOnTopLayer(ChartSeries& series) {
    // Painted straight into the window with the series below it, after them.
    QCPLayer* top = layer("marker");
    if (!top) {
        addLayer("marker", layer("main"), QCustomPlot::limAbove);
        top = layer("marker");
    }
    series.plottable()->setLayer(top);
    markForRedraw();
}

void Chart::markForRedraw() {
    m_wholeRedrawPending = true;
    scheduleRedraw();
}

void Chart::unmarkSeries() {
    for (auto& s : m_series)
        s->m_marked = false;
}

void Chart::markPointsForRedraw(const ChartSeries& series) {
    QCPLayer* layer = series.plottable()->layer();
    if (std::find(m_stalePointLayers.begin(), m_stalePointLayers.end(), layer) ==
        m_stalePointLayers.end())
        m_stalePointLayers.push_back(layer);
    scheduleRedraw();
}

void Chart::scheduleRedraw() {
    // Any number of changes before the next turn of the event loop make one redraw.
    if (m_redrawQueued) return;
    m_redrawQueued = true;
    QMetaObject::invokeMethod(this, &Chart::redraw, Qt::QueuedConnection);
}

void Chart::redraw() {
    m_redrawQueued = false;
    if (!m_wholeRedrawPending && m_stalePointLayers.empty()) return; // replotted meanwhile
    if (m_wholeRedrawPending || !pointsAloneCanBeRedrawn()) {
        replot(QCustomPlot::rpRefreshHint);
        return;
    }
    m_stalePointLayers.clear();
    unmarkSeries();
    fitBarPens();
    // Only the plot changed; the axes, their labels and the controls over them stay as painted.
    update(seriesArea());
    // A redraw of the points is a redraw like any other to those who count them.
    emit afterReplot();
}

bool Chart::pointsAloneCanBeRedrawn() const {
    if (!m_leftAxis->showsItsRange() || !m_bottomAxis->showsItsRange()) return false;
    // The buffers must hold the picture of the present layout: drawn, none lost, not resized.
    if (mPaintBuffers.isEmpty() || mPaintBuffers.first()->size() != viewport().size()) return false;
    for (const auto& buffer : mPaintBuffers)
        if (buffer->invalidated()) return false;
    for (const QCPLayer* layer : m_stalePointLayers)
        if (!paintedStraight(layer)) return false;
    return true;
}

// The layers below the first buffered one: QCustomPlot draws them into a buffer of their own,
// which the chart does not paint; it paints them straight into the window instead.
bool Chart::paintedStraight(const QCPLayer* layer) const {
    for (const QCPLayer* l : mLayers) {
        if (l->mode() == QCPLayer::lmBuffered) return false;
        if (l == layer) return true;
    }
    return false;
}

QRect Chart::seriesArea() const {
    // A plottable is clipped to the plot moved up by one pixel.
    const QRect plot = m_plot->rect();
    return plot.united(plot.translated(0, -1));
}

void Chart::paintEvent(QPaintEvent* event) {
    QCPPainter painter(this);
    if (!painter.isActive()) return;
    QRegion rest = event->region();
    // The series draw within the series area alone, each clipped to it by its layer.
    bool seriesPainted = false;
    if (canvasCanBeUsed()) {
        const QRect inside = (rest & (seriesArea() & rect())).boundingRect();
        if (!inside.isEmpty()) {
            if (!paintInPlace(painter, inside)) paintOnCanvas(painter, inside);
            rest -= inside;
        }
        seriesPainted = true;
        if (rest.isEmpty()) return;
        painter.setClipRegion(rest);
    }
    // What QCustomPlot paints, with the series drawn in place of their buffer.
    if (mBackgroundBrush.style() != Qt::NoBrush)
        for (const QRect& r : rest)
            painter.fillRect(r, mBackgroundBrush);
    drawBackground(&painter);
    int straight = 0;
    for (QCPLayer* layer : mLayers) {
        if (!paintedStraight(layer)) break;
        ++straight;
        if (layer->visible() && !seriesPainted) LayerDrawing::drawLayer(layer, &painter);
    }
    // The first buffer holds the layers painted straight, when there are any.
    for (qsizetype i = straight > 0 ? 1 : 0; i < mPaintBuffers.size(); ++i)
        mPaintBuffers.at(i)->draw(&painter);
}

bool Chart::canvasCanBeUsed() const {
    return mBackgroundBrush.style() == Qt::SolidPattern &&
           mBackgroundBrush.color().alpha() == 255 && mBackgroundPixmap.isNull() &&
           devicePixelRatioF() == 1.0 && !mPaintBuffers.isEmpty() &&
           paintedStraight(mLayers.value(0));
}

// The plot is composed in an image of its own, one copy to the window: the background, the
// series drawn into its memory, then the few pixels of the axes' buffer that lie over the plot.
// Painted the usual way, the background is filled, the series stroked and the whole buffer
// blended over them, at every block.
void Chart::paintOnCanvas(QCPPainter& painter, const QRect& box) {
    // On the screen the plot gets pixels of which nothing is recorded; a picture of the chart
    // painted elsewhere leaves the screen as it was.
    QBackingStore* store = backingStore();
    if (!store || painter.paintEngine()->paintDevice() == store->paintDevice()) {
        m_painted.valid = false;
        m_changedPixelsStored = -1;
    }
    if (m_canvas.size() != box.size()) m_canvas = QImage(box.size(), QImage::Format_RGB32);
    m_canvas.fill(mBackgroundBrush.color());
    {
        QCPPainter canvasPainter(&m_canvas);
        canvasPainter.translate(-box.topLeft());
        for (QCPLayer* layer : mLayers) {
            if (!paintedStraight(layer)) break;
            if (layer->visible()) LayerDrawing::drawLayer(layer, &canvasPainter);
        }
    }
    putOverlay(m_canvas, box, -box.topLeft());
    painter.drawImage(box.topLeft(), m_canvas);
}

// On the screen the plot is composed where it is shown, in the window's backing store, when the
// chart paints there and nothing covers the box: the same pixels as on the canvas, without
// the copy.
bool Chart::paintInPlace(QCPPainter& painter, const QRect& box) {
    QBackingStore* store = backingStore();
    QPaintEngine* engine = painter.paintEngine();
    if (!store || !engine || !store->paintDevice() ||
        engine->paintDevice() != store->paintDevice() ||
        store->paintDevice()->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(store->paintDevice());
    if ((image->format() != QImage::Format_RGB32 &&
         image->format() != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0 || painter.worldTransform().type() != QTransform::TxNone)
        return false;
    const QPoint shift = mapTo(window(), QPoint(0, 0));
    const QRect target = box.translated(shift);
    if (!image->rect().contains(target) || !(QRegion(target) - engine->systemClip()).isEmpty())
        return false;
    const bool whole = box == (seriesArea() & rect());
    const Painted::Where here{image, image->constBits(), image->size(), target};
    const bool shown = whole && m_painted.valid && m_painted.where == here;
    m_inPlace = {&painter, image, shift, target};
    bool inkTried = false;
    if (whole && inkCanBeUsed()) {
        inkTried = true;
        if (paintInk(painter, *image, box, shift, shown && m_painted.ink)) {
            m_inPlace = {};
            m_painted.where = here;
            m_painted.valid = true;
            m_painted.ink = true;
            return true;
        }
    }
    // Of a plot painted here last time, only what was drawn on it is cleared. A picture of runs
    // that failed leaves whatever the painter drew before it gave up.
    const QRgb background = mBackgroundBrush.color().rgb();
    auto clear = [&](int y, int from, int to) {
        std::fill(reinterpret_cast<QRgb*>(image->scanLine(y)) + from,
                  reinterpret_cast<QRgb*>(image->scanLine(y)) + to + 1, background);
    };
    if (shown && !m_painted.ink && !inkTried) {
        for (int y = target.top(); y <= target.bottom(); ++y) {
            const auto& row = m_painted.rows[static_cast<std::size_t>(y - target.top())];
            if (row.first <= row.second) clear(y, row.first, row.second);
        }
        if (m_overlayStale) findOverlay();
        for (const OverlayRun& run : m_overlay)
            if (box.contains(run.x, run.y))
                clear(run.y + shift.y(), run.x + shift.x(),
                      std::min(run.x + run.length - 1, box.right()) + shift.x());
    } else {
        for (int y = target.top(); y <= target.bottom(); ++y)
            clear(y, target.left(), target.right());
    }
    m_painted.where = here;
    m_painted.valid = whole;
    m_painted.ink = false;
    m_changedPixelsStored = -1;
    m_painted.rows.assign(static_cast<std::size_t>(target.height()), {INT_MAX, INT_MIN});
    for (QCPLayer* layer : mLayers) {
        if (!paintedStraight(layer)) break;
        if (!layer->visible()) continue;
        // Anything but a series may draw where it likes within the plot.
        for (QCPLayerable* child : layer->children())
            if (child->realVisibility() && !dynamic_cast<SeriesGraph*>(child))
                recordPainted(target);
        LayerDrawing::drawLayer(layer, &painter);
    }
    m_inPlace = {};
    putOverlay(*image, box, shift);
    return true;
}

// When all that the series draw is whole pixels of their colours.
bool Chart::inkCanBeUsed() const {
    for (const QCPLayer* layer : mLayers) {
        if (!paintedStraight(layer)) break;
        if (!layer->visible()) continue;
        for (QCPLayerable* child : layer->children()) {
            if (!child->realVisibility()) continue;
            const auto* graph = dynamic_cast<const SeriesGraph*>(child);
            if (!graph || !graph->drawsPixelsAlone()) return false;
        }
    }
    return true;
}

// The series are drawn as a picture of runs per column, and of the window's pixels only those
// whose colour changed are stored: a steady signal changes few of them, where clearing and
// drawing the plot stores every pixel that the series cover, twice. `onShown`: the window shows
// the last picture of runs, with the overlay. False when something was drawn by the painter
// instead; the window's plot must then be painted whole.
bool Chart::paintInk(QCPPainter& painter, QImage& image, const QRect& box, QPoint shift,
                      bool onShown) {
    const QRect target = box.translated(shift);
    const QRgb background = mBackgroundBrush.color().rgb();
    if (m_ink.shown.width() != target.width() || m_ink.shown.height() != target.height() ||
        m_ink.palette.empty() || m_ink.palette[0] != background)
        onShown = false;
    if (!onShown) {
        // Everything is written anew: colours no longer used leave the palette.
        m_ink.shown.reset(target.width(), target.height());
        m_ink.shown.finish();
        m_ink.palette.assign(1, background);
    }
    m_ink.next.reset(target.width(), target.height());
    m_ink.drawing = true;
    m_ink.broken = false;
    for (QCPLayer* layer : mLayers) {
        if (!paintedStraight(layer)) break;
        if (layer->visible()) LayerDrawing::drawLayer(layer, &painter);
        if (m_ink.broken) break;
    }
    m_ink.drawing = false;
    if (m_ink.broken) return false;
    m_ink.next.finish();

    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    auto at = [&](int x, int y) {
        return pixels + (target.top() + y) * stride + target.left() + x;
    };
    const QRgb* palette = m_ink.palette.data();
    if (!onShown) {
        for (int y = 0; y < target.height(); ++y)
            std::fill(at(0, y), at(0, y) + target.width(), background);
        for (int x = 0; x < target.width(); ++x)
            for (const plot::Run& r : m_ink.next.column(x))
                for (int y = r.top; y <= r.bottom; ++y)
                    *at(x, y) = palette[r.color];
        putOverlay(image, box, shift);
        m_changedPixelsStored = -1;
    } else {
        const OverlayColumns& overlay = overlayColumns(box);
        qsizetype stored = 0;
        m_ink.next.forEachChange(m_ink.shown, [&](int x, int top, int bottom, std::uint8_t c) {
            const QRgb color = palette[c];
            QRgb* p = at(x, top);
            for (int y = top; y <= bottom; ++y, p += stride)
                *p = color;
            stored += bottom - top + 1;
            // The overlay's pixels go back over what was just stored; those it hides whole did
            // not change.
            for (int i = overlay.first[x]; i < overlay.first[x + 1]; ++i) {
                const auto& [y, src] = overlay.pixels[static_cast<std::size_t>(i)];
                if (y < top || y > bottom) continue;
                *at(x, y) = sourceOver(src, color);
                if (qAlpha(src) == 255) --stored;
            }
        });
        m_changedPixelsStored = stored;
    }
    std::swap(m_ink.shown, m_ink.next);
    return true;
}

// The overlay's pixels within the box by column of the box, top to bottom.
const Chart::OverlayColumns& Chart::overlayColumns(const QRect& box) {
    if (m_overlayStale) findOverlay();
    OverlayColumns& c = m_overlayColumns;
    if (c.box == box && c.version == m_overlayVersion) return c;
    c.box = box;
    c.version = m_overlayVersion;
    c.first.assign(static_cast<std::size_t>(box.width()) + 1, 0);
    c.pixels.clear();
    std::vector<std::pair<int, QPoint>> found; // column, (row, x in the chart)
    for (const OverlayRun& run : m_overlay) {
        if (run.y < box.top() || run.y > box.bottom()) continue;
        const int to = std::min(run.x + run.length, box.right() + 1);
        for (int x = std::max(run.x, box.left()); x < to; ++x)
            found.push_back({x - box.left(), QPoint(x, run.y)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [column, p] : found) {
        ++c.first[static_cast<std::size_t>(column) + 1];
        c.pixels.push_back({p.y() - box.top(), reinterpret_cast<const QRgb*>(
                                                   m_overlayImage.constScanLine(p.y()))[p.x()]});
    }
    for (int x = 0; x < box.width(); ++x)
        c.first[static_cast<std::size_t>(x) + 1] += c.first[static_cast<std::size_t>(x)];
    return c;
}

// The pixels of the buffers above the series that lie in the box, over the image, where chart
// point p is image point p + shift.
void Chart::putOverlay(QImage& image, const QRect& box, QPoint shift) {
    if (m_overlayStale) findOverlay();
    for (const OverlayRun& run : m_overlay) {
        if (run.y < box.top() || run.y > box.bottom()) continue;
        const int from = std::max(run.x, box.left());
        const int to = std::min(run.x + run.length, box.right() + 1);
        if (from >= to) continue;
        const QRgb* src = reinterpret_cast<const QRgb*>(m_overlayImage.constScanLine(run.y));
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(run.y + shift.y())) + shift.x();
        for (int x = from; x < to; ++x)
            dst[x] = sourceOver(src[x], dst[x]);
    }
}

// Premultiplied source over an opaque pixel.
QRgb Chart::sourceOver(QRgb src, QRgb dst) {
    const int a = qAlpha(src);
    if (a == 255) return src;
    auto channel = [a](int s, int d) { return s + (d * (255 - a) + 127) / 255; };
    return qRgb(channel(qRed(src), qRed(dst)), channel(qGreen(src), qGreen(dst)),
                channel(qBlue(src), qBlue(dst)));
}

// The buffers above the series, as one image, and the runs of their pixels that cover the plot.
void Chart::findOverlay() {
    m_overlayStale = false;
    ++m_overlayVersion;
    m_overlay.clear();
    m_overlayImage = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_overlayImage.fill(Qt::transparent);
    {
        QCPPainter p(&m_overlayImage);
        for (qsizetype i = 1; i < mPaintBuffers.size(); ++i)
            mPaintBuffers.at(i)->draw(&p);
    }
    const QRect area = seriesArea() & rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(m_overlayImage.constScanLine(y));
        for (int x = area.left(); x <= area.right();) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x <= area.right() && qAlpha(line[x]) != 0)
                ++x;
            m_overlay.push_back({y, start, x - start});
        }
    }
}

void Chart::prepareForDrawing() {
    // A full replot draws everything pending.
    m_wholeRedrawPending = false;
    unmarkSeries();
    m_overlayStale = true;
    m_painted.valid = false;
    m_stalePointLayers.clear();
    m_leftAxis->applyRange();
    m_bottomAxis->applyRange();
    fitBarPens();
}

void Chart::fitBarPens() {
    // Bars stand on the bottom of the plot, whatever the scale, and are as wide as their
    // points are apart.
    for (auto& s : m_series) {
        if (s->kind() != SeriesKind::Bar || s->count() < 2) continue;
        const double apart = xAxis->coordToPixel(s->xValue(1)) - xAxis->coordToPixel(s->xValue(0));
        QPen pen = s->plottable()->pen();
        pen.setWidth(std::max(1, static_cast<int>(std::lround(apart))));
        s->plottable()->setPen(pen);
    }
}
