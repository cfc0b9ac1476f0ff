// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as loaded: every control's kind, parent, place, size, caption, hint and
// initial state; the stacking; the start-up switch; and what onCreated draws and sounds.
#include "analysis/Tables.h"
#include "sound/Tone.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainWindowView.h"
#include "tests/support/Platform.h"
#include "widgets/Caption.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

namespace {

// Records tone requests instead of sounding them.
struct RecordingTone : kvel::ToneHardware {
    // One pair for each call, in the order of the call's arguments, so a test can check both the
    // number of tones and their values.
    std::vector<std::pair<int, int>> beeps;
    void systemBeep(std::int32_t f, std::int32_t d) override { beeps.emplace_back(f, d); }
};

// Each test calls create() itself, because the arguments decide how the window starts. The window
// keeps working with the address of the recording, so the recording is declared first and outlives
// it.
struct MainWindowTest : ::testing::Test {
    RecordingTone tone;
    std::unique_ptr<kvel::MainWindow> form;
    // With the start-up tone sounding on the recording; the arguments differ from test to test.
    void create(QStringList args) {
        // The new window is built before the assignment destroys an old one. A test that creates
        // several has to call TearDown() in between, or two exist for a moment.
        form = std::make_unique<kvel::MainWindow>(args, &tone);
        form->onCreated();
    }
    // A test may call this itself; the second call by the framework then finds an empty pointer
    // and does nothing.
    void TearDown() override { form.reset(); }
    kvel::test::MainWindowView view() const { return kvel::test::MainWindowView(*form); }
    // Searches the whole tree below the form by object name. A name not found is recorded as a
    // failure but null is still returned, so a caller that goes on to use the widget must check
    // it.
    QWidget* control(const char* name) const {
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

// Stands in both the width and the height column; the test looks at the width alone and then
// measures the caption.
constexpr int kFitsText = -1; // a label sized to its text

// One control as designed. The parent is given by object name, and left and top are relative to
// that parent, not to the form. Captions and hints are UTF-8 and are compared exactly, with their
// leading and double spaces.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* parent;
    int left, top, width, height;
    const char* caption;
    const char* hint;
};

// In table order within each parent; that order is also the stacking order.
const ControlRow kControls[] = {
    {"Panel4", "kvel::BevelPanel", "Form1", 3, 0, 942, 339, "Panel4", ""},
    {"Panel1", "kvel::BevelPanel", "Panel4", 0, 0, 457, 321, "Panel1", ""},
    {"Gauge1", "kvel::PieGauge", "Panel1", 8, 279, 10, 10, "",
     "индикатор считывание входного потока"},
    {"RadioGroup_dF", "kvel::RadioGroup", "Panel1", 288, 288, 129, 73, " dF ", ""},
    {"Chart_Uin", "kvel::Chart", "Panel1", 0, 8, 441, 248, "", "входной сигнал"},
    {"Panel6", "kvel::BevelPanel", "Panel1", 26, 267, 95, 25, "", "Ось Y"},
    {"SButton_UsSignAwto", "kvel::SpeedButton", "Panel6", 25, 5, 33, 16, "Авто",
     "Автоматическое  разрешение"},
    {"SButton_UrSignMaksOs", "kvel::SpeedButton", "Panel6", 8, 5, 18, 16, "M",
     "максимальное значение"},
    {"UpDown1", "kvel::UpDown", "Panel6", 60, 3, 17, 19, "", ""},
    {"CheckBox_Play", "QCheckBox", "Panel1", 128, 272, 65, 17, "Play", "работа"},
    {"Panel3", "kvel::BevelPanel", "Panel4", 441, 0, 497, 321, "Panel3", ""},
    {"Label_UsilKvel", "kvel::ClickableLabel", "Panel3", 472, 12, kFitsText, kFitsText, "50", ""},
    {"SpeedButton3", "kvel::SpeedButton", "Panel3", 456, 272, 23, 22, "?", "подсказка"},
    {"ScrollBar_Usilen", "QScrollBar", "Panel3", 472, 32, 17, 193, "", "усиление по вертикали"},
    {"Chart_Spektr", "kvel::Chart", "Panel3", 9, 8, 456, 249, "", "спектр сигнала"},
    {"Label_Fr", "kvel::ClickableLabel", "Chart_Spektr", 384, 8, kFitsText, kFitsText, "Label_Fr",
     "частота маркера"},
    {"CheckBox_FastLine", "QCheckBox", "Panel3", 368, 272, 73, 17, "линия", "тип линия"},
    {"CheckBox_Okno", "QCheckBox", "Panel3", 16, 269, 65, 17, "Окно", "наложить окно"},
    {"ScrollBar_F", "QScrollBar", "Panel3", 24, 251, 454, 11, "", "маркер частоты"},
    {"CheckBox_Spektr", "QCheckBox", "Panel3", 520, 8, 25, 17, "", ""},
    {"CheckBox_Log", "QCheckBox", "Panel3", 16, 290, 65, 21, "Log", "логарифмическая шкала"},
    {"RadioGroup_UP", "kvel::RadioGroup", "Panel3", 280, 269, 81, 49, " Индикация ",
     "плказывать напряжение/мощность"},
    {"GroupBox1", "QGroupBox", "Panel3", 88, 272, 185, 41, " усиление dB ", "усиление индикатора"},
    {"SButton_Us_40dB", "kvel::SpeedButton", "GroupBox1", 73, 17, 33, 16, "+40", ""},
    {"SButton_Us_60db", "kvel::SpeedButton", "GroupBox1", 106, 17, 33, 16, "+60", ""},
    {"SButton_Us_20dB", "kvel::SpeedButton", "GroupBox1", 41, 17, 33, 16, "+20", ""},
    {"SButton_Us_00dB", "kvel::SpeedButton", "GroupBox1", 9, 17, 33, 16, "0", ""},
    {"SpeedButton4", "kvel::SpeedButton", "GroupBox1", 138, 17, 33, 16, "+80", ""},
    // Outside the designed client area
    {"PaintBox_Spekt", "kvel::ImageBox", "Form1", 120, 416, 921, 337, "", ""},
    {"Button3", "QPushButton", "Form1", 1000, 0, 75, 49, "Halt", ""},
    {"Panel_Grafik", "kvel::BevelPanel", "Form1", 1048, 48, 233, 401, "Panel_Grafik", ""},
    {"Label_NZiklow", "kvel::ClickableLabel", "Panel_Grafik", 33, 68, kFitsText, kFitsText,
     "Label1", ""},
    {"Labe_Time", "kvel::ClickableLabel", "Panel_Grafik", 28, 84, kFitsText, kFitsText, "Labe_Time",
     ""},
    {"Label2", "kvel::ClickableLabel", "Panel_Grafik", 15, 11, kFitsText, kFitsText, "Label2", ""},
    {"CheckBox_Grafik", "QCheckBox", "Panel_Grafik", 24, 144, 65, 17, "Grafik", ""},
    {"Button2", "QPushButton", "Panel_Grafik", 16, 312, 81, 49, "Стоп", ""},
    {"CheckBox_Chart", "QCheckBox", "Panel_Grafik", 120, 88, 97, 17, "CheckBox_Chart", ""},
    {"CheckBox_Buf", "QCheckBox", "Panel_Grafik", 120, 72, 49, 17, "Buf", ""},
    {"Button1", "QPushButton", "Panel_Grafik", 22, 280, 75, 25, "Button1", ""},
    {"ProgressBar11", "kvel::PeakBar", "Form1", 864, 320, 225, 17, "", ""},
    {"Panel5", "kvel::BevelPanel", "Form1", 32, 728, 185, 41, "Panel5", ""},
    {"Button4", "QPushButton", "Panel5", 8, 8, 49, 25, "сброс", ""},
    {"ScrollBar_Jrkost", "QScrollBar", "Form1", 8, 384, 17, 121, "", "яркость"},
};

} // namespace

// Walks the table and compares each row with the live widget. The kind is checked through
// inherits(), so a class derived from the named one also passes.
TEST_F(MainWindowTest, EveryControlHasItsKindParentPlaceSizeCaptionAndHint) {
    create({"kvel", "tq"});
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        QWidget* w = control(row.name);
        // control() has already reported a missing widget, but only this stops the test before the
        // null is used.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(w->pos(), QPoint(row.left, row.top));
        if (row.width == kFitsText) {
            // The expected size is measured with the label's own font, so it holds for whatever
            // face the system supplies, and it fails if the caption is changed without the label
            // being resized.
            const QFontMetrics fm(w->font());
            EXPECT_EQ(w->size(), QSize(fm.horizontalAdvance(row.caption), fm.height()));
        } else {
            EXPECT_EQ(w->size(), QSize(row.width, row.height));
        }
        EXPECT_EQ(kvel::captionOf(w), QString::fromUtf8(row.caption));
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(row.hint));
        // Screen readers: the caption, or the hint where there is none.
        const QString name = QString::fromUtf8(row.caption).trimmed();
        // The name is the caption without its outer spaces, so " dF " is read as "dF". Gauge1 has
        // no caption and takes its hint, and a control with neither, such as CheckBox_Spektr, has
        // an empty name.
        EXPECT_EQ(w->accessibleName(), name.isEmpty() ? QString::fromUtf8(row.hint) : name);
        EXPECT_EQ(w->accessibleDescription(), QString::fromUtf8(row.hint));
    }
}

// Checks the stacking only where it can be seen, between siblings whose rectangles meet. For any
// other pair the order makes no difference on the screen.
TEST_F(MainWindowTest, OverlappingControlsStackInTableOrderAndThePanelCoversTheBar) {
    create({"kvel", "tq"});
    // Qt paints siblings in the order of the parent's child list, so a higher index lies on top.
    auto stackIndex = [](QWidget* w) { return w->parentWidget()->children().indexOf(w); };
    int overlaps = 0;
    for (std::size_t i = 0; i + 1 < std::size(kControls); ++i) {
        for (std::size_t j = i + 1; j < std::size(kControls); ++j) {
            QWidget* earlier = control(kControls[i].name);
            QWidget* later = control(kControls[j].name);
            // Rectangles are relative to the parent and can be compared only when both controls
            // share it.
            if (earlier->parentWidget() != later->parentWidget()) continue;
            if (!earlier->geometry().intersects(later->geometry())) continue;
            ++overlaps;
            // The exception to table order. Panel4 ends at x 945 and y 339, the bar starts at x
            // 864 and y 320, and there the panel has to lie on top although it stands first in the
            // table.
            if (earlier == view().chartsPanel() && later == view().peakBar()) {
                EXPECT_GT(stackIndex(earlier), stackIndex(later));
                continue;
            }
            EXPECT_LT(stackIndex(earlier), stackIndex(later))
                << kControls[i].name << " should lie below " << kControls[j].name;
        }
    }
    // Guards against a loop that compares nothing, for instance after the controls have been moved
    // apart.
    EXPECT_GE(overlaps, 5); // Panel1/Panel3, chart/scroll bar, the bar/panels ...
}

// Measures with the fonts in use, so a wider face that would cut a caption shows up here. Buttons
// without an object name or a text are passed over, as are those that are neither check boxes nor
// push buttons.
TEST_F(MainWindowTest, EveryCaptionFitsItsControl) {
    create({"kvel", "tq"});
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
        if (b->objectName().isEmpty() || b->text().isEmpty()) continue;
        if (qobject_cast<QCheckBox*>(b)) {
            // The size hint of a check box covers the tick square and the gap as well as the text.
            EXPECT_LE(b->sizeHint().width(), b->width()) << qPrintable(b->objectName());
        } else if (qobject_cast<QPushButton*>(b)) { // the style's minimum width is no need
            // The 8 pixels leave room for the button's edges: a button 75 wide may hold a text of
            // at most 67.
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width())
                << qPrintable(b->objectName());
        }
    }
}

// Checks the state before any input or click. The form is never shown here, so the results do not
// depend on a window system.
TEST_F(MainWindowTest, InitialStatesAreTheDesignedOnes) {
    create({"kvel", "tq"});
    const kvel::MainWindow& f = *form;
    const kvel::test::MainWindowView ui(f);
    EXPECT_EQ(f.windowTitle(), "V15.2  Kvel");
    const std::pair<QCheckBox*, bool> boxes[] = {
        {ui.playCheckBox(), true},     {ui.lineCheckBox(), true},
        {ui.windowCheckBox(), true},   {ui.framesFirstCheckBox(), true},
        {ui.logCheckBox(), false},     {ui.plotCheckBox(), true},
        {ui.waveformCheckBox(), true}, {ui.bufferedCheckBox(), false},
        {ui.dpfCheckBox(), true},
    };
    for (auto [box, ticked] : boxes)
        EXPECT_EQ(box->isChecked(), ticked) << qPrintable(box->objectName());

    EXPECT_EQ(ui.activityGauge()->minValue(), 0);
    EXPECT_EQ(ui.activityGauge()->maxValue(), 9);
    EXPECT_EQ(ui.activityGauge()->progress(), 0);
    EXPECT_EQ(ui.activityGauge()->foreColor(), QColor(0, 128, 0));

    // On a form that is not shown isVisible() is false for every control; isHidden() tells the
    // ones that were hidden on purpose.
    EXPECT_TRUE(ui.resolutionGroup()->isHidden());
    // The items are read by index below, so the count has to be right first.
    ASSERT_EQ(ui.resolutionGroup()->count(), 4);
    const char* dfItems[] = {" 10", " 20", " 50", "100"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ui.resolutionGroup()->item(i)->text(), dfItems[i]);
    EXPECT_EQ(ui.resolutionGroup()->itemIndex(), 1);
    ASSERT_EQ(ui.readingGroup()->count(), 2);
    EXPECT_EQ(ui.readingGroup()->item(0)->text(), "U - напр");
    EXPECT_EQ(ui.readingGroup()->item(1)->text(), "P - мощь");
    EXPECT_EQ(ui.readingGroup()->itemIndex(), 0);

    EXPECT_EQ(ui.waveZoomPanel()->bevelInner(), kvel::Bevel::Raised);
    EXPECT_EQ(ui.waveZoomPanel()->bevelOuter(), kvel::Bevel::Lowered);
    EXPECT_EQ(ui.waveZoomUpDown()->minimum(), -1000);
    EXPECT_EQ(ui.waveZoomUpDown()->maximum(), 1000);
    EXPECT_EQ(ui.waveZoomUpDown()->position(), 0);

    // The expected set-up of a scroll bar. largeChange is the page step, the distance moved by one
    // click beside the slider.
    struct Bar {
        QScrollBar* bar;
        Qt::Orientation orientation;
        int min, max, position, largeChange;
    };
    // The marker's 0 to 400 covers the 0 to 4000 Hz of the spectrum's axis at 10 Hz per position,
    // and its page step of 10 makes 100 Hz.
    const Bar bars[] = {{ui.gainScrollBar(), Qt::Vertical, 0, 99, 50, 1},
                        {ui.markerScrollBar(), Qt::Horizontal, 0, 400, 0, 10},
                        {ui.brightnessScrollBar(), Qt::Vertical, 0, 100, 80, 1}};
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.bar->objectName().toStdString());
        EXPECT_EQ(b.bar->orientation(), b.orientation);
        EXPECT_EQ(b.bar->minimum(), b.min);
        EXPECT_EQ(b.bar->maximum(), b.max);
        EXPECT_EQ(b.bar->value(), b.position);
        EXPECT_EQ(b.bar->pageStep(), b.largeChange);
    }

    // The tag is the level factor that a click on the button applies, ten times more for each 20
    // dB.
    const std::pair<kvel::SpeedButton*, int> decades[] = {{ui.decade0Button(), 1},
                                                          {ui.decade20Button(), 10},
                                                          {ui.decade40Button(), 100},
                                                          {ui.decade60Button(), 1000},
                                                          {ui.decade80Button(), 10000}};
    for (auto [b, tag] : decades) {
        EXPECT_EQ(b->tag(), tag);
        EXPECT_EQ(b->groupIndex(), 1);
        // One button of the group has to stay down, so there is a level factor at any time; at the
        // start it is the one with tag 1.
        EXPECT_FALSE(b->allowAllUp());
        EXPECT_EQ(b->downState(), tag == 1);
        EXPECT_TRUE(b->autoRaise());
    }

    EXPECT_EQ(ui.peakBar()->minimum(), 0);
    EXPECT_EQ(ui.peakBar()->maximum(), 2200);
    EXPECT_EQ(ui.peakBar()->position(), 0);
    EXPECT_EQ(ui.peakBar()->color(), QColor(Qt::black));
    EXPECT_TRUE(ui.spectrumImage()->incrementalDisplay());
    EXPECT_TRUE(ui.filterPanel()->isHidden());
}

// The family and size set on a widget are only a request, so the faces that Qt really found are
// checked as well.
TEST_F(MainWindowTest, FontsAreTheDesignedSizesInFacesThatExistHere) {
    create({"kvel", "tq"});
    const kvel::MainWindow& f = *form;
    const kvel::test::MainWindowView ui(f);
    EXPECT_EQ(f.font().family(), "DejaVu Sans");
    EXPECT_EQ(f.font().pixelSize(), 11);
    EXPECT_EQ(ui.playCheckBox()->font().pixelSize(), 16);
    EXPECT_TRUE(ui.playCheckBox()->font().bold());
    EXPECT_EQ(ui.playCheckBox()->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    for (QCheckBox* b : {ui.lineCheckBox(), ui.windowCheckBox(), ui.logCheckBox()})
        EXPECT_EQ(b->font().pixelSize(), 16);
    EXPECT_EQ(ui.markerLabel()->font().family(), "DejaVu Sans Mono");
    EXPECT_EQ(ui.markerLabel()->font().pixelSize(), 11);
    EXPECT_EQ(ui.peakLabel()->font().pixelSize(), 19);
    EXPECT_EQ(ui.blockCountLabel()->font().pixelSize(), 11);
    // QFontInfo reports the face in use. On a system without it Qt would quietly substitute
    // another, font() would still return the requested name, and the text widths would be
    // different.
    EXPECT_EQ(QFontInfo(ui.markerLabel()->font()).family(), "DejaVu Sans Mono"); // the face exists
    EXPECT_EQ(QFontInfo(f.font()).family(), "DejaVu Sans");
}

// The waveform chart has one series and a fixed vertical range; the spectrum chart has four series
// and both axes fixed. Other code reaches the series by index, as the marker tests do with number
// 2, so their order counts as much as their settings.
TEST_F(MainWindowTest, ChartsHaveTheirSeriesAxesAndColours) {
    create({"kvel", "tq"});
    kvel::Chart& uin = *view().waveformChart();
    ASSERT_EQ(uin.seriesCount(), 1);
    EXPECT_EQ(uin.series(0).name(), "Series1");
    EXPECT_EQ(uin.series(0).kind(), kvel::SeriesKind::FastLine);
    // The series colour and the colour of its line pen are separate settings, and here they
    // differ.
    EXPECT_EQ(uin.series(0).seriesColor(), QColor(Qt::red));
    EXPECT_EQ(uin.series(0).linePenColor(), QColor(0, 128, 0));
    EXPECT_FALSE(uin.leftAxis().automatic());
    // The range holds any 16-bit sample, -32768 to 32767, with a little room to spare.
    EXPECT_EQ(uin.leftAxis().minimum(), -35000);
    EXPECT_EQ(uin.leftAxis().maximum(), 35000);
    EXPECT_TRUE(uin.bottomAxis().automatic());
    EXPECT_TRUE(uin.bufferedDisplay());

    kvel::Chart& sp = *view().spectrumChart();
    // What is expected of one spectrum series; the position in the array is the series index.
    struct Series {
        const char* name;
        kvel::SeriesKind kind;
        QColor color;
        Qt::PenStyle pen;
        bool active;
    };
    const QColor purple(0x40, 0x00, 0x80);
    const Series series[] = {
        {"FastLineSeries1", kvel::SeriesKind::FastLine, Qt::black, Qt::SolidLine, true},
        {"Series2", kvel::SeriesKind::Bar, Qt::black, Qt::SolidLine, true},
        {"Series3", kvel::SeriesKind::FastLine, purple, Qt::DotLine, true},
        {"Series7", kvel::SeriesKind::Line, purple, Qt::SolidLine, false}};
    // Stops here on a wrong count, since the loop asks for four series by index.
    ASSERT_EQ(sp.seriesCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(series[i].name);
        EXPECT_EQ(sp.series(i).name(), series[i].name);
        EXPECT_EQ(sp.series(i).kind(), series[i].kind);
        EXPECT_EQ(sp.series(i).seriesColor(), series[i].color);
        EXPECT_EQ(sp.series(i).linePenStyle(), series[i].pen);
        EXPECT_EQ(sp.series(i).active(), series[i].active);
        EXPECT_EQ(sp.series(i).count(), 0);
    }
    // The marker has a layer of its own, apart from the other series.
    EXPECT_EQ(sp.series(2).plottable()->layer()->name(), "marker");
    EXPECT_FALSE(sp.bottomAxis().automatic());
    EXPECT_EQ(sp.bottomAxis().minimum(), 0);
    EXPECT_EQ(sp.bottomAxis().maximum(), 4000);
    EXPECT_FALSE(sp.leftAxis().automatic());
    // Just above zero, since the same axis can be switched to a logarithmic scale, which has no
    // zero.
    EXPECT_EQ(sp.leftAxis().minimum(), 0.001);
    EXPECT_EQ(sp.leftAxis().maximum(), 120);
    EXPECT_FALSE(sp.leftAxis().logarithmic());
    // The top margin is a tenth of the height in whole pixels: 24 for the designed 249.
    EXPECT_EQ(sp.axisRect()->margins().top(), sp.height() / 10);
}

// Until sound arrives the waveform chart shows the window weights multiplied by 10000. The weights
// run from 0 to 2, so the curve rises from 0 to 20000 in the middle.
TEST_F(MainWindowTest, OnCreatedPlaysTheToneAndDrawsTheWindowShape) {
    create({"kvel", "tq"});
    ASSERT_EQ(tone.beeps.size(), 1u);
    EXPECT_EQ(tone.beeps[0], std::make_pair(800, 50));
    const kvel::ChartSeries& wave = view().waveformChart()->series(0);
    const std::span<const long double> window = form->analyser().windowWeights();
    // One point for each sample of a frame at the initial step of 10 Hz. Both counts are checked
    // before the points are read by index.
    ASSERT_EQ(wave.count(), 1600);
    ASSERT_EQ(window.size(), 1600u);
    // The start, the quarters and the last sample are enough to fix the shape and to catch a shift
    // by one.
    for (int k : {0, 400, 800, 1200, 1599}) {
        EXPECT_EQ(wave.xValue(k), k);
        EXPECT_DOUBLE_EQ(wave.yValue(k), static_cast<double>(window[k] * 10000));
        EXPECT_EQ(wave.label(k), "");
    }
    EXPECT_EQ(wave.yValue(0), 0);
    EXPECT_EQ(wave.yValue(800), 20000);
    // A quarter of the way the cosine is zero only up to rounding, so this value needs a
    // tolerance, while the ends of the curve are compared exactly.
    EXPECT_NEAR(wave.yValue(400), 10000, 1e-6);
}

// The whole argument list, with the program name first as in main, and whether it counts as the
// switch.
struct StartCase {
    QStringList args;
    bool tq;
};

// The switch is compared exactly and with its case, and only in the place after the program name:
// "TQ", "tq2" and a later "tq" do not count, while arguments after it are ignored.
TEST_F(MainWindowTest, OnlyAFirstArgumentOfExactlyTqKeepsTheDesignedWindowAndTheTone) {
    const StartCase cases[] = {
        {{"kvel", "tq"}, true},  {{"kvel", "tq", "more"}, true}, {{"kvel"}, false},
        {{"kvel", "TQ"}, false}, {{"kvel", "tq2"}, false},       {{"kvel", "t"}, false},
        {{"kvel", ""}, false},   {{"kvel", "x", "tq"}, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The recording lives through the whole loop, so it is emptied for each case to let the
        // count of 1 hold.
        tone.beeps.clear();
        create(c.args);
        form->show();
        QApplication::processEvents();
        EXPECT_EQ(tone.beeps.size(), 1u); // the start-up tone always sounds
        // The start-up tone sounds in either case; the switch decides whether sound stays enabled
        // afterwards.
        EXPECT_EQ(form->tone().soundEnabled(), c.tq);
        if (c.tq) {
            if (kvel::test::platformPlacesWindows()) {
                EXPECT_EQ(form->pos(), QPoint(253, 168));
            }
            // With the switch the designed size is that of the client area. Without it the size is
            // that of the whole window, so the other branch measures the frame.
            EXPECT_EQ(form->size(), QSize(951, 322));
            // Qt sets this attribute when a position has been given to the window. Without it the
            // window system is free to choose one.
            EXPECT_TRUE(form->testAttribute(Qt::WA_Moved));
        } else {
            EXPECT_EQ(form->frameGeometry().size(), QSize(959, 357));
            EXPECT_FALSE(form->testAttribute(Qt::WA_Moved)); // the window system places it
        }
        // Destroys this window before create() builds the next.
        TearDown();
    }
}

// The size is fixed in normal state only, so this takes the window through a resize, maximising
// and back. Changes made by the window system arrive as events, and each wait therefore polls
// instead of checking once.
TEST_F(MainWindowTest, TheNormalSizeIsFixedButTheWindowMaximises) {
    create({"kvel", "tq"});
    form->show();
    QApplication::processEvents();
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    form->resize(1200, 700); // a drag of the frame springs back, once the server has answered
    // The resize does take effect at first; it is undone later, while events are handled, so the
    // wait must start from the wrong size to mean anything.
    EXPECT_EQ(form->size(), QSize(1200, 700));
    EXPECT_TRUE(kvel::test::pumpUntil([&] { return form->size() == QSize(951, 322); }, 3000))
        << form->size().width() << "x" << form->size().height();
    form->showMaximized();
    // A compositor answers in its own time.
    EXPECT_TRUE(kvel::test::pumpUntil([&] { return form->isMaximized(); }, 5000));
    // Being marked as maximised and really filling the screen are two things; the second is
    // checked only where the platform does it.
    if (kvel::test::platformMaximises()) {
        const QRect screen = form->screen()->availableGeometry();
        // A Wayland client learns neither where its window is nor what the compositor's panels
        // take: there the window fills the screen's width and whatever height it is given.
        const auto filled = [&] {
            // Read anew at each poll, because the frame can change after the window is already
            // marked as maximised.
            const QRect frame = form->frameGeometry();
            if (kvel::test::platformPlacesWindows()) return frame == screen;
            return frame.width() == screen.width() && frame.height() > screen.height() / 2 &&
                   frame.height() <= screen.height();
        };
        EXPECT_TRUE(kvel::test::pumpUntil(filled, 3000))
            << form->frameGeometry().width() << "x" << form->frameGeometry().height();
    }
    // After maximising, the fixed size must come back and not the 1200 by 700 asked for before.
    form->showNormal();
    EXPECT_TRUE(kvel::test::pumpUntil([&] { return form->size() == QSize(951, 322); }, 3000));
}

// A control can count as visible and still show nothing, because its parent or the form cuts it
// off or a sibling covers it. visibleRegion() takes account of that, so it is used where
// isVisible() would not be enough.
TEST_F(MainWindowTest, ALargeWindowShowsTheOutsideControlsButNeverTheHiddenOnes) {
    create({"kvel", "tq"});
    form->show();
    QApplication::processEvents();
    // The designed area shows the charts; the controls outside it are cut off.
    EXPECT_TRUE(view().peakLabel()->visibleRegion().isEmpty());
    EXPECT_TRUE(view().haltButton()->visibleRegion().isEmpty());
    EXPECT_FALSE(view().spectrumChart()->visibleRegion().isEmpty());

    // Lifts the fixed size; otherwise the resize below would spring back.
    form->setSizeable(true);
    // The smallest size that holds everything in the table: Panel_Grafik ends at 1048 + 233 = 1281
    // and Panel5 at 728 + 41 = 769.
    form->resize(1281, 769);
    QApplication::processEvents();
    ASSERT_EQ(form->size(), QSize(1281, 769));
    const char* outside[] = {"PaintBox_Spekt", "Button3",      "Panel_Grafik",    "Label_NZiklow",
                             "Labe_Time",      "Label2",       "CheckBox_Grafik", "Button2",
                             "CheckBox_Chart", "CheckBox_Buf", "Button1",         "ProgressBar11",
                             "Panel5",         "Button4",      "ScrollBar_Jrkost"};
    for (const char* name : outside) {
        QWidget* w = control(name);
        EXPECT_TRUE(w->isVisible()) << name;
        EXPECT_FALSE(w->visibleRegion().isEmpty()) << name;
        // Some of these controls sit inside a panel, so their position is first converted to the
        // form's coordinates.
        const QRect onForm(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(form->rect().contains(onForm)) << name;
    }
    // CheckBox_Spektr starts at x 520 in a panel 497 wide. The panel cuts it off, so no size of
    // the form brings it into view.
    EXPECT_TRUE(view().framesFirstCheckBox()->visibleRegion().isEmpty());
    EXPECT_FALSE(view().resolutionGroup()->isVisible());
    EXPECT_FALSE(view().filterPanel()->isVisible());
    // The bar's strip inside the designed area lies under the panel.
    const QRect barOnForm(view().peakBar()->pos(), view().peakBar()->size());
    const QRect panelOnForm(view().chartsPanel()->pos(), view().chartsPanel()->size());
    ASSERT_TRUE(barOnForm.intersects(panelOnForm));
    // visibleRegion() is in the bar's own coordinates, so the overlap is moved there from those of
    // the form. By the table it is 81 pixels wide, from 864 to 945, and as high as the bar; the
    // rest of the bar is to be seen.
    const QRect strip = barOnForm.intersected(panelOnForm).translated(-barOnForm.topLeft());
    EXPECT_TRUE(view().peakBar()->visibleRegion().intersected(strip).isEmpty());
}

// The form is given the address of a help window that the caller owns and only shows it.
TEST_F(MainWindowTest, TheQuestionMarkShowsTheHelpWindowWithoutBlocking) {
    create({"kvel", "tq"});
    kvel::HelpWindow help;
    form->setHelpWindow(&help);
    form->show();
    EXPECT_FALSE(help.isVisible());
    // That the test goes on past this click is itself the check: a dialog with its own event loop
    // would not return until it was closed.
    view().helpButton()->click();
    EXPECT_TRUE(help.isVisible());
    EXPECT_FALSE(help.isModal());
    view().helpButton()->click(); // again: the same window, still shown
    EXPECT_TRUE(help.isVisible());
    EXPECT_EQ(QApplication::topLevelWidgets().count(&help), 1);
    // The local help window is destroyed at the end of this body and the form only later, in
    // TearDown(). Clearing the pointer keeps the form from holding the address of a destroyed
    // window.
    form->setHelpWindow(nullptr); // the help window goes first
}
