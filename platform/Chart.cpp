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

} // namespace

// ---------------------------------------------------------------------------------------------

TChartSeries::TChartSeries(TChart& chart, int index, QString name, SeriesKind kind, QColor color)
    : m_chart(chart), m_index(index), m_name(std::move(name)), m_kind(kind), m_color(color),
      m_penColor(color) {
    m_graph = new QCPGraph(chart.xAxis, chart.yAxis);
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
    if (m_active) m_chart.markForRedraw();
}

void TChartSeries::clear() {
    m_data->clear();
    m_labels.clear();
    if (m_active) m_chart.markForRedraw();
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
        if (!any) return;
    }
    m_axis->setRange(drawableRange(lower, upper, m_logarithmic));
}

// ---------------------------------------------------------------------------------------------

TChart::TChart(QWidget* parent) : QCustomPlot(parent) {
    // Speed over polish: one redraw of a block must stay well under a millisecond.
    setNotAntialiasedElements(QCP::aeAll);
    setAntialiasedElements(QCP::aeNone);
    setPlottingHint(QCP::phFastPolylines, true);
    setPlottingHint(QCP::phCacheLabels, true);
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
    addLayer("marker", layer("main"), QCustomPlot::limAbove);
    // One paint buffer for all layers: each extra buffer is one more full-size fill and copy.
    layer("overlay")->setMode(QCPLayer::lmLogical);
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
    series.plottable()->setLayer("marker");
}

void TChart::markForRedraw() {
    // QCustomPlot coalesces queued replots into one at the next turn of the event loop.
    replot(QCustomPlot::rpQueuedReplot);
}

void TChart::prepareForDrawing() {
    m_leftAxis->applyRange();
    m_bottomAxis->applyRange();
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
