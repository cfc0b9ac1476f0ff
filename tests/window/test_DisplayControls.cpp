// SPDX-License-Identifier: GPL-3.0-or-later
// The display controls, driven as a user drives them on the real window: gain, decade gain,
// resolution, line or bars, log scale, marker, waveform zoom and automatic range, peak reset,
// buffered drawing and the image reset; errors reach the error box.
#include "DisplayFixture.h"

#include <QTest>

#include <cstddef>
#include <functional>
#include <span>

using Controls = DisplayFixture;

// The gain is 100 minus the bar's position, so position 37 gives 63, and the label pads that
// number on the left to three characters.
TEST_F(Controls, GainBarSetsTheGainAndItsThreeCharacterLabel) {
    const std::tuple<int, double, const char*> rows[] = {
        {0, 100, "100"}, {99, 1, "  1"}, {50, 50, " 50"}, {37, 63, " 63"}};
    for (auto [position, gain, label] : rows) {
        // QScrollBar signals only a change of value. For position 50 the detour through 51 leaves
        // the second call a real change; in the other rows the first call does the work and the
        // second one does nothing.
        view().gainScrollBar()->setValue(position == 50 ? 51 : position); // make it change
        view().gainScrollBar()->setValue(position);
        EXPECT_EQ(analyser().settings().gain, gain) << position;
        EXPECT_EQ(view().gainLabel()->caption(), label) << position;
    }
}

// The label starts with the design caption, "50" without padding. Moving the brightness bar runs
// the gain computation again, and the padded " 50" is the trace it leaves while the gain itself
// stays at 50.
TEST_F(Controls, BrightnessBarRereadsTheGainBar) {
    EXPECT_EQ(view().gainLabel()->caption(), "50");
    view().brightnessScrollBar()->setValue(10);
    EXPECT_EQ(analyser().settings().gain, 50);
    EXPECT_EQ(view().gainLabel()->caption(), " 50");
    view().gainScrollBar()->setValue(90);
    view().brightnessScrollBar()->setValue(11);
    EXPECT_EQ(analyser().settings().gain, 10);
}

// The factor is ten to the power of dB/20, so +60 gives 1000. The +80 button is clicked twice
// running because a second click must leave it down, and the 0 button comes last to bring the
// factor back to 1.
TEST_F(Controls, DecadeButtonsSetTheLevelFactorFromTheirTag) {
    const std::pair<kvel::SpeedButton*, double> rows[] = {
        {view().decade20Button(), 10},    {view().decade40Button(), 100},
        {view().decade60Button(), 1000},  {view().decade80Button(), 10000},
        {view().decade80Button(), 10000}, {view().decade0Button(), 1}};
    for (auto [button, factor] : rows) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(analyser().settings().level, factor) << qPrintable(button->text());
        EXPECT_TRUE(button->downState());
        // Adding up the bools counts the pressed buttons of the whole group, so a button that
        // failed to spring up shows as 2.
        int down = 0;
        for (auto* b : view().decadeGroup()->findChildren<kvel::SpeedButton*>())
            down += b->downState();
        EXPECT_EQ(down, 1);
    }
}

// With the initial step of 10 Hz, index 100 is the 1000 Hz point. The decade button multiplies the
// amplitude by 10 and the gain going from 50 to 100 by sqrt 2, about 14.14 in all. Neither touches
// the spectrum already drawn, so the sine is fed again before the second reading.
TEST_F(Controls, TheGainsReachTheNextSpectrum) {
    feedSine(1000, 1000);
    const double atStart = bars().yValue(100);
    QTest::mouseClick(view().decade20Button(), Qt::LeftButton);
    view().gainScrollBar()->setValue(0); // gain 100: the amplitude grows by sqrt 2
    feedSine(1000, 1000);
    EXPECT_NEAR(bars().yValue(100) / atStart, 10 * std::sqrt(2.0), 1e-9);
}

TEST_F(Controls, ClickingThePeakReadOutResetsThePeak) {
    feedSine(1000, 1000);
    // Without a peak well above zero here, the zero after the click would prove nothing.
    ASSERT_GT(analyser().peakLevel(), 1e10);
    QTest::mouseClick(view().peakLabel(), Qt::LeftButton);
    EXPECT_EQ(analyser().peakLevel(), 0);
    feedConstant(0); // a frame of zeros leaves the peak alone
    EXPECT_EQ(analyser().peakLevel(), 0);
}

// Step and frame length are tied: the length is 16000 divided by the step with the fraction
// dropped, so 30 Hz gives 533. Item 1 is the one ticked at the start, so its row comes last, when
// picking it is a change.
TEST_F(Controls, ResolutionItemsSetStepFrameLengthAndWindow) {
    const std::tuple<int, int, int> rows[] = {
        {2, 30, 533}, {3, 40, 400}, {0, 10, 1600}, {1, 20, 800}};
    for (auto [item, step, length] : rows) {
        pickStep(item);
        EXPECT_EQ(view().resolutionGroup()->itemIndex(), item);
        EXPECT_EQ(analyser().frequencyStep(), step);
        EXPECT_EQ(analyser().frameLength(), length);
        const std::span<const long double> window = analyser().windowWeights();
        ASSERT_EQ(window.size(), static_cast<std::size_t>(length));
        EXPECT_EQ(window[0], 0);
        // The weights follow 1 - cos(2 pi i / length). The expected value uses the same integer
        // quarter as the index: for 533 that is 133, not 133.25, and the weight is about 0.997
        // instead of 1.
        EXPECT_NEAR(static_cast<double>(window[length / 4]),
                    1 - std::cos(2 * std::numbers::pi * (length / 4) / length), 1e-12);
    }
    pickStep(2);
    const std::span<const long double> window = analyser().windowWeights();
    // An odd length has no middle sample. The top of the curve falls at 266.5, so 266 and 267
    // share the largest weight, just under 2, and the next check wants them equal to the last bit.
    EXPECT_NEAR(static_cast<double>(window[266]), 1.9999826, 1e-7);
    EXPECT_EQ(window[266], window[267]);
}

// The group shows item 1, which would give 20 Hz and 800 samples if it were picked. The analyser
// still being at 10 Hz and 1600 shows that setting the index during loading does not run the
// handler.
TEST_F(Controls, LoadingTheFormDoesNotPickAResolution) {
    EXPECT_EQ(view().resolutionGroup()->itemIndex(), 1);
    EXPECT_EQ(analyser().frequencyStep(), 10);
    EXPECT_EQ(analyser().frameLength(), 1600);
}

// The marker is a vertical line of two points sharing one x, ten times the bar's position. The
// points are replaced at each move, not added, hence the count of 2 in every row.
TEST_F(Controls, TheMarkerStandsAtTenHertzPerStepWithItsLabel) {
    const std::tuple<int, int, const char*> rows[] = {
        {1, 10, "  10 Гц"}, {0, 0, "   0 Гц"}, {400, 4000, "4000 Гц"}, {123, 1230, "1230 Гц"}};
    kvel::ChartSeries& marker = view().spectrumChart()->series(2);
    for (auto [position, hz, caption] : rows) {
        view().markerScrollBar()->setValue(position);
        ASSERT_EQ(marker.count(), 2) << position;
        EXPECT_EQ(marker.xValue(0), hz);
        EXPECT_EQ(marker.yValue(0), -10);
        EXPECT_EQ(marker.label(0), "");
        EXPECT_EQ(marker.xValue(1), hz);
        EXPECT_EQ(marker.yValue(1), 116);
        // Only the upper point is labelled, with the bare number: dropping three characters
        // removes the space and the two letters of the unit but keeps the padding, so "  10 Гц"
        // becomes "  10".
        EXPECT_EQ(marker.label(1), QString::fromUtf8(caption).chopped(3));
        EXPECT_EQ(view().markerLabel()->caption(), QString::fromUtf8(caption));
    }
}

TEST_F(Controls, OneClickOnTheMarkerBarMovesItAHundredHertz) {
    form->show();
    QScrollBar* bar = view().markerScrollBar();
    // A page step is 10 positions and a single step is 1, which at 10 Hz per position makes 100
    // and then 110 Hz.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(view().markerLabel()->caption(), " 100 Гц");
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(view().markerLabel()->caption(), " 110 Гц");
}

TEST_F(Controls, LogScaleFollowsTheBox) {
    view().logCheckBox()->click();
    EXPECT_TRUE(view().spectrumChart()->leftAxis().logarithmic());
    // The chart's own flag and the scale type of the plotting axis are separate states; both have
    // to follow the box.
    EXPECT_EQ(view().spectrumChart()->yAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_TRUE(errors.isEmpty());
    view().logCheckBox()->click();
    EXPECT_FALSE(view().spectrumChart()->leftAxis().logarithmic());
}

// The chart starts buffered while its box starts unticked, so the first click only brings the two
// into agreement and the second is the first to change the drawing.
TEST_F(Controls, BufferedDrawingFollowsTheBox) {
    EXPECT_TRUE(view().waveformChart()->bufferedDisplay());
    view().bufferedCheckBox()->click(); // ticked: buffered, as it already was
    EXPECT_TRUE(view().waveformChart()->bufferedDisplay());
    view().bufferedCheckBox()->click();
    EXPECT_FALSE(view().waveformChart()->bufferedDisplay());
}

TEST_F(Controls, ResetPaintsTheImageWhite) {
    // The picture is blackened first, so a reset that does nothing cannot pass.
    view().spectrumImage()->canvas().setBrushColor(Qt::black);
    view().spectrumImage()->canvas().drawRectangle(0, 0, 921, 337);
    view().resetButton()->click();
    const QImage& p = view().spectrumImage()->picture();
    ASSERT_EQ(p.size(), QSize(921, 337));
    // Counting the wrong pixels gives one failure with a number instead of up to 310377 separate
    // ones.
    int notWhite = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            notWhite += QColor(p.pixel(x, y)) != Qt::white;
    EXPECT_EQ(notWhite, 0);
}

// Each press multiplies or divides the range by 1.2 and holds it between 10 and 35000, with the
// minimum kept at minus the maximum.
TEST_F(Controls, UpperArrowStopsAt35000AndLowerAtTen) {
    view().waveZoomUpDown()->upArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), 35000);
    EXPECT_EQ(waveAxis().minimum(), -35000);
    double expected = 35000;
    int presses = 0;
    while (expected > 10) {
        view().waveZoomUpDown()->downArrow()->click();
        ++presses;
        // The division is done in long double and rounded to double at every press. The comparison
        // is exact, so the expected value has to be rounded in the same places or it drifts away
        // over the presses.
        expected = std::max(10.0, static_cast<double>(expected / 1.2L));
        ASSERT_EQ(waveAxis().maximum(), expected) << presses;
        ASSERT_EQ(waveAxis().minimum(), -expected);
    }
    // After 44 presses the range is about 11.48; the 45th would give 9.57 and is held at 10.
    EXPECT_EQ(presses, 45);
    view().waveZoomUpDown()->downArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), 10);
    view().waveZoomUpDown()->upArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), 12);
    EXPECT_EQ(waveAxis().minimum(), -12);
}

// The arrows work through a counter that runs from -1000 to 1000, apart from the range itself. The
// range reaches 10 long before the counter reaches its end.
TEST_F(Controls, TheArrowsStopOnceTheCounterReachesItsEnd) {
    for (int i = 0; i < 1000; ++i)
        view().waveZoomUpDown()->downArrow()->click();
    ASSERT_EQ(view().waveZoomUpDown()->position(), -1000);
    EXPECT_EQ(waveAxis().maximum(), 10);
    // The full range button restores the axis but leaves the counter at -1000, so the range could
    // shrink again while the counter has no room left.
    QTest::mouseClick(view().fullRangeButton(), Qt::LeftButton);
    ASSERT_EQ(waveAxis().maximum(), 35000);
    view().waveZoomUpDown()->downArrow()->click(); // the counter is at its end: nothing
    EXPECT_EQ(waveAxis().maximum(), 35000);
    // This press frees one count although the range is already at its upper limit, and so the next
    // downward press takes effect.
    view().waveZoomUpDown()->upArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), 35000);
    EXPECT_EQ(view().waveZoomUpDown()->position(), -999);
    view().waveZoomUpDown()->downArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), static_cast<double>(35000 / 1.2L));
}

// Before any block arrives the chart holds the window shape, whose top is 20000, so the range
// becomes 24000 either way. In the block fed next the only positive sample is 1234 and it alone
// sets the range, 1480.8, whatever the depth of the negative ones.
TEST_F(Controls, AutoRangeFitsTheWindowShapeAndTheBlock) {
    QTest::mouseClick(view().autoRangeButton(), Qt::LeftButton);
    EXPECT_EQ(waveAxis().maximum(), static_cast<double>(20000 * 1.2L));
    EXPECT_EQ(waveAxis().minimum(), -static_cast<double>(20000 * 1.2L));
    feed([](int i) { return i == 700 ? 1234 : -i; });
    QTest::mouseClick(view().autoRangeButton(), Qt::LeftButton);
    EXPECT_EQ(waveAxis().maximum(), static_cast<double>(1234 * 1.2L));
    EXPECT_EQ(waveAxis().minimum(), -static_cast<double>(1234 * 1.2L));
    EXPECT_TRUE(errors.isEmpty());
}

// Silence fits to an empty range. Multiplying zero by 1.2 leaves it at zero, so the up arrow
// cannot leave it, while the down arrow applies the lower limit and lands on 10.
TEST_F(Controls, AutoRangeOverSilenceThenTheArrows) {
    feedConstant(0);
    QTest::mouseClick(view().autoRangeButton(), Qt::LeftButton);
    EXPECT_EQ(waveAxis().maximum(), 0);
    EXPECT_EQ(waveAxis().minimum(), 0);
    view().waveZoomUpDown()->upArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), 0);
    EXPECT_EQ(waveAxis().minimum(), 0);
    view().waveZoomUpDown()->downArrow()->click();
    EXPECT_EQ(waveAxis().maximum(), 10);
    EXPECT_EQ(waveAxis().minimum(), -10);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Controls, AutoRangeBelowZeroFitsTheBlock) {
    // {the block, the range "Авто" gives}: a block wholly below zero is fitted by its deepest
    // sample, from a range still at its design ends and from one already fitted.
    struct Row {
        // Gives the sample for each index of the block.
        std::function<int(int)> sample;
        // The expected maximum; the minimum must be its negative. The row of -32768 gives 39321.6,
        // so the automatic range is not held to the 35000 at which the arrows stop.
        double top;
    };
    const Row rows[] = {
        {[](int) { return -1000; }, static_cast<double>(1000 * 1.2L)},
        {[](int i) { return -32000 + i; }, static_cast<double>(32000 * 1.2L)},
        {[](int i) { return i == 5 ? -1 : -20; }, static_cast<double>(20 * 1.2L)},
        {[](int) { return -32768; }, static_cast<double>(32768 * 1.2L)},
    };
    for (const Row& row : rows) {
        feed(row.sample);
        QTest::mouseClick(view().autoRangeButton(), Qt::LeftButton);
        EXPECT_EQ(waveAxis().maximum(), row.top);
        EXPECT_EQ(waveAxis().minimum(), -row.top);
    }
    EXPECT_TRUE(errors.isEmpty());
    // The last row left 39321.6, and one press down divides that by 1.2 to about 32768.
    const double fitted = waveAxis().maximum();
    view().waveZoomUpDown()->downArrow()->click(); // the arrows go on from the fitted range
    EXPECT_EQ(waveAxis().maximum(), static_cast<double>(fitted / 1.2L));
    EXPECT_EQ(waveAxis().minimum(), -waveAxis().maximum());
    EXPECT_TRUE(errors.isEmpty());
}
