// SPDX-License-Identifier: GPL-3.0-or-later
// A series' points, labels and pen, and the plottable that draws them.
#include "chart/model/ChartSeries.h"

#include "chart/model/ChartModel.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kvel {

namespace {

// QCustomPlot's containers insert before equal keys and cannot reserve; ours keeps the
// program's order (after equal keys) and grows once.
template <class Data> class SeriesData : public QCPDataContainer<Data> {
  public:
    void reserve(int n) { this->mData.reserve(n); }
    int capacity() const { return static_cast<int>(this->mData.capacity()); }
    void append(const Data& point) { this->mData.push_back(point); }
    Data* grow(int n) {
        this->mData.resize(this->mData.size() + n);
        return this->mData.data() + (this->mData.size() - n);
    }
    void shrink(int n) { this->mData.resize(this->mData.size() - n); }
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

} // namespace

ChartSeries::ChartSeries(ChartModel& chart, int index, QString name, SeriesKind kind, QColor color)
    : m_chart(chart), m_index(index), m_name(std::move(name)), m_kind(kind), m_color(color),
      m_penColor(color) {
    m_graph = chart.newGraph(chart.xAxis, chart.yAxis);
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
    markForRedraw();
}

QCPGraphData* ChartSeries::roomAtEnd(int n, double firstX) {
    if (m_labelled || insertionIndex(firstX) != count()) return nullptr;
    QCPGraphData* room = reservable(m_data).grow(n);
    markForRedraw();
    return room;
}

void ChartSeries::markForRedraw() {
    if (m_active && !m_marked) {
        m_marked = true;
        m_chart.markPointsForRedraw(*this);
    }
}

void ChartSeries::dropLast(int n) {
    reservable(m_data).shrink(n);
}

void ChartSeries::clear() {
    m_data->clear();
    m_labels.clear();
    m_labelled = false;
    markForRedraw();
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

double ChartSeries::minYValue() const {
    const int n = count();
    if (n == 0) return 0;
    double bottom = std::numeric_limits<double>::infinity();
    for (auto it = m_data->constBegin(); it != m_data->constEnd(); ++it)
        bottom = std::min(bottom, it->value);
    return bottom;
}

} // namespace kvel
