// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/paint/PlotColumns.h"

namespace kvel::plot {

void ColumnPicture::reset(int width, int height) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_pieces.clear();
    m_runs.clear();
    m_first.assign(static_cast<std::size_t>(m_width) + 1, 0);
}

void ColumnPicture::addSegments(const QList<QLine>& segments, QPoint offset, const QRect& clip,
                                std::uint8_t color) {
    const QRect area = clip & QRect(0, 0, m_width, m_height);
    for (const QLine& s : segments)
        addClipped(s.p1() + offset, s.p2() + offset, area, color);
}

// The pixels of drawSegment, a piece of a column at a time: a flat segment has one pixel per
// column; a steep one meets column v0 + j (toward b) in the rows k whose stepsMoved is j, which
// are ceil((2j - 1) n / 2m) .. ceil((2j + 1) n / 2m) - 1 for m = |move|.
void ColumnPicture::addClipped(QPoint a, QPoint b, const QRect& area, std::uint8_t color) {
    SegmentAxes s;
    if (area.isEmpty() || !segmentAxes(a, b, area, s)) return;
    const auto [steep, u0, v0, n, move, sign, from, to, vLow, vHigh] = s;
    const int m = std::abs(move);
    if (!steep) {
        for (int u = from; u <= to; ++u) {
            const int v = v0 + sign * stepsMoved(u - u0, n, m);
            if (v >= vLow && v <= vHigh) addPiece(u, v, v, color);
        }
        return;
    }
    if (m == 0) {
        if (v0 >= vLow && v0 <= vHigh) addPiece(v0, from, to, color);
        return;
    }
    auto ceilDiv = [](long long p, long long q) { return (p + q - 1) / q; }; // p >= 0, q > 0
    const int firstStep = from - u0, lastStep = to - u0;
    for (int j = stepsMoved(firstStep, n, m), last = stepsMoved(lastStep, n, m); j <= last; ++j) {
        const int column = v0 + sign * j;
        if (column < vLow || column > vHigh) continue;
        const long long first = j == 0 ? 0 : ceilDiv((2LL * j - 1) * n, 2LL * m);
        const long long past = ceilDiv((2LL * j + 1) * n, 2LL * m);
        const int top = static_cast<int>(std::max<long long>(first, firstStep));
        const int bottom = static_cast<int>(std::min<long long>(past - 1, lastStep));
        if (top <= bottom) addPiece(column, u0 + top, u0 + bottom, color);
    }
}

void ColumnPicture::finish() {
    // The pieces by column, each column's in drawing order.
    std::fill(m_first.begin(), m_first.end(), 0);
    for (const Piece& p : m_pieces)
        ++m_first[static_cast<std::size_t>(p.x) + 1];
    for (int x = 0; x < m_width; ++x)
        m_first[x + 1] += m_first[x];
    m_byColumn.resize(m_pieces.size());
    {
        std::vector<int>& next = m_scratchIndex;
        next.assign(m_first.begin(), m_first.end() - 1);
        for (const Piece& p : m_pieces)
            m_byColumn[static_cast<std::size_t>(next[p.x]++)] = p;
    }
    m_runs.clear();
    int start = 0;
    for (int x = 0; x < m_width; ++x) {
        const int end = m_first[x + 1];
        m_first[x] = static_cast<int>(m_runs.size());
        composeColumn({m_byColumn.data() + start, m_byColumn.data() + end});
        start = end;
    }
    m_first[m_width] = static_cast<int>(m_runs.size());
    m_pieces.clear();
}

// Appends a column's runs: its pieces, later ones over earlier ones, joined where they touch in
// one colour.
void ColumnPicture::composeColumn(std::span<const Piece> pieces) {
    if (pieces.empty()) return;
    std::vector<Run>& runs = m_scratch;
    runs.clear();
    const bool oneColour = std::all_of(pieces.begin(), pieces.end(),
                                       [&](const Piece& p) { return p.color == pieces[0].color; });
    if (oneColour) {
        for (const Piece& p : pieces)
            runs.push_back({p.top, p.bottom, p.color});
    } else {
        std::vector<Run>& kept = m_scratchKept;
        for (const Piece& p : pieces) {
            kept.clear();
            for (const Run& r : runs) {
                if (r.bottom < p.top || r.top > p.bottom) {
                    kept.push_back(r);
                    continue;
                }
                if (r.top < p.top) kept.push_back({r.top, p.top - 1, r.color});
                if (r.bottom > p.bottom) kept.push_back({p.bottom + 1, r.bottom, r.color});
            }
            kept.push_back({p.top, p.bottom, p.color});
            runs.swap(kept);
        }
    }
    // A column has a handful of pieces: sorted by insertion.
    for (std::size_t i = 1; i < runs.size(); ++i)
        for (std::size_t k = i; k > 0 && runs[k].top < runs[k - 1].top; --k)
            std::swap(runs[k], runs[k - 1]);
    const std::size_t begin = m_runs.size();
    for (const Run& r : runs) {
        if (m_runs.size() > begin) {
            Run& last = m_runs.back();
            if (last.color == r.color && r.top <= last.bottom + 1) {
                last.bottom = std::max(last.bottom, r.bottom);
                continue;
            }
        }
        m_runs.push_back(r);
    }
}

} // namespace kvel::plot
