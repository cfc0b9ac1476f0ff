// SPDX-License-Identifier: GPL-3.0-or-later
// A long random run of every user action that has a handler, on the real window, interleaved
// with blocks of every kind. After each step the window must match a model of what the actions
// and blocks leave behind: the cycle's counters, the charts' points, the waveform range, the
// error boxes and their texts.
#include "ReliabilityWindow.h"

#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <map>

namespace {

// Drives the window with weighted random steps and, beside it, a small model written independently
// of the window's own code. Each step performs one action on the real widgets, applies the same
// action to the model, lets the event loop run and then compares the two. Actions, scroll
// positions and block contents draw from one generator, so an added or removed draw changes
// everything after it. The loop stops at the first mismatch; the picture, the figures and the
// final coverage checks follow in either case.
constexpr int kSteps = 20000;
// The seed fixes the generator's raw numbers, but the standard leaves the distributions'
// algorithms to each library, so the same seed can give another run with another standard library.
constexpr std::uint32_t kSeed = 20150117;

const QString kMinimumRefused = QStringLiteral("Axis Minimum Value must be <= Maximum.");
const QString kMaximumRefused = QStringLiteral("Axis Maximum Value must be >= Minimum.");
const QString kLogRefused = QStringLiteral("Logarithmic Axis Min and Max values should be >= 0.");

// The values index kActions, the weights and the counters, so their order must match the table
// below, and ActionCount must stay last.
enum Action {
    Block,
    FastLine,
    Buf,
    Log,
    ChartBox,
    Grafik,
    Spektr,
    Okno,
    Play,
    Indication,
    Resolution,
    Gain,
    Brightness,
    Marker,
    PeakReset,
    ImageReset,
    RangeM,
    RangeAuto,
    ArrowUp,
    ArrowDown,
    Decade,
    HelpShow,
    HelpClose,
    ActionCount
};

// The weights are relative, not percentages. They add up to 97, so a weight of 30 gives about
// 20000 * 30 / 97 = 6186 blocks, and a weight of 1 still gives about 206 tries.
struct ActionInfo {
    const char* name;
    int weight;
};

const ActionInfo kActions[ActionCount] = {
    {"block", 30},
    {"CheckBox_FastLine", 4},
    {"CheckBox_Buf", 2},
    {"CheckBox_Log", 3},
    {"CheckBox_Chart", 3},
    {"CheckBox_Grafik", 4},
    {"CheckBox_Spektr", 3},
    {"CheckBox_Okno", 2},
    {"CheckBox_Play", 1},
    {"RadioGroup_UP", 2},
    {"RadioGroup_dF", 5},
    {"ScrollBar_Usilen", 4},
    {"ScrollBar_Jrkost", 3},
    {"ScrollBar_F", 5},
    {"Label2", 2},
    {"Button4", 1},
    {"SButton_UrSignMaksOs", 3},
    {"SButton_UsSignAwto", 6},
    {"UpDown1 up (presses)", 3},
    {"UpDown1 down (presses)", 3},
    {"decade buttons", 4},
    {"SpeedButton3", 2},
    {"help Button1", 2},
};

// The waveform range under the chart's rules: a refused value keeps the old one and opens an
// error box with the refusal.
struct ExpectedAxis {
    double minimum = -35000;
    double maximum = 35000;
    // Must point at a list before the first refusal, which appends through it without a check. The
    // test aims it at the list in the same Expected, so a copy of that object would still write to
    // the first one's list.
    QStringList* errors = nullptr;
    // Equal ends are accepted. The result tells the caller whether to go on: after a refusal the
    // other end is left alone, which keeps minimum <= maximum.
    bool setMaximum(double v) {
        if (v < minimum) {
            errors->append(kMaximumRefused);
            return false;
        }
        maximum = v;
        return true;
    }
    bool setMinimum(double v) {
        if (v > maximum) {
            errors->append(kMinimumRefused);
            return false;
        }
        minimum = v;
        return true;
    }
};

// What the window must show after each step.
struct Expected {
    int step = 10; // Hz
    // Samples carried over from earlier blocks towards the next frame.
    int frameFill = 0;
    // Where the next plot continues while the plot box is unticked. It starts at 1, not 0, so a
    // first plot in 10 Hz steps has (3999 + 9) / 10 = 400 points and leaves 4001 here.
    std::uint32_t plotFreq = 1;
    int spectrumPoints[2] = {0, 0}; // series 0 and 1 of the spectrum chart
    int blocks = 0;
    double waveTop = 0;    // largest Y of the waveform shown
    double waveBottom = 0; // and its smallest
    bool markerMoved = false;
    bool gainWritten = false;
    bool bufClicked = false;
    int counter = 0; // UpDown1's
    bool helpShown = false;
    // Null until the test sets it; the checks after each step dereference it.
    kvel::SpeedButton* decadeDown = nullptr;
    QStringList errors;
    ExpectedAxis axis;

    // The cycle on one block; returns the spectra it computes.
    int block(int top, int bottom, bool chart, bool spektr, bool fastLine, bool grafik) {
        ++blocks;
        // With the waveform box unticked the chart keeps its old curve, so the extremes that the
        // automatic range uses must stay those of the last block drawn.
        if (chart) {
            waveTop = top;
            waveBottom = bottom;
        }
        const int length = kvel::frameLengthOf(step);
        int frames = 0;
        // One frame comes before the new samples when the frames-first box is unticked, or when
        // the carried samples already fill a frame, as they can after a change of step shortens
        // it. Either way the carried samples are used up.
        if (!spektr || frameFill >= length) {
            ++frames;
            frameFill = 0;
        }
        // For a frame length of 600 and 400 samples carried over, a 1600-sample block gives 2000 /
        // 600 = 3 frames and leaves 200. Had the early frame been taken first, the sum would be 1
        // + 1600 / 600 = 3 frames with 400 left.
        frames += (frameFill + kvel::kBlockSamples) / length;
        frameFill = (frameFill + kvel::kBlockSamples) % length;
        for (int i = 0; i < frames; ++i) {
            // Ticked, each plot starts over at 0; unticked, it goes on where the last one ended.
            // Once that is 4000 or more, further plots hold no points until the box is ticked
            // again.
            const std::uint32_t start = grafik ? 0 : plotFreq;
            // Rounds up the number of steps that fit below 4000: from 0 in steps of 30 it is 4029
            // / 30 = 134 points, and the next start is 4020. The test for start < 4000 comes first
            // because the subtraction is unsigned and would wrap to a huge count.
            const int points =
                start < 4000 ? static_cast<int>((4000 - start + step - 1) / step) : 0;
            plotFreq = start + static_cast<std::uint32_t>(points * step);
            // Assigned, not added: each spectrum replaces the series, so after several frames in a
            // block only the last one's count remains.
            spectrumPoints[fastLine ? 1 : 0] = points;
        }
        return frames;
    }

    void autoRange() {
        // The product is formed in long double and rounded to double once, since the test compares
        // the axis ends for exact equality. Multiplying in plain double could differ in the last
        // bit.
        const long double k = 1.2L;
        // A curve wholly below zero is scaled by its lowest point: from -200 down to -900, v is
        // 900 and the range becomes -1080 to 1080. Otherwise the top alone decides, even if the
        // bottom lies further from zero. So v is never negative.
        const double v = waveTop < 0 ? -waveBottom : waveTop;
        if (axis.setMaximum(static_cast<double>(v * k)))
            axis.setMinimum(static_cast<double>(-(v * k)));
    }
    void arrow(bool up) {
        const int next = counter + (up ? 1 : -1);
        if (next < -1000 || next > 1000) return; // the counter is at its end: no click
        counter = next;
        const long double k = 1.2L;
        if (up) {
            // The scaled value is set first and limited afterwards, as two separate assignments,
            // either of which could be refused. From 35000 a press up passes through 42000 and
            // ends at 35000 again.
            if (!axis.setMaximum(static_cast<double>(axis.maximum * k))) return;
            if (axis.maximum > 35000 && !axis.setMaximum(35000)) return;
        } else {
            if (!axis.setMaximum(static_cast<double>(axis.maximum / k))) return;
            // The lower limit works the same way: 11 / 1.2 is about 9.17, which becomes 10.
            if (axis.maximum < 10 && !axis.setMaximum(10)) return;
        }
        // Runs only when the maximum was accepted, and makes the range symmetric again whatever
        // the minimum was before.
        axis.setMinimum(-axis.maximum);
    }
    void fullRange() {
        if (axis.setMaximum(35000)) axis.setMinimum(-35000);
    }
};

// A click where a user clicks a check box: on its indicator.
void clickBox(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const bool before = box->isChecked();
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
    // A click that lands beside the box would leave the window and the model agreeing on an
    // unchanged state, so a miss has to be reported here.
    EXPECT_NE(box->isChecked(), before) << "the click missed " << qPrintable(box->objectName());
}

// Moves a bar as a user or the bar's own arrows and track would, its ends included; returns
// whether the position changed.
bool moveBar(QScrollBar* bar, std::mt19937& random) {
    const int before = bar->value();
    // Values 3 and 4 both fall to the default branch, so two moves in five go through the slider
    // actions.
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
    case 0:
        bar->setValue(bar->minimum());
        break;
    case 1:
        bar->setValue(bar->maximum());
        break;
    case 2: // a little past either end too: the bar holds its range
        bar->setValue(
            std::uniform_int_distribution<int>(bar->minimum() - 5, bar->maximum() + 5)(random));
        break;
    default: {
        const QAbstractSlider::SliderAction actions[] = {
            QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderSingleStepSub,
            QAbstractSlider::SliderPageStepAdd,   QAbstractSlider::SliderPageStepSub,
            QAbstractSlider::SliderToMinimum,     QAbstractSlider::SliderToMaximum};
        bar->triggerAction(actions[std::uniform_int_distribution<int>(0, 5)(random)]);
        break;
    }
    }
    // Callers need to know about a real change, because setting a bar to the value it already has
    // emits no valueChanged and so triggers no handler.
    return bar->value() != before;
}

} // namespace

TEST(Abuse, TwentyThousandRandomActionsKeepTheWindowConsistent) {
    ErrorBoxAnswerer answerer;
    ReliabilityWindow window;
    const kvel::test::MainWindowView view(*window.form);
    const kvel::Analyser& analyser = window.analyser();
    BlockMaker maker(kSeed);
    // A reference to the maker's own generator, not a copy: filling a block advances the same
    // sequence that picks the actions.
    std::mt19937& random = maker.random();

    Expected expected;
    expected.axis.errors = &expected.errors;
    expected.decadeDown = view.decade0Button();
    // Before any block the model takes the start-up waveform to be the window weights times 10000.
    // The automatic range may be picked before a block is drawn, so its top must be known now; the
    // bottom matters only for a negative top.
    for (long double weight : analyser.windowWeights())
        expected.waveTop = std::max(expected.waveTop, static_cast<double>(weight * 10000));

    // Each 20 in a button's name stands for a factor of ten in the level: for 40 it is 10^(40/20)
    // = 100.
    const std::map<kvel::SpeedButton*, double> decadeFactor = {{view.decade0Button(), 1},
                                                               {view.decade20Button(), 10},
                                                               {view.decade40Button(), 100},
                                                               {view.decade60Button(), 1000},
                                                               {view.decade80Button(), 10000}};
    const std::array<kvel::SpeedButton*, 5> decades = {view.decade0Button(), view.decade20Button(),
                                                       view.decade40Button(), view.decade60Button(),
                                                       view.decade80Button()};
    // Each spectrum plotted clears its series once, so the clears during a block count the
    // spectra. The flag keeps out clears that come from other actions, such as a click on a check
    // box.
    int clearsInBlock[4] = {};
    bool inBlock = false;
    QObject::connect(view.spectrumChart(), &kvel::Chart::seriesCleared, [&](int index) {
        if (inBlock) ++clearsInBlock[index];
    });
    // Each block marks the charts it changed; the loop's next turn draws them.
    long long drawn[2] = {}, mustDraw[2] = {};
    QObject::connect(view.waveformChart(), &QCustomPlot::afterReplot, [&] { ++drawn[0]; });
    QObject::connect(view.spectrumChart(), &QCustomPlot::afterReplot, [&] { ++drawn[1]; });

    std::vector<int> weights;
    for (const ActionInfo& a : kActions)
        weights.push_back(a.weight);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::array<long long, ActionCount> tried{};
    std::array<long long, BlockMaker::KindCount> blocksByKind{};
    long long refusedPresses = 0;
    long long raisedPeaksReset = 0;

    for (int step = 0; step < kSteps; ++step) {
        const int action = pick(random);
        SCOPED_TRACE(::testing::Message() << "step " << step << ": " << kActions[action].name);
        // The error lists grow over the whole run; the sizes noted here let the end of the step
        // compare only what this step added.
        const int errorsBefore = static_cast<int>(answerer.texts.size());
        const int expectedErrorsBefore = static_cast<int>(expected.errors.size());
        // Both stay at -1 in steps without a block, so the common comparison after the switch
        // holds for them too.
        int spectraSeen = -1, spectraExpected = -1;
        const long long drawnBefore[2] = {drawn[0], drawn[1]};
        bool waveformPlotted = false;
        ++tried[action];

        switch (action) {
        case Block: {
            const int kind =
                std::uniform_int_distribution<int>(0, BlockMaker::KindCount - 1)(random);
            ++blocksByKind[kind];
            const int top = maker.fill(kind);
            const int bottom = *std::min_element(maker.block().begin(), maker.block().end());
            // Read before the cycle runs, as the series that this block's spectra go to: 1 when
            // the line box is ticked, otherwise 0.
            const int target = view.lineCheckBox()->isChecked() ? 1 : 0;
            spectraExpected = expected.block(top, bottom, view.waveformCheckBox()->isChecked(),
                                             view.framesFirstCheckBox()->isChecked(), target == 1,
                                             view.plotCheckBox()->isChecked());
            std::fill(std::begin(clearsInBlock), std::end(clearsInBlock), 0);
            inBlock = true;
            window.runCycle(maker.block());
            inBlock = false;
            spectraSeen = clearsInBlock[target];
            waveformPlotted = view.waveformCheckBox()->isChecked();
            mustDraw[0] += waveformPlotted;
            mustDraw[1] += spectraSeen > 0;
            EXPECT_EQ(clearsInBlock[1 - target], 0) << "the other spectrum series was touched";
            // The caption shows the count before this block was added, right-aligned in five
            // characters: after the first block it is four spaces and a 0.
            EXPECT_EQ(view.blockCountLabel()->caption(),
                      QStringLiteral("%1").arg(expected.blocks - 1, 5));
            if (view.waveformCheckBox()->isChecked()) {
                kvel::ChartSeries& wave = view.waveformChart()->series(0);
                EXPECT_EQ(wave.yValue(0), maker.block()[0]);
                EXPECT_EQ(wave.yValue(1599), maker.block()[1599]);
            }
            break;
        }
        case FastLine:
            clickBox(view.lineCheckBox());
            // Switching the line box empties both series, not only the one being left.
            expected.spectrumPoints[0] = expected.spectrumPoints[1] = 0;
            break;
        case Buf:
            clickBox(view.bufferedCheckBox());
            expected.bufClicked = true;
            break;
        case Log:
            clickBox(view.logCheckBox());
            break;
        case ChartBox:
            clickBox(view.waveformCheckBox());
            break;
        case Grafik:
            clickBox(view.plotCheckBox());
            break;
        case Spektr:
            clickBox(view.framesFirstCheckBox());
            break;
        case Okno:
            clickBox(view.windowCheckBox());
            break;
        case Play:
            clickBox(view.playCheckBox());
            break;
        case Indication:
            view.readingGroup()->item(std::uniform_int_distribution<int>(0, 1)(random))->click();
            break;
        case Resolution: {
            // The group is hidden: its pick is its item index followed by its click.
            const int index = std::uniform_int_distribution<int>(-1, 4)(random);
            // The draw goes one past either end on purpose: -1 and 4 must leave the step as it
            // was, while 0 to 3 give 10 to 40 Hz.
            view.resolutionGroup()->setItemIndex(index);
            emit view.resolutionGroup()->picked();
            if (index >= 0 && index <= 3) expected.step = 10 * (index + 1);
            break;
        }
        case Gain:
            expected.gainWritten |= moveBar(view.gainScrollBar(), random);
            break;
        case Brightness:
            // A move of either bar rewrites the gain caption, so the two share one flag.
            expected.gainWritten |= moveBar(view.brightnessScrollBar(), random);
            break;
        case Marker:
            expected.markerMoved |= moveBar(view.markerScrollBar(), random);
            break;
        case PeakReset:
            // Counted before the click, which puts the peak back to zero; the end of the run
            // requires that some resets had a raised peak to clear.
            raisedPeaksReset += analyser.peakLevel() > 0;
            QTest::mouseClick(view.peakLabel(), Qt::LeftButton);
            EXPECT_EQ(analyser.peakLevel(), 0);
            break;
        case ImageReset: {
            QTest::mouseClick(view.resetButton(), Qt::LeftButton);
            const QImage& picture = view.spectrumImage()->picture();
            // An assertion that ends the test at once, because the pixels read below, two corners
            // and the centre, exist only in a picture of this size.
            ASSERT_EQ(picture.size(), QSize(921, 337));
            for (QPoint p : {QPoint(0, 0), QPoint(460, 168), QPoint(920, 336)})
                EXPECT_EQ(QColor(picture.pixel(p)), QColor(Qt::white));
            break;
        }
        case RangeM:
            QTest::mouseClick(view.fullRangeButton(), Qt::LeftButton);
            expected.fullRange();
            break;
        case RangeAuto:
            QTest::mouseClick(view.autoRangeButton(), Qt::LeftButton);
            expected.autoRange();
            break;
        case ArrowUp:
        case ArrowDown: {
            // Mostly a few presses, sometimes enough to run the counter past its end.
            const bool up = action == ArrowUp;
            // One draw in ten takes the long run. The counter spans 2000 steps from end to end, so
            // 2001 presses one way are refused at least once from any position, and fewer suffice
            // from nearer the end.
            const int presses = std::uniform_int_distribution<int>(0, 19)(random) < 18
                                    ? std::uniform_int_distribution<int>(1, 5)(random)
                                    : std::uniform_int_distribution<int>(200, 2100)(random);
            // The step was already counted once above, so this makes the figure the number of
            // presses.
            tried[action] += presses - 1;
            for (int i = 0; i < presses; ++i) {
                const int before = view.waveZoomUpDown()->position();
                QTest::mouseClick(up ? view.waveZoomUpDown()->upArrow()
                                     : view.waveZoomUpDown()->downArrow(),
                                  Qt::LeftButton);
                // The refusals are read from the real control, while the model decides on its own
                // limit whether the press counts; the position check after the switch would show a
                // disagreement.
                refusedPresses += view.waveZoomUpDown()->position() == before;
                expected.arrow(up);
            }
            break;
        }
        case Decade: {
            kvel::SpeedButton* b = decades[std::uniform_int_distribution<int>(0, 4)(random)];
            QTest::mouseClick(b, Qt::LeftButton);
            expected.decadeDown = b;
            break;
        }
        case HelpShow:
            QTest::mouseClick(view.helpButton(), Qt::LeftButton);
            expected.helpShown = true;
            break;
        case HelpClose:
            if (!window.help->isVisible()) {
                --tried[action]; // nothing a user could press
                break;
            }
            QTest::mouseClick(kvel::test::helpCloseButton(*window.help), Qt::LeftButton);
            expected.helpShown = false;
            break;
        }
        // The event loop runs between two steps: redraws, and nothing else.
        QApplication::processEvents();

        // A block's thousands of points cost one redraw of each chart they reach.
        if (action == Block) {
            // Compares with the counts from before the step, so a second redraw fails as surely as
            // a missing one.
            EXPECT_EQ(drawn[0] - drawnBefore[0], waveformPlotted ? 1 : 0);
            EXPECT_EQ(drawn[1] - drawnBefore[1], spectraSeen > 0 ? 1 : 0);
        }

        // The cycle's state between blocks.
        EXPECT_GE(analyser.frameFill(), 0);
        EXPECT_LT(analyser.frameFill(), 1600);
        EXPECT_EQ(analyser.frameFill(), expected.frameFill);
        EXPECT_EQ(analyser.plotFrequency(), expected.plotFreq);
        EXPECT_EQ(analyser.blockCount(), expected.blocks)
            << "only the test's blocks reach the cycle";
        EXPECT_EQ(spectraSeen, spectraExpected);
        EXPECT_EQ(analyser.frequencyStep(), expected.step);
        EXPECT_EQ(analyser.frameLength(), kvel::frameLengthOf(expected.step));

        // The charts hold what the last plot put there.
        EXPECT_EQ(view.waveformChart()->series(0).count(), 1600);
        EXPECT_EQ(view.spectrumChart()->series(0).count(), expected.spectrumPoints[0]);
        EXPECT_EQ(view.spectrumChart()->series(1).count(), expected.spectrumPoints[1]);
        EXPECT_EQ(view.spectrumChart()->series(3).count(), 0);
        kvel::ChartSeries& marker = view.spectrumChart()->series(2);
        // The marker series stays empty until the bar first moves; from then on it is a vertical
        // line of two points at ten times the bar's value. A value of 50 gives 500 Hz, padded to
        // four characters in the caption.
        if (expected.markerMoved) {
            const int hz = view.markerScrollBar()->value() * 10;
            EXPECT_EQ(marker.count(), 2);
            if (marker.count() == 2) {
                EXPECT_EQ(marker.xValue(0), hz);
                EXPECT_EQ(marker.xValue(1), hz);
            }
            EXPECT_EQ(view.markerLabel()->caption(), QStringLiteral("%1 Гц").arg(hz, 4));
        } else {
            EXPECT_EQ(marker.count(), 0);
        }

        // The settings the handlers write.
        EXPECT_EQ(view.waveformChart()->leftAxis().maximum(), expected.axis.maximum);
        EXPECT_EQ(view.waveformChart()->leftAxis().minimum(), expected.axis.minimum);
        EXPECT_EQ(view.waveZoomUpDown()->position(), expected.counter);
        EXPECT_EQ(view.spectrumChart()->leftAxis().logarithmic(), view.logCheckBox()->isChecked());
        // Before the first click the display is expected to be buffered whatever the box shows;
        // only afterwards do the two go together.
        EXPECT_EQ(view.waveformChart()->bufferedDisplay(),
                  expected.bufClicked ? view.bufferedCheckBox()->isChecked() : true);
        const double gain = analyser.settings().gain;
        EXPECT_EQ(gain, 100 - view.gainScrollBar()->value());
        // The start-up caption is a bare 50, while a written one is padded to three characters, so
        // a gain of 50 then has a space in front. The flag tells the two apart.
        EXPECT_EQ(view.gainLabel()->caption(),
                  expected.gainWritten ? QStringLiteral("%1").arg(gain, 3) : QStringLiteral("50"));
        EXPECT_EQ(analyser.settings().level, decadeFactor.at(expected.decadeDown));
        // Counts the buttons that are down, since checking the expected one alone would miss a
        // second button left pressed.
        int down = 0;
        for (kvel::SpeedButton* b : decades)
            down += b->downState();
        EXPECT_EQ(down, 1);
        EXPECT_TRUE(expected.decadeDown->downState());
        EXPECT_EQ(window.help->isVisible(), expected.helpShown);

        // Error boxes: exactly the refusals the model predicts, each one of the chart's texts.
        const QStringList seen = answerer.texts.mid(errorsBefore);
        for (const QString& text : seen)
            EXPECT_TRUE(text == kMinimumRefused || text == kMaximumRefused || text == kLogRefused)
                << qPrintable(text);
        // Compares number, order and text. The model itself never predicts the logarithm refusal,
        // so one appearing would pass the check above and fail here.
        EXPECT_EQ(seen, expected.errors.mid(expectedErrorsBefore));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "an error box stayed open";

        // Once window and model differ, later steps would mostly repeat the same mismatch. The
        // trace names the step at fault, and the picture below shows the window as it was then.
        if (::testing::Test::HasFailure()) break;
    }

    window.snapshot("abuse.png");

    // Figures.
    std::cout << "[ abuse ] " << kSteps << " steps, seed " << kSeed << "\n";
    for (int a = 0; a < ActionCount; ++a)
        std::cout << "[ abuse ] " << kActions[a].name << ": " << tried[a] << "\n";
    std::cout << "[ abuse ] UpDown1 presses refused at the counter's ends: " << refusedPresses
              << "\n";
    std::cout << "[ abuse ] peak resets of a raised peak: " << raisedPeaksReset << "\n";
    for (int k = 0; k < BlockMaker::KindCount; ++k)
        std::cout << "[ abuse ] blocks " << BlockMaker::name(k) << ": " << blocksByKind[k] << "\n";
    std::cout << "[ abuse ] blocks fed: " << expected.blocks << "\n";
    std::cout << "[ abuse ] redraws: waveform " << drawn[0] << " (blocks plotted " << mustDraw[0]
              << "), spectrum " << drawn[1] << " (blocks with spectra " << mustDraw[1] << ")\n";
    // Gathered after the loop from all the boxes answered, one entry for each distinct text.
    std::map<QString, int> byText;
    for (const QString& text : answerer.texts)
        ++byText[text];
    std::cout << "[ abuse ] error boxes: " << answerer.texts.size() << "\n";
    for (const auto& [text, n] : byText)
        std::cout << "[ abuse ]   \"" << text.toStdString() << "\": " << n << "\n";

    // The run reached the ends it is meant to reach; no click of a control, "Авто" over blocks
    // wholly below zero included, ever crosses the waveform's range.
    EXPECT_GT(blocksByKind[BlockMaker::WhollyNegative], 0);
    // Looking up a text that never appeared adds it with a count of 0, so these lookups come after
    // the list is printed. Both counts must be 0 because each range action sets a maximum of at
    // least zero first and then its negative as the minimum, which cannot cross.
    EXPECT_EQ(byText[kMinimumRefused], 0);
    EXPECT_EQ(byText[kMaximumRefused], 0);
    EXPECT_GT(refusedPresses, 0);
    EXPECT_GT(raisedPeaksReset, 0);
    // Presses of the help window's close button count only while that window was open, so this
    // also proves that it was opened and closed. After an early stop these coverage checks may
    // fail as well; the first failure is the one to read.
    for (int a = 0; a < ActionCount; ++a)
        EXPECT_GT(tried[a], 0) << kActions[a].name;
}
