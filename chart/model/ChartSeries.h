// SPDX-License-Identifier: GPL-3.0-or-later
// One series of a chart as the window sees it: its points in ascending X with their labels, its
// pen and whether it is shown. Changing the points only marks the chart for redrawing.
#pragma once

#include <QColor>
#include <QString>
#include <qcustomplot.h>

#include <utility>
#include <vector>

namespace kvel {

class ChartModel;

enum class SeriesKind {
    FastLine, // a polyline through the points
    Bar,      // one vertical bar per point, standing on the bottom of the plot
    Line,     // a polyline with optional point markers
    Point,    // markers only
    Gantt,    // never filled by this program; drawn as markers
};

// Owns its points; the plottable only borrows them for drawing.
class ChartSeries {
  public:
    ChartSeries(ChartModel& chart, int index, QString name, SeriesKind kind, QColor color);

    const QString& name() const { return m_name; }
    SeriesKind kind() const { return m_kind; }
    QColor seriesColor() const { return m_color; }
    // The line pen; by default the series colour, solid, one pixel.
    void setLinePen(QColor color, Qt::PenStyle style = Qt::SolidLine);
    QColor linePenColor() const { return m_penColor; }
    Qt::PenStyle linePenStyle() const { return m_penStyle; }
    void setPointMarkersVisible(bool visible);

    bool active() const { return m_active; }
    void setActive(bool active);

    // Room for n points without reallocating.
    void reserve(int n);
    // Puts the point after every point whose X is not greater (appends when X ascends).
    void addXY(double x, double y, const QString& label = QString());
    // The same as addXY(point(i).first, point(i).second) for i from 0 to n - 1, in one go while
    // X ascends: no place to find and no list to grow for each of a block's 2,000 points.
    template <class PointAt> void addXYs(int n, PointAt point);
    void clear();

    int count() const;
    double xValue(int i) const;
    double yValue(int i) const;
    QString label(int i) const;
    // Largest and smallest Y of the points; 0 when there are none.
    double maxYValue() const;
    double minYValue() const;

    QCPGraph* plottable() const { return m_graph; }

  private:
    friend class ChartModel;
    int insertionIndex(double x) const;
    // Room for n points after the last, marked for redrawing, when a point at firstX goes there
    // and no point has a label; null otherwise.
    QCPGraphData* roomAtEnd(int n, double firstX);
    void dropLast(int n);
    // Once until the chart has redrawn it, and only while it is shown.
    void markForRedraw();

    ChartModel& m_chart;
    int m_index;
    QString m_name;
    SeriesKind m_kind;
    QColor m_color;
    QColor m_penColor;
    Qt::PenStyle m_penStyle = Qt::SolidLine;
    bool m_active = true;
    QCPGraph* m_graph = nullptr;
    QSharedPointer<QCPGraphDataContainer> m_data;
    // Labels beside the points, same order; none while every label is empty.
    std::vector<QString> m_labels;
    bool m_labelled = false;
    bool m_marked = false; // its points are due to be redrawn
};

template <class PointAt> void ChartSeries::addXYs(int n, PointAt point) {
    int i = 0;
    if (QCPGraphData* room = n > 0 ? roomAtEnd(n, point(0).first) : nullptr) {
        for (; i < n; ++i) {
            const std::pair<double, double> p = point(i);
            // Where X falls back (or is not a number) the rest go in one at a time.
            if (i > 0 && !(room[i - 1].key <= p.first)) break;
            room[i].key = p.first;
            room[i].value = p.second;
        }
        if (i < n) dropLast(n - i);
    }
    for (; i < n; ++i) {
        const std::pair<double, double> p = point(i);
        addXY(p.first, p.second);
    }
}

} // namespace kvel
