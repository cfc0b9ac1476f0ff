// SPDX-License-Identifier: GPL-3.0-or-later
// The chart a handler talks to: series addressed by index, points kept in ascending X, two axes
// with their own range rules, over QCustomPlot. Adding or clearing points only marks the chart
// for redrawing; it is drawn at the next turn of the event loop. How its pixels reach the screen
// is left to the subclass that paints it, which answers the few questions below.
#pragma once

#include "chart/model/ChartAxis.h"
#include "chart/model/ChartSeries.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <qcustomplot.h>

#include <memory>
#include <vector>

namespace kvel {

class ChartModel : public QCustomPlot {
    Q_OBJECT
  public:
    ~ChartModel() override;

    // Series in the order they were added; the index is the position.
    ChartSeries& addSeries(const QString& name, SeriesKind kind, QColor color);
    ChartSeries& series(int index) { return *m_series.at(index); }
    const ChartSeries& series(int index) const { return *m_series.at(index); }
    int seriesCount() const { return static_cast<int>(m_series.size()); }

    ChartAxis& leftAxis() { return *m_leftAxis; }
    ChartAxis& bottomAxis() { return *m_bottomAxis; }
    const ChartAxis& leftAxis() const { return *m_leftAxis; }
    const ChartAxis& bottomAxis() const { return *m_bottomAxis; }

    // The greatest and the smallest Y over the active series drawn against the left axis; 0
    // when none.
    double maxLeftAxisValue() const;
    double minLeftAxisValue() const;

    // Qt's backing store already draws every widget off-screen and copies it in one step, so
    // the switch is kept for the program to read; the picture is the same either way.
    bool bufferedDisplay() const { return m_buffered; }
    void setBufferedDisplay(bool on) { m_buffered = on; }

    // Space above the plot, in per cent of the chart's height.
    void setMarginTopPercent(int percent);

    // A line of text in the middle of the plot, over the series and the axes; empty removes it,
    // and the chart draws as it did without one.
    void setCaption(const QString& text);
    QString caption() const;

    // A layer above the main one, for series that must not be hidden by bars.
    void putSeriesOnTopLayer(ChartSeries& series);

    // Asks for one redraw of the whole chart at the next turn of the event loop.
    void markForRedraw();
    // Asks for a redraw of the series' points alone at the next turn of the event loop; the
    // whole chart is redrawn instead when the axes must change with the points.
    void markPointsForRedraw(const ChartSeries& series);
    // Brings the axes up to date with the settings and the data; runs before every replot.
    void prepareForDrawing();

  signals:
    // A series lost its points.
    void seriesCleared(int index);

  protected:
    explicit ChartModel(QWidget* parent);
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The largest (or smallest) Y over the active series; `beyond` says which is further out.
    double leftAxisExtreme(double (ChartSeries::*ofSeries)() const,
                           bool (*beyond)(double, double)) const;
    // What the chart asks of whoever paints it. The plottable that draws a new series' points
    // against the two axes; the plot owns it.
    virtual QCPGraph* newGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) = 0;
    // Where the series draw.
    virtual QRect seriesArea() const = 0;
    // Whether a paint of the series area alone shows the new points of series on these layers.
    virtual bool seriesAloneCanBeRepainted(const std::vector<QCPLayer*>& layers) const = 0;
    // The chart is drawn anew: what the screen shows of it is no longer known.
    virtual void drawnAnew() = 0;

    // A series asks for its graph and marks itself for redrawing.
    friend class ChartSeries;

    void scheduleRedraw();
    void unmarkSeries();
    void redraw();
    // When only points changed: the axes keep their ranges and the buffers hold a whole
    // picture of the present layout.
    bool pointsAloneCanBeRedrawn() const;
    void fitBarPens();

    std::vector<std::unique_ptr<ChartSeries>> m_series;
    std::unique_ptr<ChartAxis> m_leftAxis;
    std::unique_ptr<ChartAxis> m_bottomAxis;
    QCPItemText* m_caption = nullptr; // the plot owns it
    bool m_buffered = true;
    int m_marginTopPercent = 0;
    bool m_redrawQueued = false;
    bool m_wholeRedrawPending = true;
    // The layers whose series changed their points since the last redraw.
    std::vector<QCPLayer*> m_stalePointLayers;
};

} // namespace kvel
