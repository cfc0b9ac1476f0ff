// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of runs per column: the same pixels as the segments stored pixel by pixel, later
// segments over earlier ones, and changes between two pictures that are exactly the pixels
// whose colour differs.
#include "chart/paint/PlotColumns.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kvel {

namespace {

// Pixels are kept row after row, so (x, y) lies at y * kWidth + x.
constexpr int kWidth = 50;
constexpr int kHeight = 40;

// Both ends belong to the segment: a equal to b is one pixel. Colour 0 is the empty background, so
// segments use 1 and up.
struct Segment {
    QPoint a, b;
    QRect clip;
    std::uint8_t color;
};

using Pixels = std::vector<std::uint8_t>;

// The reference picture: segments are stored in list order, so a later one overwrites an earlier
// one. The clip is cut to the picture first because random clips reach from -5 to 55, beyond the
// 50 by 40 pixels of the buffer.
Pixels stored(const std::vector<Segment>& segments) {
    Pixels pixels(kWidth * kHeight, 0);
    for (const Segment& s : segments)
        plot::drawSegment(pixels.data(), kWidth, s.clip & QRect(0, 0, kWidth, kHeight), s.color,
                          s.a, s.b);
    return pixels;
}

// Each segment gets its own call because clip and colour differ between them. The clip goes in
// uncut, unlike in stored(), so the picture itself has to keep to its size. Columns are read only
// after finish().
plot::ColumnPicture picture(const std::vector<Segment>& segments) {
    plot::ColumnPicture p;
    p.reset(kWidth, kHeight);
    for (const Segment& s : segments)
        p.addSegments({QLine(s.a, s.b)}, QPoint(), s.clip, s.color);
    p.finish();
    return p;
}

Pixels pixelsOf(const plot::ColumnPicture& p) {
    Pixels pixels(kWidth * kHeight, 0);
    for (int x = 0; x < kWidth; ++x) {
        // Starting at -1 lets the first run begin at row 0. Runs may touch but not share a row:
        // after 3..5, a run from 6 passes and one from 5 fails.
        int below = -1;
        for (const plot::Run& r : p.column(x)) {
            EXPECT_GT(r.top, below) << "runs of column " << x << " overlap or are out of order";
            EXPECT_LE(r.top, r.bottom);
            EXPECT_NE(r.color, 0);
            below = r.bottom;
            for (int y = r.top; y <= r.bottom; ++y)
                pixels[y * kWidth + x] = r.color;
        }
    }
    return pixels;
}

// Ends well outside the picture too, and clips that cut it.
std::vector<Segment> randomSegments(std::mt19937& random, int count, int colours) {
    // Every third segment, from the first on, gets a random clip whose corners may come in either
    // order.
    std::uniform_int_distribution<int> coordinate(-30, 80), colour(1, colours), edge(-5, 55);
    std::vector<Segment> segments;
    for (int i = 0; i < count; ++i) {
        const QRect clip =
            i % 3 ? QRect(0, 0, kWidth, kHeight)
                  : QRect(QPoint(edge(random), edge(random)), QPoint(edge(random), edge(random)));
        segments.push_back({QPoint(coordinate(random), coordinate(random)),
                            QPoint(coordinate(random), coordinate(random)), clip,
                            static_cast<std::uint8_t>(colour(random))});
    }
    return segments;
}

const QRect kAll(0, 0, kWidth, kHeight);

} // namespace

TEST(ColumnPicture, LightsThePixelsOfTheSegmentsStoredOneByOne) {
    // A point, level, upright, both diagonals, steep ones a column or two aside, a long flat one,
    // one beyond the picture, and one on its edges.
    const std::vector<std::vector<Segment>> shapes = {
        {{{5, 5}, {5, 5}, kAll, 1}},
        {{{3, 7}, {40, 7}, kAll, 1}},
        {{{9, 2}, {9, 33}, kAll, 1}},
        {{{0, 0}, {39, 39}, kAll, 1}, {{0, 39}, {39, 0}, kAll, 2}},
        {{{10, 3}, {11, 30}, kAll, 1}, {{20, 30}, {18, 3}, kAll, 2}, {{30, 1}, {33, 38}, kAll, 3}},
        {{{-20, 10}, {90, 17}, kAll, 1}},
        {{{-20, -5}, {-3, 60}, kAll, 1}},
        {{{0, 0}, {49, 0}, kAll, 1}, {{49, 0}, {49, 39}, kAll, 2}, {{0, 39}, {0, 0}, kAll, 3}},
        {{{2, 2}, {45, 35}, QRect(10, 8, 12, 9), 1}},
    };
    for (std::size_t i = 0; i < shapes.size(); ++i)
        EXPECT_EQ(pixelsOf(picture(shapes[i])), stored(shapes[i])) << "shape " << i;

    std::mt19937 random(20261222);
    for (int trial = 0; trial < 400; ++trial) {
        const auto segments = randomSegments(random, 1 + trial % 12, 1 + trial % 3);
        ASSERT_EQ(pixelsOf(picture(segments)), stored(segments)) << "trial " << trial;
    }
}

// A waveform's shape too: a column's span and the segments to its neighbours, in one colour.
TEST(ColumnPicture, ChangesAreThePixelsWhoseColourDiffers) {
    std::mt19937 random(7);
    // Each column gets an upright span and a slanted segment into the next column, the last one
    // ending at x = 50, just outside. Swing 0 is a level line on row 20; swing 22 gives rows -2 to
    // 42, past both edges.
    auto waveform = [&](int swing) {
        std::uniform_int_distribution<int> level(20 - swing, 20 + swing);
        std::vector<Segment> segments;
        int last = level(random);
        for (int x = 0; x < kWidth; ++x) {
            const int low = level(random), high = level(random);
            segments.push_back({{x, low}, {x, high}, kAll, 1});
            segments.push_back({{x, last}, {x + 1, high}, kAll, 1});
            last = low;
        }
        return segments;
    };
    // The remainders by 2 and 3 pair waveforms and random segments in all four ways: trial 0 is
    // random on both sides, trial 1 waveforms on both.
    for (int trial = 0; trial < 300; ++trial) {
        const auto before = trial % 2 ? waveform(trial % 19) : randomSegments(random, 10, 3);
        const auto after = trial % 3 ? waveform(trial % 23) : randomSegments(random, 10, 3);
        const plot::ColumnPicture was = picture(before), is = picture(after);
        Pixels screen = stored(before);
        const Pixels wanted = stored(after);
        int differing = 0;
        for (std::size_t i = 0; i < screen.size(); ++i)
            differing += screen[i] != wanted[i];
        int stores = 0;
        // The changes are played onto the old picture, so a pixel that becomes empty must arrive
        // with colour 0. Each differing pixel needs at least one store; equal counts therefore
        // mean none was stored twice or without need.
        is.forEachChange(was, [&](int x, int top, int bottom, std::uint8_t colour) {
            ASSERT_LE(top, bottom);
            for (int y = top; y <= bottom; ++y, ++stores)
                screen[y * kWidth + x] = colour;
        });
        ASSERT_EQ(screen, wanted) << "trial " << trial;
        ASSERT_EQ(stores, differing) << "trial " << trial;
    }
    // The same picture again changes nothing.
    const auto same = waveform(15);
    int stores = 0;
    // The two pictures are built separately, so they must match by content.
    picture(same).forEachChange(picture(same), [&](int, int, int, std::uint8_t) { ++stores; });
    EXPECT_EQ(stores, 0);
}

} // namespace kvel
