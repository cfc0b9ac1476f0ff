// SPDX-License-Identifier: GPL-3.0-or-later
// The plottable of a series: its solid one-pixel lines and bars become whole-pixel segments, one
// column at a time straight from the points where the axes allow it.
#pragma once

#include <QColor>
#include <QLine>
#include <QList>
#include <QRect>
#include <qcustomplot.h>

namespace kvel {

// Where a graph's pixels go: the compositor that made it.
class GraphTarget {
  public:
    // Whole-pixel segments drawn straight into the memory the painter paints on; false when the
    // painter must draw them.
    virtual bool drawLinesInPlace(QPainter* painter, const QColor& color,
                                  const QList<QLine>& segments) = 0;
    // What a series drew by other means within the rectangle, for the chart to clear next time.
    virtual void markPainted(const QPainter* painter, const QRect& rect) = 0;

  protected:
    ~GraphTarget() = default;
};

// The segments are stored into the chart's memory when the chart composes the plot itself
// (GraphTarget::drawLinesInPlace), else drawn by the painter in one call. What it draws by
// other means is reported for the chart to clear.
class SeriesGraph : public QCPGraph {
  public:
    // The plot owns the graph, as any plottable; it draws through the target that made it.
    SeriesGraph(GraphTarget& target, QCPAxis* keyAxis, QCPAxis* valueAxis)
        : QCPGraph(keyAxis, valueAxis), m_target(target) {}

    // Whether draw() on the screen stores whole pixels of one colour and nothing else: true when
    // it goes from the points to pixels itself or has no points. A point that is not a number
    // still sends it to QCustomPlot (see drawnStraightFromData).
    bool drawsPixelsAlone() const;

  protected:
    // A line or bars of one thin pen on linear axes go from the points to whole pixels at once:
    // per column the first and last point and the lowest and highest, as QCustomPlot's sampling
    // keeps them, without its passes over the data and its lines in floating point.
    void draw(QCPPainter* painter) override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
    // Bars one pixel wide: one vertical segment per pair of points.
    void drawImpulsePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
    void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                         const QCPScatterStyle& style) const override;
    void drawFill(QCPPainter* painter, QVector<QPointF>* lines) const override;

  private:
    bool goesStraightFromData() const;
    bool drawnStraightFromData(QCPPainter* painter);
    // What the painter drew around the points, for the chart to clear at its next paint.
    void markPainted(const QCPPainter* painter, const QVector<QPointF>& points, double reach) const;
    bool thinSolid(const QPen& pen) const;
    bool drawsThinLines(const QCPPainter* painter) const;
    void drawSegments(QCPPainter* painter) const;

    GraphTarget& m_target;
    // Kept between redraws so that a redraw allocates nothing.
    mutable QList<QLine> m_segments;
};

} // namespace kvel
