// SPDX-License-Identifier: GPL-3.0-or-later
// How a chart's pixels reach the screen. The series are painted straight into the window at each
// paint, below one cached paint buffer that holds the axes; on the screen the plot is composed
// in the window's backing store itself, and where all that the series draw is whole pixels,
// only the pixels whose colour changed are stored.
#pragma once

#include "chart/paint/PlotColumns.h"
#include "chart/paint/PlotOverlay.h"
#include "chart/paint/SeriesGraph.h"

#include <QColor>
#include <QImage>
#include <QLine>
#include <QList>
#include <QPoint>
#include <QRect>
#include <qcustomplot.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kvel {

// It reads the plot QCustomPlot holds (its layers, buffers and plottables) and knows nothing of
// the series and axes that fill it.
class ChartCompositor final : private GraphTarget {
  public:
    // Arranges the chart's layers: the series on one painted straight, all else on one buffered.
    explicit ChartCompositor(QCustomPlot& chart);
    // The graph for a new series: the compositor paints its series through graphs it made. The
    // plot owns them.
    QCPGraph* newGraph(QCPAxis* keyAxis, QCPAxis* valueAxis);

    // Where the series draw: the plot and the row above it.
    QRect seriesArea() const;
    // Whether a paint of the series area alone shows the new points of series on these layers:
    // the buffers hold a whole picture of the present layout and the layers are painted straight.
    bool seriesAloneCanBeRepainted(const std::vector<QCPLayer*>& layers) const;
    // The buffers are being drawn anew: what the window shows of the plot is no longer known.
    void invalidate();
    // The chart's paint event.
    void paint(const QPaintEvent& event);

    // The plot's pixels that the last paint on the screen stored, when it stored only those
    // whose colour changed; -1 when it painted the plot whole.
    qsizetype changedPixelsStored() const { return m_changedPixelsStored; }

  private:
    bool drawLinesInPlace(QPainter* painter, const QColor& color,
                          const QList<QLine>& segments) override;
    void markPainted(const QPainter* painter, const QRect& rect) override;
    bool paintedStraight(const QCPLayer* layer) const;
    bool canvasCanBeUsed() const;
    void paintOnCanvas(QCPPainter& painter, const QRect& box);
    bool paintInPlace(QCPPainter& painter, const QRect& box);
    bool inkCanBeUsed() const;
    bool paintInk(QCPPainter& painter, QImage& image, const QRect& box, QPoint shift, bool onShown);
    void recordPainted(const QRect& rect);
    // The overlay of the buffers as they are now.
    PlotOverlay& overlay();

    QCustomPlot& m_chart;
    QCPAxisRect* m_plot;
    QImage m_canvas;
    PlotOverlay m_overlay;
    struct InPlace {
        const QPainter* painter = nullptr;
        QImage* image = nullptr;
        QPoint shift; // from chart to image
        QRect clip;   // in the image
    } m_inPlace;
    // What was drawn on the plot in the backing store since it was last cleared whole: for each
    // row of the target, the first and last column (first > last when none).
    struct Painted {
        struct Where {
            const QImage* image = nullptr;
            // A window's resize keeps the backing store's image but gives it new pixels.
            const uchar* pixels = nullptr;
            QSize size;
            QRect target;
            bool operator==(const Where&) const = default;
        } where;
        bool valid = false;
        bool ink = false; // the target shows m_ink.shown and the overlay; `rows` are not kept
        std::vector<std::pair<int, int>> rows;
    } m_painted;
    // The series' picture of the plot in the window's backing store, in the target's
    // coordinates, with colour indices into `palette`, whose first colour is the background.
    struct Ink {
        plot::ColumnPicture shown; // what the window shows
        plot::ColumnPicture next;  // drawn while `drawing`
        std::vector<QRgb> palette;
        bool drawing = false;
        bool broken = false; // the painter drew, or the palette is full
        // The index of a colour, added when new; 0 when the palette is full.
        std::uint8_t indexOf(QRgb color);
    } m_ink;
    qsizetype m_changedPixelsStored = -1;
};

} // namespace kvel
