// SPDX-License-Identifier: GPL-3.0-or-later
// What the chart's paint buffers above the series put on the plot (the axes' ticks reach into
// it): drawn once after each full replot, and put back over the series at every paint.
#pragma once

#include <QImage>
#include <QRect>
#include <qcustomplot.h>

#include <span>
#include <utility>
#include <vector>

namespace kvel {

class PlotOverlay {
  public:
    // Pixels of one row, from x on, in the chart's coordinates.
    struct Run {
        int y;
        int x;
        int length;
    };
    // The overlay's pixels over a box of the plot, by column: rows within the box and colours.
    struct Columns {
        QRect box;
        int version = -1;
        std::vector<int> first; // column x: pixels[first[x]] .. pixels[first[x + 1] - 1]
        std::vector<std::pair<int, QRgb>> pixels;
    };

    // Until draw, the runs are those of buffers since drawn anew.
    bool stale() const { return m_stale; }
    void invalidate() { m_stale = true; }
    // The buffers as one image of the chart's size, and the runs of their pixels within area.
    void draw(std::span<const QSharedPointer<QCPAbstractPaintBuffer>> buffers, QSize size,
              const QRect& area);

    const std::vector<Run>& runs() const { return m_runs; }
    // The pixels that lie in the box, over the image, where chart point p is image point
    // p + shift.
    void putOver(QImage& image, const QRect& box, QPoint shift) const;
    // The pixels within the box by column of the box, top to bottom; kept until the box or the
    // overlay changes.
    const Columns& columns(const QRect& box);

    // Premultiplied source over an opaque pixel.
    static QRgb sourceOver(QRgb src, QRgb dst) {
        const int a = qAlpha(src);
        if (a == 255) return src;
        auto channel = [a](int s, int d) { return s + (d * (255 - a) + 127) / 255; };
        return qRgb(channel(qRed(src), qRed(dst)), channel(qGreen(src), qGreen(dst)),
                    channel(qBlue(src), qBlue(dst)));
    }

  private:
    QImage m_image;
    std::vector<Run> m_runs;
    bool m_stale = true;
    int m_version = 0;
    Columns m_columns;
};

} // namespace kvel
