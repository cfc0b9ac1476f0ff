#include "platform/Chart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// QCustomPlot's containers insert before equal keys and cannot reserve; ours keeps the
// program's order (after equal keys) and grows once.
template <class Data> class SeriesData : public QCPDataContainer<Data> {
  public:
    void reserve(int n) { this->mData.reserve(n); }
    int capacity() const { return static_cast<int>(this->mData.capacity()); }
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

// A graph that draws a solid one-pixel line in one batch of whole-pixel segments: the pixels of
// a separate line per pair of points, in one call to the painter instead of a thousand and more.
class SeriesGraph : public QCPGraph {
  public:
    using QCPGraph::QCPGraph;

  protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        const QPen& pen = painter->pen();
        if (pen.style() != Qt::SolidLine || pen.widthF() > 1 || mAntialiased ||
            painter->modes().testFlag(QCPPainter::pmVectorized)) {
            QCPGraph::drawLinePlot(painter, lines);
            return;
        }
        if (pen.color().alpha() == 0) return;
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
        painter->drawLines(m_segments);
    }

  private:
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

TChartSeries::TChartSeries(TChart& chart, int index, QString name, SeriesKind kind, QColor color)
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

void TChartSeries::setLinePen(QColor color, Qt::PenStyle style) {
    m_penColor = color;
    m_penStyle = style;
    m_graph->setPen(QPen(color, 1, style, Qt::FlatCap));
    m_chart.markForRedraw();
}

void TChartSeries::setPointMarkersVisible(bool visible) {
    m_graph->setScatterStyle(visible ? QCPScatterStyle(QCPScatterStyle::ssCircle, 5)
                                     : QCPScatterStyle(QCPScatterStyle::ssNone));
}

void TChartSeries::setActive(bool active) {
    m_active = active;
    m_graph->setVisible(active);
    m_chart.markForRedraw();
}

void TChartSeries::reserve(int n) {
    reservable(m_data).reserve(n);
    m_labels.reserve(static_cast<std::size_t>(n));
}

int TChartSeries::count() const {
    return m_data->size();
}

double TChartSeries::xValue(int i) const {
    return m_data->at(i)->key;
}

double TChartSeries::yValue(int i) const {
    return m_data->at(i)->value;
}

QString TChartSeries::label(int i) const {
    return m_labels.at(static_cast<std::size_t>(i));
}

int TChartSeries::insertionIndex(double x) const {
    // Fast path: points arrive in ascending X.
    const int n = count();
    if (n == 0 || xValue(n - 1) <= x) return n;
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

void TChartSeries::addXY(double x, double y, const QString& label) {
    const int at = insertionIndex(x);
    reservable(m_data).insertAt(at, QCPGraphData(x, y));
    m_labels.insert(m_labels.begin() + at, label);
    if (m_active) m_chart.markPointsForRedraw(*this);
}

void TChartSeries::clear() {
    m_data->clear();
    m_labels.clear();
    if (m_active) m_chart.markPointsForRedraw(*this);
    emit m_chart.seriesCleared(m_index);
}

double TChartSeries::maxYValue() const {
    const int n = count();
    if (n == 0) return 0;
    double top = -std::numeric_limits<double>::infinity();
    for (auto it = m_data->constBegin(); it != m_data->constEnd(); ++it)
        top = std::max(top, it->value);
    return top;
}

// ---------------------------------------------------------------------------------------------

TChartAxis::TChartAxis(TChart& chart, QCPAxis* axis)
    : m_chart(chart), m_axis(axis), m_linearTicker(axis->ticker()),
      m_logTicker(new QCPAxisTickerLog) {}

void TChartAxis::setAutomatic(bool on) {
    m_automatic = on;
    m_chart.markForRedraw();
}

void TChartAxis::setMinimum(double value) {
    if (value > m_maximum) throw std::runtime_error("Axis Minimum Value must be <= Maximum");
    m_minimum = value;
    m_chart.markForRedraw();
}

void TChartAxis::setMaximum(double value) {
    if (value < m_minimum) throw std::runtime_error("Axis Maximum Value must be >= Minimum");
    m_maximum = value;
    m_chart.markForRedraw();
}

void TChartAxis::setLogarithmic(bool on) {
    if (on && (m_minimum < 0 || m_maximum < 0))
        throw std::runtime_error("Logarithmic Axis Min and Max values should be >= 0");
    if (on == m_logarithmic) return;
    m_logarithmic = on;
    m_axis->setScaleType(on ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    m_axis->setNumberFormat(on ? "eb" : "gb");
    m_axis->setTicker(on ? m_logTicker : m_linearTicker);
    m_chart.markForRedraw();
}

void TChartAxis::applyRange() {
    QCPRange range;
    if (rangeToShow(range)) m_axis->setRange(range);
}

bool TChartAxis::showsItsRange() const {
    QCPRange range;
    return !rangeToShow(range) || range == m_axis->range();
}

bool TChartAxis::rangeToShow(QCPRange& range) const {
    double lower = m_minimum, upper = m_maximum;
    if (m_automatic) {
        const bool vertical = m_axis->orientation() == Qt::Vertical;
        bool any = false;
        for (int i = 0; i < m_chart.SeriesCount(); ++i) {
            const TChartSeries& s = m_chart.Series(i);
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

TChart::TChart(QWidget* parent) : QCustomPlot(parent) {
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
    m_leftAxis = std::make_unique<TChartAxis>(*this, yAxis);
    m_bottomAxis = std::make_unique<TChartAxis>(*this, xAxis);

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
    connect(this, &QCustomPlot::beforeReplot, this, &TChart::prepareForDrawing);
}

TChart::~TChart() = default;

TChartSeries& TChart::addSeries(const QString& name, SeriesKind kind, QColor color) {
    m_series.push_back(std::make_unique<TChartSeries>(*this, SeriesCount(), name, kind, color));
    return *m_series.back();
}

double TChart::maxLeftAxisValue() const {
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

void TChart::setMarginTopPercent(int percent) {
    m_marginTopPercent = percent;
    if (percent > 0) {
        axisRect()->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
        axisRect()->setMargins(QMargins(0, height() * percent / 100, 0, 0));
    } else {
        axisRect()->setAutoMargins(QCP::msAll);
    }
    markForRedraw();
}

void TChart::resizeEvent(QResizeEvent* event) {
    if (m_marginTopPercent > 0)
        axisRect()->setMargins(
            QMargins(0, event->size().height() * m_marginTopPercent / 100, 0, 0));
    QCustomPlot::resizeEvent(event);
}

void TChart::putSeriesOnTopLayer(TChartSeries& series) {
    // Painted straight into the window with the series below it, after them.
    QCPLayer* top = layer("marker");
    if (!top) {
        addLayer("marker", layer("main"), QCustomPlot::limAbove);
        top = layer("marker");
    }
    series.plottable()->setLayer(top);
    markForRedraw();
}

void TChart::markForRedraw() {
    m_wholeRedrawPending = true;
    scheduleRedraw();
}

void TChart::markPointsForRedraw(const TChartSeries& series) {
    QCPLayer* layer = series.plottable()->layer();
    if (std::find(m_stalePointLayers.begin(), m_stalePointLayers.end(), layer) ==
        m_stalePointLayers.end())
        m_stalePointLayers.push_back(layer);
    scheduleRedraw();
}

void TChart::scheduleRedraw() {
    // Any number of changes before the next turn of the event loop make one redraw.
    if (m_redrawQueued) return;
    m_redrawQueued = true;
    QMetaObject::invokeMethod(this, &TChart::redraw, Qt::QueuedConnection);
}

void TChart::redraw() {
    m_redrawQueued = false;
    if (!m_wholeRedrawPending && m_stalePointLayers.empty()) return; // replotted meanwhile
    if (m_wholeRedrawPending || !pointsAloneCanBeRedrawn()) {
        replot(QCustomPlot::rpRefreshHint);
        return;
    }
    m_stalePointLayers.clear();
    fitBarPens();
    // Only the plot changed; the axes, their labels and the controls over them stay as painted.
    update(seriesArea());
    // A redraw of the points is a redraw like any other to those who count them.
    emit afterReplot();
}

bool TChart::pointsAloneCanBeRedrawn() const {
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
bool TChart::paintedStraight(const QCPLayer* layer) const {
    for (const QCPLayer* l : mLayers) {
        if (l->mode() == QCPLayer::lmBuffered) return false;
        if (l == layer) return true;
    }
    return false;
}

QRect TChart::seriesArea() const {
    // A plottable is clipped to the plot moved up by one pixel.
    const QRect plot = m_plot->rect();
    return plot.united(plot.translated(0, -1));
}

void TChart::paintEvent(QPaintEvent* event) {
    QCPPainter painter(this);
    if (!painter.isActive()) return;
    // What QCustomPlot paints, with the series drawn in place of their buffer.
    if (mBackgroundBrush.style() != Qt::NoBrush)
        for (const QRect& r : event->region())
            painter.fillRect(r, mBackgroundBrush);
    drawBackground(&painter);
    int straight = 0;
    for (QCPLayer* layer : mLayers) {
        if (!paintedStraight(layer)) break;
        ++straight;
        if (layer->visible()) LayerDrawing::drawLayer(layer, &painter);
    }
    // The first buffer holds the layers painted straight, when there are any.
    for (qsizetype i = straight > 0 ? 1 : 0; i < mPaintBuffers.size(); ++i)
        mPaintBuffers.at(i)->draw(&painter);
}

void TChart::prepareForDrawing() {
    // A full replot draws everything pending.
    m_wholeRedrawPending = false;
    m_stalePointLayers.clear();
    m_leftAxis->applyRange();
    m_bottomAxis->applyRange();
    fitBarPens();
}

void TChart::fitBarPens() {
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
