// SPDX-License-Identifier: GPL-3.0-or-later
// The block cycle on the real window: the count read-out, the waveform, the frame schedule for
// every step with and without the frames-first box, changes of step, the target series and
// plotFrequency().
#include "DisplayFixture.h"

#include <QTest>

using Cycle = DisplayFixture;

TEST_F(Cycle, FirstBlockAtTenHertz) {
    EXPECT_EQ(view().blockCountLabel()->caption(), "Label1");
    feedSine(1000, 1000);
    EXPECT_EQ(view().blockCountLabel()->caption(), "    0");
    EXPECT_EQ(analyser().blockCount(), 1);
    EXPECT_EQ(spectraOfBlock(1, 1), 1);
    EXPECT_EQ(analyser().frameFill(), 0);
    EXPECT_EQ(analyser().plotFrequency(), 4000u);
    // The bars show the frame's spectrum: the tone at 1000 Hz, its window neighbours at half.
    ASSERT_EQ(bars().count(), 400);
    for (int j = 0; j < 400; ++j) {
        EXPECT_EQ(bars().xValue(j), j * 10);
        EXPECT_EQ(bars().yValue(j), static_cast<double>(analyser().spectrumAt(j * 10)));
        EXPECT_EQ(bars().label(j), "");
    }
    EXPECT_NEAR(bars().yValue(100), 12.395, 0.001);
    EXPECT_NEAR(bars().yValue(99), 6.197, 0.001);
    EXPECT_LT(bars().yValue(50), 0.002);
    EXPECT_EQ(view().peakLabel()->caption().toStdString(),
              kvel::floatToField(analyser().peakLevel() / 1000, 7, 0));
    EXPECT_EQ(view().peakBar()->position(), std::lrint(analyser().peakLevel() / 1000000));
    feedConstant(0);
    EXPECT_EQ(view().blockCountLabel()->caption(), "    1");
}

TEST_F(Cycle, TheWaveformShowsTheBlockOrKeepsWhatItShowed) {
    feed([](int i) { return i - 800; });
    ASSERT_EQ(wave().count(), 1600);
    for (int i : {0, 1, 800, 1599}) {
        EXPECT_EQ(wave().xValue(i), i);
        EXPECT_EQ(wave().yValue(i), i - 800);
    }
    view().waveformCheckBox()->click();
    feedConstant(77);
    EXPECT_EQ(wave().yValue(1599), 799); // unchanged
    EXPECT_EQ(analyser().blockCount(), 2);
}

TEST_F(Cycle, UntickedWaveformKeepsTheWindowShapeFromStartUp) {
    view().waveformCheckBox()->click();
    feedConstant(5000);
    ASSERT_EQ(wave().count(), 1600);
    EXPECT_EQ(wave().yValue(0), 0);
    EXPECT_EQ(wave().yValue(800), 20000);
}

struct Schedule {
    int item;         // resolution group item
    bool framesFirst; // the frames-first box ticked
    int spectraPerBlock;
    int pointsPerPlot;
    std::uint32_t plotFreqAfter;
};

TEST_F(Cycle, SpectraPerBlockForEachStep) {
    const Schedule rows[] = {
        {0, true, 1, 400, 4000},  {1, true, 2, 200, 4000},  {2, true, 3, 134, 4020},
        {3, true, 4, 100, 4000},  {0, false, 2, 400, 4000}, {1, false, 3, 200, 4000},
        {2, false, 4, 134, 4020}, {3, false, 5, 100, 4000},
    };
    for (const Schedule& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "item " << row.item << " frames first " << row.framesFirst);
        TearDown();
        SetUp();
        if (row.item != 0) pickStep(row.item);
        EXPECT_EQ(analyser().frequencyStep(), 10 * (row.item + 1));
        view().framesFirstCheckBox()->setChecked(row.framesFirst);
        for (int b = 0; b < 5; ++b)
            feedSine(700, 3000);
        for (int b = 1; b <= 5; ++b)
            EXPECT_EQ(spectraOfBlock(1, b), row.spectraPerBlock) << b;
        EXPECT_EQ(bars().count(), row.pointsPerPlot);
        EXPECT_EQ(analyser().plotFrequency(), row.plotFreqAfter);
        EXPECT_EQ(line().count(), 0); // the other series is not touched
    }
}

TEST_F(Cycle, ThirtyHertzCarriesOneSamplePerBlockAndBlock533YieldsFour) {
    pickStep(2);
    ASSERT_EQ(analyser().frameLength(), 533);
    feed([](int i) { return i; });
    EXPECT_EQ(analyser().frameFill(), 1);
    EXPECT_EQ(analyser().frameBuffer()[0], 1599); // the block's last sample starts the next frame
    for (int k = 2; k <= 533; ++k) {
        feedSine(440, 2000);
        ASSERT_EQ(analyser().frameFill(), k % 533) << k;
    }
    for (int k = 1; k < 533; ++k)
        ASSERT_EQ(spectraOfBlock(1, k), 3) << k;
    EXPECT_EQ(spectraOfBlock(1, 533), 4);
    EXPECT_EQ(analyser().frameFill(), 0);
}

TEST_F(Cycle, UntickedFramesFirstComputesThePreviousBlocksSamples) {
    feedConstant(1000);
    ASSERT_GT(bars().yValue(0), 20);
    const QString peakOfConstant = view().peakLabel()->caption();
    const QString peakOfSilence = QString::fromStdString(kvel::floatToField(0.0, 7, 0));
    ASSERT_NE(peakOfConstant, peakOfSilence);
    // From zero, the peak each plot's frame leaves shows which samples that frame held.
    QTest::mouseClick(view().peakLabel(), Qt::LeftButton);
    ASSERT_EQ(analyser().peakLevel(), 0);
    view().framesFirstCheckBox()->setChecked(false);
    // Each plot clears its series right after its frame's peak went to the read-out.
    QStringList peakPerPlot;
    QObject::connect(view().spectrumChart(), &kvel::Chart::seriesCleared,
                     [&](int) { peakPerPlot << view().peakLabel()->caption(); });
    feedConstant(0);
    ASSERT_EQ(peakPerPlot.size(), 2);
    EXPECT_EQ(peakPerPlot[0], peakOfConstant); // the previous block's samples still in the buffer
    EXPECT_EQ(peakPerPlot[1], peakOfConstant); // then the block's own frame, zeros
    EXPECT_EQ(bars().yValue(0), 0);            // which is what is seen
    EXPECT_EQ(analyser().spectrumAt(0), 0);
    EXPECT_EQ(analyser().frameFill(), 0);
}

TEST_F(Cycle, AShorterFrameThanTheOneInProgressIsComputedAtOnce) {
    pickStep(2); // 30 Hz: 500 blocks leave 500 samples in the frame
    for (int k = 0; k < 500; ++k)
        feedConstant(100);
    ASSERT_EQ(analyser().frameFill(), 500);
    pickStep(3); // 40 Hz: 400 < 500
    EXPECT_EQ(analyser().frameLength(), 400);
    EXPECT_EQ(analyser().frameFill(), 500); // the frame in progress is not touched by the change
    feedConstant(100);
    EXPECT_EQ(spectraOfBlock(1, 501), 5); // one at once, then four from the block's first sample
    EXPECT_EQ(analyser().frameFill(), 0);
}

TEST_F(Cycle, ALongerFrameLetsTheOneInProgressGrow) {
    pickStep(2);
    for (int k = 0; k < 100; ++k)
        feedConstant(100);
    ASSERT_EQ(analyser().frameFill(), 100);
    pickStep(0); // 10 Hz: 1600 samples
    feedConstant(100);
    EXPECT_EQ(spectraOfBlock(1, 101), 1); // completed after 1500 of the block's samples
    EXPECT_EQ(analyser().frameFill(), 100);
    feedConstant(100);
    EXPECT_EQ(spectraOfBlock(1, 102), 1);
    EXPECT_EQ(analyser().frameFill(), 100); // a frame across two blocks, one per block
    pickStep(1);                            // 20 Hz from a frame of 100: 700 + 800, then 100 left
    feedConstant(100);
    EXPECT_EQ(spectraOfBlock(1, 103), 2);
    EXPECT_EQ(analyser().frameFill(), 100);
}

TEST_F(Cycle, SpectraGoToTheBarsOrTheLineAsTheBoxSays) {
    line().addXY(5, 5); // left over in the line series
    feedSine(1000, 1000);
    EXPECT_EQ(bars().count(), 400);
    EXPECT_EQ(line().count(), 1);
    view().lineCheckBox()->click(); // unticked: both series emptied at once
    EXPECT_EQ(bars().count(), 0);
    EXPECT_EQ(line().count(), 0);
    feedSine(1000, 1000);
    EXPECT_EQ(line().count(), 400);
    EXPECT_EQ(bars().count(), 0);
    EXPECT_NEAR(line().yValue(100), 12.395, 0.001);
}

TEST_F(Cycle, WithoutPlotBoxPlotFreqStaysAndTheTargetStaysEmpty) {
    feedSine(1000, 1000);
    ASSERT_EQ(analyser().plotFrequency(), 4000u);
    view().plotCheckBox()->click();
    feedSine(1000, 1000);
    EXPECT_EQ(spectraOfBlock(1, 2), 1); // cleared on the completed frame
    EXPECT_EQ(bars().count(), 0);       // and nothing added
    EXPECT_EQ(analyser().plotFrequency(), 4000u);
    view().plotCheckBox()->click();
    feedSine(1000, 1000);
    EXPECT_EQ(bars().count(), 400);
}

TEST_F(Cycle, AtStartUpPlotFreqIsOneUntilTheFirstPlot) {
    EXPECT_EQ(analyser().plotFrequency(), 1u);
    view().plotCheckBox()->click(); // not reset: the plot starts at 1 Hz
    feedSine(1000, 1000);
    ASSERT_EQ(bars().count(), 400);
    EXPECT_EQ(bars().xValue(0), 1);
    EXPECT_EQ(bars().xValue(399), 3991);
    EXPECT_EQ(analyser().plotFrequency(), 4001u);
}

TEST_F(Cycle, AddingPointsOnlyMarksTheChartsForOneRedraw) {
    QApplication::processEvents();
    int waveRedraws = 0, spectrumRedraws = 0;
    QObject::connect(view().waveformChart(), &QCustomPlot::afterReplot, [&] { ++waveRedraws; });
    QObject::connect(view().spectrumChart(), &QCustomPlot::afterReplot, [&] { ++spectrumRedraws; });
    pickStep(3); // four spectra in the block
    feedSine(1000, 1000);
    EXPECT_EQ(waveRedraws, 0);
    EXPECT_EQ(spectrumRedraws, 0);
    QApplication::processEvents();
    EXPECT_EQ(waveRedraws, 1);
    EXPECT_EQ(spectrumRedraws, 1);
}
