// The controls Qt lacks: exclusive speed buttons, the radio group, the up-down counter, the pie
// gauge, the image canvas, the clickable label, the panel and the coloured progress bar.
#include "widgets/BevelPanel.h"
#include "widgets/ClickableLabel.h"
#include "widgets/ImageBox.h"
#include "widgets/PeakBar.h"
#include "widgets/PieGauge.h"
#include "widgets/RadioGroup.h"
#include "widgets/ScrollBar.h"
#include "widgets/SpeedButton.h"
#include "widgets/UpDown.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

TEST(SpeedButtons, OneOfAGroupIsAlwaysDownAndEveryPressIsReported) {
    QWidget parent;
    SpeedButton a(&parent), b(&parent), c(&parent), loose(&parent);
    for (SpeedButton* s : {&a, &b, &c})
        s->setGroupIndex(1);
    a.setDownState(true);
    int clicks = 0;
    for (SpeedButton* s : {&a, &b, &c})
        QObject::connect(s, &QAbstractButton::clicked, [&] { ++clicks; });

    b.click();
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down());
    EXPECT_FALSE(c.Down());
    b.click(); // already down: stays down, still reported
    EXPECT_TRUE(b.Down());
    EXPECT_EQ(clicks, 2);
    b.setDownState(false); // AllowAllUp off: cannot leave the group without one down
    EXPECT_TRUE(b.Down());
    c.click();
    EXPECT_TRUE(c.Down());
    EXPECT_FALSE(b.Down());
    EXPECT_FALSE(loose.Down()); // group 0 never goes down
    loose.click();
    EXPECT_FALSE(loose.Down());
    EXPECT_TRUE(c.Down());
}

TEST(RadioGroup, ReportsOnlyTheUsersPickWithItemIndexAlreadySet) {
    RadioGroup group;
    group.resize(81, 49);
    group.setItems({"U - напр", "P - мощь"});
    int seenIndex = -2, clicks = 0;
    QObject::connect(&group, &RadioGroup::Click, [&] {
        ++clicks;
        seenIndex = group.ItemIndex();
    });
    EXPECT_EQ(group.ItemIndex(), -1);
    group.setItemIndex(0);
    EXPECT_EQ(group.ItemIndex(), 0);
    EXPECT_EQ(clicks, 0);
    group.show();
    QTest::mouseClick(group.item(1), Qt::LeftButton, {}, QPoint(6, group.item(1)->height() / 2));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seenIndex, 1);
    group.setItemIndex(-1);
    EXPECT_EQ(group.ItemIndex(), -1);
}

TEST(UpDown, ReportsAPressOnlyWhileTheCounterChanges) {
    UpDown upDown;
    upDown.Min = -1000;
    upDown.Max = 1000;
    std::vector<UpDownButton> reported;
    QObject::connect(&upDown, &UpDown::Click, [&](UpDownButton b) { reported.push_back(b); });
    for (int i = 0; i < 1005; ++i)
        upDown.upArrow()->click();
    EXPECT_EQ(upDown.Position(), 1000);
    EXPECT_EQ(reported.size(), 1000u);
    upDown.downArrow()->click();
    EXPECT_EQ(upDown.Position(), 999);
    ASSERT_EQ(reported.size(), 1001u);
    EXPECT_EQ(reported.back(), btPrev);
    EXPECT_EQ(reported.front(), btNext);
    for (int i = 0; i < 2500; ++i)
        upDown.downArrow()->click();
    EXPECT_EQ(upDown.Position(), -1000);
    EXPECT_EQ(reported.size(), 1001u + 1999u);
}

TEST(Gauge, ProgressIsHeldWithinItsRange) {
    PieGauge gauge;
    gauge.MinValue = 0;
    gauge.MaxValue = 9;
    const std::pair<int, int> rows[] = {{0, 0}, {5, 5}, {9, 9}, {10, 9}, {-3, 0}};
    for (auto [set, held] : rows) {
        gauge.setProgress(set);
        EXPECT_EQ(gauge.Progress(), held) << set;
    }
}

// A 40 x 40 gauge of four steps, green on grey.
struct GaugeOfFour : ::testing::Test {
    PieGauge gauge;
    GaugeOfFour() {
        gauge.resize(40, 40);
        gauge.MinValue = 0;
        gauge.MaxValue = 4;
        gauge.ForeColor = Qt::green;
        gauge.BackColor = Qt::gray;
    }
};

TEST_F(GaugeOfFour, PaintsTheShareOfTheCircle) {
    gauge.setProgress(1); // a quarter, clockwise from twelve o'clock
    const QImage image = gauge.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(28, 10)), QColor(Qt::green)); // upper right
    EXPECT_EQ(QColor(image.pixel(10, 28)), QColor(Qt::gray));  // lower left
}

// Each position is painted once and kept; a new colour, size or range is a new picture.
TEST_F(GaugeOfFour, ShowsItsPresentLookAfterPositionsItHasShownBefore) {
    const QPoint upperRight(28, 10), lowerLeft(10, 28);
    auto colourAt = [&](QPoint at) { return QColor(gauge.grab().toImage().pixel(at)); };
    gauge.setProgress(1);
    EXPECT_EQ(colourAt(upperRight), QColor(Qt::green));
    gauge.setProgress(3);
    EXPECT_EQ(colourAt(lowerLeft), QColor(Qt::green));
    gauge.setProgress(1);
    EXPECT_EQ(colourAt(lowerLeft), QColor(Qt::gray));
    gauge.ForeColor = Qt::red;
    gauge.update();
    EXPECT_EQ(colourAt(upperRight), QColor(Qt::red));
    gauge.MaxValue = 1; // the same position is now the whole circle
    gauge.update();
    EXPECT_EQ(colourAt(lowerLeft), QColor(Qt::red));
    gauge.resize(80, 80);
    EXPECT_EQ(colourAt(QPoint(20, 60)), QColor(Qt::red));
}

namespace {
struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};
} // namespace

// A 20 x 20 gauge over the caption of a panel in a window, the window not yet shown.
struct GaugeOnAPanel : ::testing::Test {
    QWidget window;
    BevelPanel panel{&window};
    PieGauge gauge{&panel};
    GaugeOnAPanel() {
        window.resize(140, 60);
        panel.setGeometry(10, 10, 120, 40);
        panel.setCaption("WWWWWWWW");
        gauge.setGeometry(50, 10, 20, 20);
    }
    void show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Over a panel's caption the gauge shows the panel around its circle, as the panel's own
// picture has it; a new position paints the gauge alone, not the panel and what lies beneath.
TEST_F(GaugeOnAPanel, ShowsThePanelAroundItsCircleAndPaintsAlone) {
    gauge.MinValue = 0;
    gauge.MaxValue = 9;
    gauge.ForeColor = Qt::green;
    gauge.BackColor = Qt::gray;
    ASSERT_NO_FATAL_FAILURE(show());

    PaintCount onPanel, onWindow, onGauge;
    panel.installEventFilter(&onPanel);
    window.installEventFilter(&onWindow);
    gauge.installEventFilter(&onGauge);
    gauge.setProgress(3);
    QTRY_COMPARE(onGauge.paints, 1);
    QApplication::processEvents();
    EXPECT_EQ(onPanel.paints, 0);
    EXPECT_EQ(onWindow.paints, 0);

    const QImage behind = panel.picture().toImage();
    const QImage shown = window.grab(gauge.geometry().translated(panel.pos())).toImage();
    for (const QPoint corner : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19)})
        EXPECT_EQ(QColor(shown.pixel(corner)), QColor(behind.pixel(gauge.pos() + corner)))
            << corner.x() << "," << corner.y();
    EXPECT_EQ(QColor(shown.pixel(14, 5)), QColor(Qt::green)); // the first tenths, upper right
    EXPECT_EQ(QColor(shown.pixel(5, 14)), QColor(Qt::gray));
}

// With a clear circle and no share, the gauge shows nothing but the panel behind it, and must
// keep doing so as the gauge moves and the panel changes.
TEST_F(GaugeOnAPanel, FollowsThePanelBehindIt) {
    gauge.BackColor = Qt::transparent;
    gauge.setProgress(0);
    ASSERT_NO_FATAL_FAILURE(show());

    auto coloured = [this](QColor c) {
        QPalette p = panel.palette();
        p.setColor(QPalette::Window, c);
        panel.setPalette(p);
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"as shown first", [] {}},
        {"moved", [&] { gauge.move(22, 8); }},
        {"a new caption", [&] { panel.setCaption("MMMMMMMM"); }},
        {"a new colour", [&] { coloured(Qt::yellow); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        QApplication::processEvents();
        EXPECT_TRUE(gauge.testAttribute(Qt::WA_OpaquePaintEvent));
        const QImage behind = panel.picture().toImage().copy(gauge.geometry());
        const QImage shown = window.grab(gauge.geometry().translated(panel.pos())).toImage();
        ASSERT_EQ(shown.size(), behind.size());
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += QColor(shown.pixel(x, y)) != QColor(behind.pixel(x, y));
        EXPECT_EQ(differing, 0);
    }
    // A panel that lets what lies beneath show through has no picture to lend.
    coloured(Qt::transparent);
    EXPECT_FALSE(panel.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(gauge.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(Image, RectangleOfTheWholePictureWithAWidePenWhitensIt) {
    ImageBox image;
    image.resize(921, 337);
    image.Canvas().Brush.Color = Qt::black;
    image.Canvas().Pen.Width = 0;
    image.Canvas().Rectangle(0, 0, 921, 337);
    ASSERT_EQ(QColor(image.picture().pixel(460, 170)), QColor(Qt::black));

    PaintCanvas& c = image.Canvas();
    c.Brush.Style = Qt::SolidPattern;
    c.Brush.Color = Qt::white;
    c.Pen.Width = 6;
    c.Pen.Color = Qt::white;
    c.Rectangle(0, 0, image.width() - 1, image.height() - 1);
    const QImage& p = image.picture();
    ASSERT_EQ(p.size(), QSize(921, 337));
    int notWhite = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (QColor(p.pixel(x, y)) != QColor(Qt::white)) ++notWhite;
    EXPECT_EQ(notWhite, 0);
}

TEST(Label, ReportsClicksAndSizesItselfToItsText) {
    QWidget parent;
    ClickableLabel label(&parent);
    label.move(33, 68);
    label.setCaption("    0");
    const QSize small = label.size();
    label.setCaption("123456");
    EXPECT_GT(label.width(), 0);
    EXPECT_EQ(label.width(), label.fontMetrics().horizontalAdvance("123456"));
    EXPECT_NE(label.size(), small);
    EXPECT_EQ(label.pos(), QPoint(33, 68));
    QSignalSpy clicks(&label, &ClickableLabel::Click);
    parent.show();
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(Label, OutOfSightItTakesItsCaptionWhenItCanBeSeenAgain) {
    QWidget window;
    window.resize(200, 100);
    QWidget panel(&window);
    panel.setGeometry(250, 0, 150, 100); // beyond the window's right edge
    ClickableLabel label(&panel);
    label.move(10, 10);
    window.show();
    label.setCaption("Label1"); // the first caption is measured at once
    const int first = label.fontMetrics().horizontalAdvance("Label1");
    EXPECT_EQ(label.width(), first);
    label.setCaption("dT= 12.345ms");
    EXPECT_EQ(label.width(), first);
    EXPECT_EQ(label.Caption(), "dT= 12.345ms");
    const int longer = label.fontMetrics().horizontalAdvance("dT= 12.345ms");
    window.resize(420, 100); // the panel comes into sight
    EXPECT_EQ(label.width(), longer);
    EXPECT_EQ(label.text(), "dT= 12.345ms");
    label.setCaption("1");
    EXPECT_EQ(label.width(), label.fontMetrics().horizontalAdvance("1"));
    // Moved out of sight and back by its own move.
    label.move(10, 120);
    label.setCaption("Label1");
    EXPECT_EQ(label.width(), label.fontMetrics().horizontalAdvance("1"));
    label.move(10, 10);
    EXPECT_EQ(label.width(), first);
}

TEST(Panel, KeepsItsPictureOnlyUntilItsCaptionOrBevelsChange) {
    BevelPanel panel;
    panel.resize(120, 40);
    panel.setCaption("Panel1");
    const QImage first = panel.grab().toImage();
    EXPECT_EQ(panel.grab().toImage(), first);
    panel.setCaption("Panel2");
    const QImage renamed = panel.grab().toImage();
    EXPECT_NE(renamed, first);
    panel.BevelOuter = Bevel::Lowered;
    EXPECT_NE(panel.grab().toImage(), renamed);
    panel.BevelOuter = Bevel::Raised;
    panel.resize(121, 40);
    EXPECT_EQ(panel.grab().toImage().width(), 121);
    panel.resize(120, 40);
    panel.setCaption("Panel1");
    EXPECT_EQ(panel.grab().toImage(), first);
}

TEST(ProgressBar1, APositionAtOrBeyondMaxShowsAFullBlackBar) {
    PeakBar bar;
    bar.resize(225, 17);
    bar.setMin(0);
    bar.setMax(2200);
    EXPECT_EQ(bar.Color(), QColor(Qt::black));
    const int rows[] = {2200, 2201, 419421};
    for (int position : rows) {
        bar.setPosition(position);
        EXPECT_EQ(bar.Position(), position);
        EXPECT_EQ(bar.value(), 2200) << position;
        const QImage image = bar.grab().toImage();
        EXPECT_EQ(QColor(image.pixel(200, 8)), QColor(Qt::black)) << position;
        EXPECT_EQ(QColor(image.pixel(20, 8)), QColor(Qt::black)) << position;
    }
    bar.setPosition(0);
    const QImage empty = bar.grab().toImage();
    EXPECT_NE(QColor(empty.pixel(112, 8)), QColor(Qt::black));
    bar.setPosition(1100);
    const QImage half = bar.grab().toImage();
    EXPECT_EQ(QColor(half.pixel(50, 8)), QColor(Qt::black));
    EXPECT_NE(QColor(half.pixel(200, 8)), QColor(Qt::black));
}

namespace {
// The style shades the bar a little; the hue is what counts.
bool reddish(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
}
} // namespace

TEST(ProgressBar1, WritingTheColourAppliesItEveryTime) {
    PeakBar bar;
    bar.resize(225, 17);
    bar.setMax(2200);
    bar.setPosition(2200);
    bar.setColor(Qt::red);
    EXPECT_TRUE(reddish(bar.grab().toImage().pixel(112, 8)));
    bar.setPalette(QPalette()); // something else resets the look
    EXPECT_FALSE(reddish(bar.grab().toImage().pixel(112, 8)));
    bar.setColor(Qt::red); // the same value again still applies
    EXPECT_TRUE(reddish(bar.grab().toImage().pixel(112, 8)));
}

TEST(ScrollBar, KeepsItsPictureOnlyUntilItsStateChanges) {
    ScrollBar bar(Qt::Horizontal);
    bar.resize(454, 11);
    bar.setRange(0, 400);
    bar.setPageStep(10);
    const QImage atStart = bar.grab().toImage();
    EXPECT_EQ(bar.grab().toImage(), atStart); // unchanged: the same picture
    bar.setValue(300);
    const QImage moved = bar.grab().toImage();
    EXPECT_NE(moved, atStart);
    // The kept picture is what the style draws for a plain scroll bar in the same state.
    QScrollBar plain(Qt::Horizontal);
    plain.resize(454, 11);
    plain.setRange(0, 400);
    plain.setPageStep(10);
    plain.setValue(300);
    EXPECT_EQ(moved, plain.grab().toImage());
    bar.setValue(0);
    EXPECT_EQ(bar.grab().toImage(), atStart);
}
