// SPDX-License-Identifier: GPL-3.0-or-later
// The chart a handler talks to: series by index, point order, axis refusals and ranges, log tick
// labels, the largest Y, the deferred redraw and the buffered-display switch.
#include "chart/Chart.h"

#include "ChartFixtures.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kvel {

namespace {

// Turns the outcome of f into one string, so a table row can hold either the expected message or
// "(accepted)". Only std::runtime_error and types derived from it are caught; any other exception
// leaves here and fails the test that called.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

// NaN is unequal even to itself, so a plain comparison would report two series that both hold NaN
// at an index as different.
bool sameNumber(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

TEST_F(ChartFixture, SeriesAreAddressedByIndexInTheOrderAdded) {
    chart.addSeries("A", SeriesKind::FastLine, Qt::black);
    chart.addSeries("B", SeriesKind::Bar, Qt::red);
    chart.addSeries("C", SeriesKind::Line, QColor(0x40, 0, 0x80));
    ASSERT_EQ(chart.seriesCount(), 3);
    EXPECT_EQ(chart.series(0).name(), "A");
    EXPECT_EQ(chart.series(1).kind(), SeriesKind::Bar);
    EXPECT_EQ(chart.series(2).seriesColor(), QColor(0x40, 0, 0x80));
    // A bar series is a QCPGraph too, drawn with impulses: one vertical line from each point to
    // the zero line.
    EXPECT_EQ(chart.series(1).plottable()->lineStyle(), QCPGraph::lsImpulse);
    EXPECT_EQ(chart.series(0).plottable()->lineStyle(), QCPGraph::lsLine);
}

TEST_F(ChartFixture, APointGoesAfterEveryPointWhoseXIsNotGreater) {
    ChartSeries& s = chart.addSeries("S", SeriesKind::FastLine, Qt::red);
    // The calls come out of X order on purpose: 1 goes before 3, the first 2 between them, the
    // second 2 behind its equal, and 5 at the end, which gives 1, 2, 2, 3, 5.
    s.addXY(3, 30, "c");
    s.addXY(1, 10, "a");
    s.addXY(2, 20, "b1");
    s.addXY(2, 21, "b2");
    s.addXY(5, 50);
    // This stops the test on a wrong count, because the loop below reads by index up to 4.
    ASSERT_EQ(s.count(), 5);
    const double xs[] = {1, 2, 2, 3, 5};
    const double ys[] = {10, 20, 21, 30, 50};
    const char* labels[] = {"a", "b1", "b2", "c", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.xValue(i), xs[i]) << i;
        EXPECT_EQ(s.yValue(i), ys[i]) << i;
        EXPECT_EQ(s.label(i), labels[i]) << i;
    }
    // Every point carries its series' colour.
    EXPECT_EQ(s.seriesColor(), QColor(Qt::red));
    // The first label may come after points without one, between them.
    ChartSeries& later = chart.addSeries("L", SeriesKind::FastLine, Qt::red);
    // Before any label exists each point reads back as an empty one. The point at 2 then takes
    // index 1 and pushes 3 to index 2, so the labels have to move along with the points: "", "m",
    // "", "".
    later.addXY(1, 10);
    later.addXY(3, 30);
    EXPECT_EQ(later.label(1), "");
    later.addXY(2, 20, "m");
    later.addXY(4, 40);
    const char* laterLabels[] = {"", "m", "", ""};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(later.label(i), laterLabels[i]) << i;
    // With four points the valid indices are 0 to 3, so 4 is the first one refused.
    EXPECT_THROW(later.label(4), std::out_of_range);
}

// Points added in one go land where one call each would put them: after the points there, X
// falling back or not a number part-way, equal X, and a series with labels.
TEST_F(ChartFixture, PointsAddedInOneGoLandWhereOneCallEachPutsThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> before, added;
        bool labelled;
    };
    // No row spells out the resulting order, since the series filled by single addXY calls is the
    // reference. In the part-way case 1, 4, 2, 5, 3 join a point at 0, and both series should read
    // 0, 1, 2, 3, 4, 5.
    const Case cases[] = {
        {"into an empty series", {}, {{0, 5}, {1, -3}, {1, 4}, {2, 0}}, false},
        {"after points", {{0, 1}, {2, 2}}, {{2, 7}, {3, 8}, {9, 9}}, false},
        {"X falling back part-way", {{0, 1}}, {{1, 1}, {4, 4}, {2, 2}, {5, 5}, {3, 3}}, false},
        {"the first below the last there", {{5, 0}}, {{1, 1}, {6, 6}}, false},
        {"X not a number", {{0, 0}}, {{1, 1}, {nan, 2}, {3, 3}}, false},
        {"a series with labels", {{0, 0}, {4, 4}}, {{5, 5}, {1, 1}, {6, 6}}, true},
    };
    // Each case adds a new pair of series to the same chart, so no points carry over from the case
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartSeries& one = chart.addSeries("one at a time", SeriesKind::FastLine, Qt::black);
        ChartSeries& batch = chart.addSeries("in one go", SeriesKind::FastLine, Qt::black);
        // Both series start from the same points, put in one at a time. In the labelled case only
        // the first gets a label, so the later point at 1 lands between it and the one at 4, and
        // the label must stay at index 0.
        for (ChartSeries* s : {&one, &batch})
            for (std::size_t i = 0; i < c.before.size(); ++i)
                s->addXY(c.before[i].first, c.before[i].second,
                         c.labelled && i == 0 ? QStringLiteral("first") : QString());
        for (const auto& [x, y] : c.added)
            one.addXY(x, y);
        // addXYs takes a count and a function that gives the point for an index, here the pair
        // straight from the table.
        batch.addXYs(static_cast<int>(c.added.size()), [&](int i) { return c.added[i]; });
        ASSERT_EQ(batch.count(), one.count());
        for (int i = 0; i < one.count(); ++i) {
            // Only X is NaN in the table, so X needs sameNumber while Y can be compared directly.
            EXPECT_TRUE(sameNumber(batch.xValue(i), one.xValue(i))) << i;
            EXPECT_EQ(batch.yValue(i), one.yValue(i)) << i;
            EXPECT_EQ(batch.label(i), one.label(i)) << i;
        }
    }
}

TEST_F(ChartFixture, ClearRemovesAllPointsOfOneSeriesOnly) {
    ChartSeries& a = chart.addSeries("A", SeriesKind::FastLine, Qt::black);
    ChartSeries& b = chart.addSeries("B", SeriesKind::Bar, Qt::black);
    for (int i = 0; i < 10; ++i) {
        a.addXY(i, i);
        b.addXY(i * 10, i);
    }
    b.clear();
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(a.count(), 10);
}

TEST_F(ChartFixture, ClearingAndRefillingKeepsTheReservedStorage) {
    ChartSeries& s = chart.addSeries("S", SeriesKind::FastLine, Qt::black);
    s.reserve(1600);
    for (int i = 0; i < 1600; ++i)
        s.addXY(i, i);
    // The address serves only for comparison and is not read through after the clear, when the
    // element it pointed to is gone.
    const double* first = &chart.graph(0)->data()->begin()->key;
    s.clear();
    for (int i = 0; i < 1600; ++i)
        s.addXY(i, -i);
    // An equal address shows that the refill went into the same memory. The refill uses negated Y
    // values, so reading -1599 at the end proves the points are the new ones and not leftovers.
    EXPECT_EQ(&chart.graph(0)->data()->begin()->key, first);
    EXPECT_EQ(s.yValue(1599), -1599);
}

struct Refusal {
    const char* name;
    double minimum, maximum; // the axis before
    std::function<void(ChartAxis&)> change;
    const char* text;
    double minimumAfter, maximumAfter;
    bool logarithmicAfter;
};

TEST_F(ChartFixture, AxisSettersRefuseInconsistentValuesAndKeepTheOldOne) {
    // The limits are tested at their edges: a minimum of 35001 is refused above a maximum of
    // 35000, while 35000 is accepted and leaves both limits equal. A logarithmic axis may start at
    // 0 and is refused only with a negative limit.
    const Refusal rows[] = {
        {"min above max", -35000, 35000, [](ChartAxis& a) { a.setMinimum(35001); },
         "Axis Minimum Value must be <= Maximum", -35000, 35000, false},
        {"min equal max", -35000, 35000, [](ChartAxis& a) { a.setMinimum(35000); }, "(accepted)",
         35000, 35000, false},
        {"max below min", -35000, 35000, [](ChartAxis& a) { a.setMaximum(-35001); },
         "Axis Maximum Value must be >= Minimum", -35000, 35000, false},
        {"max negative above min", -35000, 35000, [](ChartAxis& a) { a.setMaximum(-1200); },
         "(accepted)", -35000, -1200, false},
        {"log with negative min", -35000, 35000, [](ChartAxis& a) { a.setLogarithmic(true); },
         "Logarithmic Axis Min and Max values should be >= 0", -35000, 35000, false},
        {"log from zero", 0, 120, [](ChartAxis& a) { a.setLogarithmic(true); }, "(accepted)", 0,
         120, true},
        {"log from 0.001", 0.001, 120, [](ChartAxis& a) { a.setLogarithmic(true); }, "(accepted)",
         0.001, 120, true},
    };
    for (const Refusal& row : rows) {
        // A chart of its own for each row keeps an accepted change, such as the logarithmic
        // setting, out of the next row.
        Chart c;
        ChartAxis& axis = c.leftAxis();
        axis.setAutomatic(false);
        // These calls run outside refusal(), so a starting range that a setter refuses would end
        // the test with an exception instead of a row's message.
        axis.setMaximum(row.maximum);
        axis.setMinimum(row.minimum);
        EXPECT_EQ(refusal([&] { row.change(axis); }), row.text) << row.name;
        // The limits are read back after refused changes as well, to show that the exception left
        // the axis as it was.
        EXPECT_EQ(axis.minimum(), row.minimumAfter) << row.name;
        EXPECT_EQ(axis.maximum(), row.maximumAfter) << row.name;
        EXPECT_EQ(axis.logarithmic(), row.logarithmicAfter) << row.name;
    }
}

TEST_F(ChartFixture, TheAxisShowsExactlyItsRangeUnlessAutomatic) {
    ChartSeries& s = chart.addSeries("S", SeriesKind::FastLine, Qt::black);
    // Y stays within 0 to 6, far inside the fixed range of -35000 to 35000, so a left axis that
    // still followed the points would show up. X runs from 0 to 1599, and the automatic bottom
    // axis must end exactly there, without a margin.
    for (int i = 0; i < 1600; ++i)
        s.addXY(i, i % 7);
    chart.leftAxis().setAutomatic(false);
    chart.leftAxis().setMaximum(35000);
    chart.leftAxis().setMinimum(-35000);
    chart.bottomAxis().setAutomatic(true);
    chart.replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_EQ(chart.yAxis->range().lower, -35000);
    EXPECT_EQ(chart.yAxis->range().upper, 35000);
    EXPECT_EQ(chart.xAxis->range().lower, 0);
    EXPECT_EQ(chart.xAxis->range().upper, 1599);
}

TEST_F(ChartFixture, LargestAndSmallestYAreOverActiveSeriesAndZeroWhenThereAreNone) {
    EXPECT_EQ(chart.maxLeftAxisValue(), 0);
    EXPECT_EQ(chart.minLeftAxisValue(), 0);
    ChartSeries& a = chart.addSeries("A", SeriesKind::FastLine, Qt::black);
    ChartSeries& b = chart.addSeries("B", SeriesKind::Line, Qt::black);
    // Series without points count the same as no series at all.
    EXPECT_EQ(chart.maxLeftAxisValue(), 0);
    // Both values are below zero, so a search for the largest that started from 0 would give 0
    // instead of -20.
    a.addXY(0, -500);
    a.addXY(1, -20);
    EXPECT_EQ(chart.maxLeftAxisValue(), -20); // a wholly negative series gives a negative top
    EXPECT_EQ(chart.minLeftAxisValue(), -500);
    b.addXY(0, 900);
    b.addXY(1, -700);
    EXPECT_EQ(chart.maxLeftAxisValue(), 900);
    EXPECT_EQ(chart.minLeftAxisValue(), -700);
    // An inactive series drops out of both results, which fall back from 900 and -700 to the
    // limits of the other series.
    b.setActive(false);
    EXPECT_EQ(chart.maxLeftAxisValue(), -20);
    EXPECT_EQ(chart.minLeftAxisValue(), -500);
}

TEST_F(ChartFixture, AddingPointsOnlyMarksTheChartAndItIsDrawnOncePerTurn) {
    ChartSeries& s = chart.addSeries("S", SeriesKind::FastLine, Qt::black);
    // Anything queued so far is handled before the counter is connected, so the count covers only
    // what the points cause.
    QApplication::processEvents();
    int redraws = 0;
    QObject::connect(&chart, &QCustomPlot::afterReplot, [&] { ++redraws; });
    s.clear();
    for (int i = 0; i < 1600; ++i)
        s.addXY(i, i);
    // Control has not returned to the event loop since the clear, so 1601 changes are waiting and
    // nothing is drawn yet. The next turn draws them all in a single redraw.
    EXPECT_EQ(redraws, 0);
    QApplication::processEvents();
    EXPECT_EQ(redraws, 1);
}

TEST_F(ChartFixture, BufferedDisplaySwitches) {
    // A new chart starts with buffering on, so the test switches it off first and then back.
    EXPECT_TRUE(chart.bufferedDisplay());
    chart.setBufferedDisplay(false);
    EXPECT_FALSE(chart.bufferedDisplay());
    chart.setBufferedDisplay(true);
    EXPECT_TRUE(chart.bufferedDisplay());
}

TEST_F(SpectrumPicture, LogTicksAreLabelledAsPowersOfTenAndLinearOnesAsBefore) {
    // The fixture's left axis runs from 0.001 to 120, which has no negative limit and so can
    // become logarithmic.
    chart.leftAxis().setLogarithmic(true);
    // The labels are read from the axis after an immediate replot, which brings them up to date
    // with the new scale.
    render();
    const QVector<QString> log = chart.yAxis->tickVectorLabels();
    // Without this check an empty list would pass the loop below without testing a label.
    ASSERT_FALSE(log.isEmpty());
    // A decimal point gives away a label written out in full, such as 0.001, where a power of ten
    // has none.
    for (const QString& label : log)
        EXPECT_FALSE(label.contains('.')) << label.toStdString();
    chart.leftAxis().setLogarithmic(false);
    render();
    EXPECT_TRUE(chart.yAxis->tickVectorLabels().contains("100"));
    // Either tick step will do: 100 is the eighth multiple of 12.5 and the fourth of 25, so the
    // check above holds for both.
    EXPECT_TRUE(chart.yAxis->tickVectorLabels().contains("12.5") ||
                chart.yAxis->tickVectorLabels().contains("25"));
}

} // namespace kvel
