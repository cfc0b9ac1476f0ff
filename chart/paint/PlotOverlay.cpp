// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay's image, its runs over the plot, and its pixels by column.
#include "chart/paint/PlotOverlay.h"

#include <algorithm>

namespace kvel {

// Paints the buffers in span order onto a transparent image, then scans it row by row. The area
// must lie within size, since the scan reads the image's rows directly. Runs come out by row, an
// order columns() relies on.
void PlotOverlay::draw(std::span<const QSharedPointer<QCPAbstractPaintBuffer>> buffers, QSize size,
                       const QRect& area) {
    m_stale = false;
    // Makes columns() rebuild its cache at the next call, even for an unchanged box.
    ++m_version;
    m_runs.clear();
    m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    {
        QCPPainter p(&m_image);
        for (const auto& buffer : buffers)
            buffer->draw(&p);
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
        for (int x = area.left(); x <= area.right();) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x <= area.right() && qAlpha(line[x]) != 0)
                ++x;
            m_runs.push_back({y, start, x - start});
        }
    }
}

// Blends through sourceOver, so the image must be opaque under the runs, and the box moved by
// shift must lie inside it.
void PlotOverlay::putOver(QImage& image, const QRect& box, QPoint shift) const {
    for (const Run& run : m_runs) {
        if (run.y < box.top() || run.y > box.bottom()) continue;
        const int from = std::max(run.x, box.left());
        // An exclusive end: a run at x 10 of length 5, in a box whose right is 12, stops at
        // min(15, 13) = 13.
        const int to = std::min(run.x + run.length, box.right() + 1);
        if (from >= to) continue;
        const QRgb* src = reinterpret_cast<const QRgb*>(m_image.constScanLine(run.y));
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(run.y + shift.y())) + shift.x();
        for (int x = from; x < to; ++x)
            dst[x] = sourceOver(src[x], dst[x]);
    }
}

const PlotOverlay::Columns& PlotOverlay::columns(const QRect& box) {
    Columns& c = m_columns;
    if (c.box == box && c.version == m_version) return c;
    c.box = box;
    c.version = m_version;
    c.first.assign(static_cast<std::size_t>(box.width()) + 1, 0);
    c.pixels.clear();
    std::vector<std::pair<int, QPoint>> found; // column, (row, x in the chart)
    for (const Run& run : m_runs) {
        if (run.y < box.top() || run.y > box.bottom()) continue;
        const int to = std::min(run.x + run.length, box.right() + 1);
        for (int x = std::max(run.x, box.left()); x < to; ++x)
            found.push_back({x - box.left(), QPoint(x, run.y)});
    }
    // Runs are stored by row, so a stable sort by column alone leaves each column top to bottom.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [column, p] : found) {
        // Counted one slot ahead for the running sum below: columns of 2, 0 and 1 pixels give 0,
        // 2, 0, 1 here and 0, 2, 2, 3 after it.
        ++c.first[static_cast<std::size_t>(column) + 1];
        c.pixels.push_back({p.y() - box.top(),
                            reinterpret_cast<const QRgb*>(m_image.constScanLine(p.y()))[p.x()]});
    }
    for (int x = 0; x < box.width(); ++x)
        c.first[static_cast<std::size_t>(x) + 1] += c.first[static_cast<std::size_t>(x)];
    return c;
}

} // namespace kvel
