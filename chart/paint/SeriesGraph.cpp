// SPDX-License-Identifier: GPL-3.0-or-later
// The column walk from a series' points to whole-pixel segments, and what the painter drew when
// the walk could not be taken.
#include "chart/paint/SeriesGraph.h"

#include <algorithm>
#include <cmath>

namespace kvel {

bool SeriesGraph::drawsPixelsAlone() const {
    if (mDataContainer->isEmpty()) return true;
    return goesStraightFromData() && thinSolid(mPen);
}

// When the direct way declines, QCPGraph::draw prepares the lines and calls back into the
// overrides below.
void SeriesGraph::draw(QCPPainter* painter) {
    if (!drawnStraightFromData(painter)) QCPGraph::draw(painter);
}

void SeriesGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    if (!drawsThinLines(painter)) {
        QCPGraph::drawLinePlot(painter, lines);
        markPainted(painter, lines, painter->pen().widthF());
        return;
    }
    if (painter->pen().color().alpha() == 0) return;
    applyDefaultAntialiasingHint(painter);
    m_segments.clear();
    m_segments.reserve(lines.size());
    // Each point is joined to the one before it, so n points without gaps give n - 1 segments.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QPointF& a = lines[i - 1];
        const QPointF& b = lines[i];
        // A point that is not a number leaves a gap.
        if (qIsNaN(a.x()) || qIsNaN(a.y()) || qIsNaN(b.x()) || qIsNaN(b.y())) continue;
        m_segments.append(QLine(a.toPoint(), b.toPoint()));
    }
    drawSegments(painter);
}

void SeriesGraph::drawImpulsePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    if (!drawsThinLines(painter)) {
        QCPGraph::drawImpulsePlot(painter, lines);
        markPainted(painter, lines, painter->pen().widthF());
        return;
    }
    if (painter->pen().color().alpha() == 0) return;
    applyDefaultAntialiasingHint(painter);
    m_segments.clear();
    m_segments.reserve(lines.size() / 2);
    // The points come in pairs, the two ends of one bar, hence the step of two.
    for (qsizetype i = 1; i < lines.size(); i += 2)
        m_segments.append(QLine(lines[i - 1].toPoint(), lines[i].toPoint()));
    drawSegments(painter);
}

void SeriesGraph::drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                                  const QCPScatterStyle& style) const {
    QCPGraph::drawScatterPlot(painter, scatters, style);
    // A symbol is centred on its point, so its size plus the pen's width is the full reach, which
    // markPainted halves.
    markPainted(painter, scatters, style.size() + style.pen().widthF());
}

void SeriesGraph::drawFill(QCPPainter* painter, QVector<QPointF>* lines) const {
    QCPGraph::drawFill(painter, lines);
    // A fill can cover far more than its outline's surroundings, so the whole clip rectangle is
    // reported.
    if (brush().style() != Qt::NoBrush) m_target.markPainted(painter, clipRect());
}

// Reversed or logarithmic axes are ruled out because drawnStraightFromData maps with one factor
// and one offset per axis, lower bounds at the left and bottom. A vertical key axis would break
// its grouping of points by pixel column.
bool SeriesGraph::goesStraightFromData() const {
    const QCPAxis* keyAxis = mKeyAxis.data();
    const QCPAxis* valueAxis = mValueAxis.data();
    return keyAxis && valueAxis && keyAxis->orientation() == Qt::Horizontal &&
           keyAxis->scaleType() == QCPAxis::stLinear &&
           valueAxis->scaleType() == QCPAxis::stLinear && !keyAxis->rangeReversed() &&
           !valueAxis->rangeReversed() && (mLineStyle == lsLine || mLineStyle == lsImpulse) &&
           mScatterStyle.isNone() && mBrush.style() == Qt::NoBrush && selection().isEmpty() &&
           mPen.color().alpha() == 255;
}

// True means nothing is left to draw, also for an empty series; false means no pixel has been
// drawn yet, so draw() can hand the whole series to QCPGraph.
bool SeriesGraph::drawnStraightFromData(QCPPainter* painter) {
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
    // For a plot 100 pixels wide from left 50 and keys 0 to 10, kx is 10 and bx is 50, so key 3
    // falls on pixel 80. ky is negative because pixel rows grow downwards.
    const double kx = plot.width() / keyAxis->range().size();
    const double bx = plot.left() - keyAxis->range().lower * kx;
    const double ky = -plot.height() / valueAxis->range().size();
    const double by = plot.bottom() - valueAxis->range().lower * ky;
    // Clamped before rounding, so that a point far outside the plot, even an infinite one, still
    // fits an int.
    auto pixel = [](double v) { return qRound(std::clamp(v, -1e6, 1e6)); };
    m_segments.clear();
    if (mLineStyle == lsImpulse) {
        // The row of value 0, where by is the whole mapping; bars of either sign start from it.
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
        // A column of a single height needs no vertical: the segments joining it to its neighbours
        // already end on that pixel.
        if (low != high) m_segments.append(QLine(column, low, column, high));
    };
    // Rows 10, 3 and 7 in column 5, then row 8 in column 6, give a vertical from 3 to 10 in column
    // 5 and a joining segment from (5, 7) to (6, 8).
    for (auto it = mDataContainer->constBegin(); it != mDataContainer->constEnd(); ++it) {
        // Segments gathered so far are not drawn yet, so leaving here paints nothing twice;
        // drawLinePlot clears the list before refilling it.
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
            // Joins the last point of the finished column to the first of the new one, which keeps
            // the line connected across columns without points.
            m_segments.append(QLine(column, last, x, y));
        }
        open = true;
        column = x;
        last = low = high = y;
    }
    // The loop closes a column only when the next one begins, so the last is closed here.
    if (open) closeColumn();
    drawSegments(painter);
    return true;
}

void SeriesGraph::markPainted(const QCPPainter* painter, const QVector<QPointF>& points,
                              double reach) const {
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const QPointF& p : points) {
        if (qIsNaN(p.x()) || qIsNaN(p.y())) continue;
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    // Without a single valid point left stays at infinity and right at minus infinity, and there
    // is nothing to report.
    if (!(left <= right)) return;
    // Far outside the plot only its edge matters, and the numbers must fit a rectangle.
    auto pixel = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    // Half the reach on each side, rounded up, plus a spare pixel: a reach of 1 gives a margin of
    // 2, so points from x 10.2 to 20.7 report 8 to 23.
    const int margin = static_cast<int>(std::ceil(reach / 2)) + 1;
    m_target.markPainted(
        painter,
        QRect(QPoint(pixel(std::floor(left)) - margin, pixel(std::floor(top)) - margin),
              QPoint(pixel(std::ceil(right)) + margin, pixel(std::ceil(bottom)) + margin)));
}

bool SeriesGraph::thinSolid(const QPen& pen) const {
    return pen.style() == Qt::SolidLine && pen.widthF() <= 1 && !mAntialiased;
}

// Tests the pen set on the painter, which need not be mPen. Vectorized output keeps QCustomPlot's
// own lines instead of whole-pixel ones.
bool SeriesGraph::drawsThinLines(const QCPPainter* painter) const {
    return thinSolid(painter->pen()) && !painter->modes().testFlag(QCPPainter::pmVectorized);
}

// Expects m_segments filled and the painter's pen set by the caller. Only the painter's fallback
// is reported through markPainted; segments the target stores itself are not.
void SeriesGraph::drawSegments(QCPPainter* painter) const {
    if (!m_target.drawLinesInPlace(painter, painter->pen().color(), m_segments)) {
        painter->drawLines(m_segments);
        QVector<QPointF> ends;
        for (const QLine& l : m_segments)
            ends << QPointF(l.p1()) << QPointF(l.p2());
        markPainted(painter, ends, painter->pen().widthF());
    }
}

} // namespace kvel
