// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-pixel segments, stored into pixels or kept as a picture of runs per column. The chart
// keeps the series of its plot as such a picture: two pictures of a steady signal differ in few
// runs, and comparing them costs a few steps per column where comparing pixels costs a pass
// over the plot.
#pragma once

#include <QLine>
#include <QList>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace kvel::plot {

// The minor coordinate at step k of a segment of n steps that moves by `move`: the nearest to
// the line, halves away from its first end.
inline int stepsMoved(long long k, int n, int move) {
    return n == 0 ? 0 : static_cast<int>((2 * k * move + n) / (2LL * n));
}

// A segment between whole pixels along its major axis u (rows for a steep one, where
// |dy| >= |dx|; columns for a flat one), from its end a with the lower u: the minor coordinate v
// goes from v0 by `move` in n steps. from..to are the steps' u within the clip, vLow..vHigh the
// clip's bounds of v.
struct SegmentAxes {
    bool steep;
    int u0, v0, n, move, sign;
    int from, to, vLow, vHigh;
};

// False when no step of the segment lies within the clip's bounds of u.
inline bool segmentAxes(QPoint a, QPoint b, const QRect& clip, SegmentAxes& s) {
    s.steep = std::abs(b.y() - a.y()) >= std::abs(b.x() - a.x());
    if (s.steep ? b.y() < a.y() : b.x() < a.x()) std::swap(a, b);
    s.u0 = s.steep ? a.y() : a.x();
    s.v0 = s.steep ? a.x() : a.y();
    s.n = s.steep ? b.y() - a.y() : b.x() - a.x();
    s.move = s.steep ? b.x() - a.x() : b.y() - a.y();
    s.sign = s.move < 0 ? -1 : 1;
    s.from = std::max(s.u0, s.steep ? clip.top() : clip.left());
    s.to = std::min(s.u0 + s.n, s.steep ? clip.bottom() : clip.right());
    s.vLow = s.steep ? clip.left() : clip.top();
    s.vHigh = s.steep ? clip.right() : clip.bottom();
    return s.from <= s.to;
}

// One pixel per row of a steep segment between whole pixels and one per column of a flat one,
// both ends included. Stored straight into an image's memory, a pixel costs a store, where the
// painter's stroker makes a span call per pixel. `stride` is in pixels.
template <class Pixel>
void drawSegment(Pixel* pixels, std::ptrdiff_t stride, const QRect& clip, Pixel color, QPoint a,
                 QPoint b) {
    SegmentAxes s;
    if (!segmentAxes(a, b, clip, s)) return;
    const auto [steep, u0, v0, n, move, sign, from, to, vLow, vHigh] = s;
    // v is kept as quotient and remainder of (2 k |move| + n) / 2n at step k.
    const int twice = 2 * std::abs(move);
    int q = 0, r = 0;
    if (n > 0) {
        const long long start = static_cast<long long>(from - u0) * twice + n;
        q = static_cast<int>(start / (2 * n));
        r = static_cast<int>(start % (2 * n));
    }
    for (int u = from; u <= to; ++u) {
        const int v = v0 + sign * q;
        if (v >= vLow && v <= vHigh) {
            const int x = steep ? v : u, y = steep ? u : v;
            pixels[y * stride + x] = color;
        }
        r += twice;
        if (r >= 2 * n) {
            r -= 2 * n;
            ++q;
        }
    }
}

// Rows top..bottom of one column in one colour index.
struct Run {
    int top;
    int bottom;
    std::uint8_t color;
};

// A picture of segments as runs per column, top to bottom, apart and in colour indices other
// than 0, the background. Segments drawn later lie over earlier ones, as with drawSegment.
class ColumnPicture {
  public:
    // An empty picture of the size; the pieces of any earlier picture are dropped.
    void reset(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }

    // The pixels drawSegment lights within clip (in this picture's coordinates), in `color`, for
    // each segment moved by offset.
    void addSegments(const QList<QLine>& segments, QPoint offset, const QRect& clip,
                     std::uint8_t color);
    // Turns the segments added since reset into runs.
    void finish();

    // After finish.
    std::span<const Run> column(int x) const {
        return {m_runs.data() + m_first[x], m_runs.data() + m_first[x + 1]};
    }

    // Calls store(x, top, bottom, colour here) for each stretch of rows of a column whose colour
    // differs from that of `before`, a finished picture of the same size.
    template <class Store> void forEachChange(const ColumnPicture& before, Store&& store) const;

  private:
    struct Piece {
        int x;
        int top;
        int bottom;
        std::uint8_t color;
    };
    void addPiece(int x, int top, int bottom, std::uint8_t color) {
        m_pieces.push_back({x, top, bottom, color});
    }
    void composeColumn(std::span<const Piece> pieces);
    // area: within the picture
    void addClipped(QPoint a, QPoint b, const QRect& area, std::uint8_t color);

    int m_width = 0;
    int m_height = 0;
    std::vector<Piece> m_pieces; // in drawing order
    std::vector<Piece> m_byColumn;
    std::vector<int> m_first; // runs of column x: m_first[x] .. m_first[x + 1] - 1
    std::vector<Run> m_runs;
    std::vector<Run> m_scratch;
    std::vector<Run> m_scratchKept;
    std::vector<int> m_scratchIndex;
};

template <class Store>
void ColumnPicture::forEachChange(const ColumnPicture& before, Store&& store) const {
    for (int x = 0; x < m_width; ++x) {
        const std::span<const Run> was = before.column(x);
        const std::span<const Run> is = column(x);
        if (was.size() == 1 && is.size() == 1 && was[0].color == is[0].color) {
            // The common case: one run each, of one colour; only the ends moved.
            const Run& o = was[0];
            const Run& n = is[0];
            if (o.top == n.top && o.bottom == n.bottom) continue;
            if (n.bottom < o.top || o.bottom < n.top) {
                store(x, o.top, o.bottom, std::uint8_t{0});
                store(x, n.top, n.bottom, n.color);
                continue;
            }
            if (n.top < o.top) store(x, n.top, o.top - 1, n.color);
            if (o.top < n.top) store(x, o.top, n.top - 1, std::uint8_t{0});
            if (n.bottom > o.bottom) store(x, o.bottom + 1, n.bottom, n.color);
            if (o.bottom > n.bottom) store(x, n.bottom + 1, o.bottom, std::uint8_t{0});
            continue;
        }
        // Walk both columns from the top, one stretch of constant colours at a time.
        std::size_t i = 0, j = 0;
        int y = 0;
        while (y < m_height && (i < was.size() || j < is.size())) {
            // The colour at row y and the last row it holds, k being the first run not above y.
            auto at = [&](std::span<const Run> runs, std::size_t k, std::uint8_t& color, int& end) {
                if (k < runs.size() && runs[k].top <= y) {
                    color = runs[k].color;
                    end = runs[k].bottom;
                } else {
                    color = 0;
                    end = k < runs.size() ? runs[k].top - 1 : m_height - 1;
                }
            };
            std::uint8_t a, b;
            int endA, endB;
            at(was, i, a, endA);
            at(is, j, b, endB);
            const int end = std::min(endA, endB);
            if (a != b) store(x, y, end, b);
            y = end + 1;
            if (i < was.size() && y > was[i].bottom) ++i;
            if (j < is.size() && y > is[j].bottom) ++j;
        }
    }
}

} // namespace kvel::plot
