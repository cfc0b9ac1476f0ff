// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's pixels: bars on the bottom of a log plot, the marker above the bars, new points
// redrawn and repainted without the axes, the window showing what the chart paints by itself,
// and thin series lighting the pixels of their points.
#include "chart/Chart.h"

#include "ChartFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kvel {

TEST_F(SpectrumPicture, BarsStandOnTheBottomOfTheLogPlot) {
    chart.leftAxis().setLogarithmic(true);
    for (int f = 0; f < 4000; f += 10)
        bars->addXY(f, f == 2000 ? 10.0 : 0.0);
    const QImage image = render();
    const int x = column(2000);
    const int bottom = chart.axisRect()->bottom() - 2;
    EXPECT_EQ(QColor(image.pixel(x, bottom)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(x, row(1))), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(x, row(50))), QColor(Qt::white));
}

TEST_F(SpectrumPicture, TheMarkerIsDrawnAboveTheBars) {
    bars->addXY(1000, 100);
    bars->addXY(1010, 100);
    marker->addXY(1000, -10);
    marker->addXY(1000, 116, "1000");
    const QImage image = render();
    const int x = column(1000);
    // Inside the bar's rows, the dots of the marker show on the black.
    int purpleInsideBar = 0, blackInsideBar = 0;
    for (int y = row(95); y < row(5); ++y)
        for (int xx = x - 2; xx <= x + 2; ++xx) {
            const QColor c(image.pixel(xx, y));
            purpleInsideBar += c == purple;
            blackInsideBar += c == QColor(Qt::black);
        }
    EXPECT_GT(purpleInsideBar, 30);
    EXPECT_GT(blackInsideBar, 2 * purpleInsideBar);
    EXPECT_GT(chart.layer("marker")->index(), chart.layer("main")->index());
}

namespace {

// Counts paint events of a widget and keeps the last one's region.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;
    QRegion last;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            last = static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

// The spectrum chart on the screen, with a read-out over its top margin, drawn once; then the
// full replots and all redraws are counted.
struct ShownSpectrum : SpectrumPicture {
    QLabel readout{"1000 Hz", &chart};
    int fullReplots = 0;
    int redraws = 0;
    ShownSpectrum() {
        chart.setMarginTopPercent(10);
        readout.setGeometry(384, 2, 56, 14);
        fill(1000);
        marker->addXY(1500, -10);
        marker->addXY(1500, 116);
        chart.show();
        settle();
        QObject::connect(&chart, &QCustomPlot::beforeReplot, [this] { ++fullReplots; });
        QObject::connect(&chart, &QCustomPlot::afterReplot, [this] { ++redraws; });
    }
    void fill(int peakHz) {
        bars->clear();
        for (int f = 0; f < 4000; f += 10)
            bars->addXY(f, f == peakHz ? 100.0 : 0.5 + (f % 70) / 10.0);
    }
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    QImage shown() { return chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

TEST_F(ShownSpectrum, NewPointsRedrawTheSeriesAloneIntoThePictureOfAFullRedraw) {
    struct Row {
        const char* name;
        std::function<void(ShownSpectrum&)> setUp; // a setting, drawn in full before the points
        std::function<void(ShownSpectrum&)> points;
    };
    const Row rows[] = {
        {"bars, linear", [](ShownSpectrum&) {}, [](ShownSpectrum& t) { t.fill(2500); }},
        {"bars, log", [](ShownSpectrum& t) { t.chart.leftAxis().setLogarithmic(true); },
         [](ShownSpectrum& t) { t.fill(300); }},
        {"marker moved", [](ShownSpectrum&) {},
         [](ShownSpectrum& t) {
             t.marker->clear();
             t.marker->addXY(3990, -10);
             t.marker->addXY(3990, 116);
         }},
        {"bars twice as far apart", [](ShownSpectrum&) {},
         [](ShownSpectrum& t) {
             t.bars->clear();
             for (int f = 0; f < 4000; f += 20)
                 t.bars->addXY(f, f == 1000 ? 100.0 : 3.0);
         }},
        {"all points gone", [](ShownSpectrum&) {}, [](ShownSpectrum& t) { t.bars->clear(); }},
    };
    for (const Row& row : rows) {
        row.setUp(*this);
        settle();
        const int fullBefore = fullReplots, redrawsBefore = redraws;
        const QImage before = shown();
        row.points(*this);
        settle();
        EXPECT_EQ(fullReplots - fullBefore, 0) << row.name;
        EXPECT_EQ(redraws - redrawsBefore, 1) << row.name;
        const QImage redrawn = shown();
        EXPECT_TRUE(redrawn != before) << row.name;
        chart.replot(QCustomPlot::rpImmediateRefresh);
        EXPECT_TRUE(redrawn == shown()) << row.name << ": not the picture of a full redraw";
    }
}

TEST_F(ShownSpectrum, NewPointsRepaintThePlotAndNotTheControlsOverTheMargins) {
    PaintWatch onChart(&chart), onReadout(&readout);
    fill(2000);
    settle();
    ASSERT_EQ(onChart.paints, 1);
    EXPECT_EQ(onReadout.paints, 0);
    const QRect plot = chart.axisRect()->rect();
    EXPECT_TRUE(plot.adjusted(0, -1, 0, 0).contains(onChart.last.boundingRect()))
        << "painted " << onChart.last.boundingRect().x() << "," << onChart.last.boundingRect().y()
        << " " << onChart.last.boundingRect().width() << "x"
        << onChart.last.boundingRect().height();
    // A setting redraws the whole chart and what lies over it.
    chart.leftAxis().setMaximum(110);
    settle();
    EXPECT_EQ(onChart.paints, 2);
    EXPECT_EQ(onReadout.paints, 1);
    EXPECT_EQ(onChart.last.boundingRect(), chart.rect());
}

TEST_F(ShownSpectrum, ASettingOrPointsThatMoveAnAutomaticAxisRedrawTheWholeChart) {
    chart.leftAxis().setMaximum(130);
    settle();
    EXPECT_EQ(fullReplots, 1);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(chart.yAxis->range().upper, 130);

    chart.leftAxis().setAutomatic(true);
    settle();
    EXPECT_EQ(fullReplots, 2);
    // Points within the range the axis shows leave it; a higher point moves it.
    fill(1000);
    settle();
    EXPECT_EQ(fullReplots, 2);
    bars->addXY(3995, 150);
    settle();
    EXPECT_EQ(fullReplots, 3);
    EXPECT_EQ(redraws, 4);
    EXPECT_EQ(chart.yAxis->range().upper, 150);
}

namespace {

// The axes of a waveform: 1,600 samples, -100..100.
void showWaveformRange(Chart& chart) {
    chart.bottomAxis().setAutomatic(false);
    chart.bottomAxis().setMinimum(0);
    chart.bottomAxis().setMaximum(1600);
    chart.leftAxis().setAutomatic(false);
    chart.leftAxis().setMinimum(-100);
    chart.leftAxis().setMaximum(100);
}

} // namespace

// On the screen the plot is composed in the window's memory; painted for a picture of the chart
// alone it is composed apart. Both must give the same pixels, also where the chart lies inside a
// window, its lines leave the plot, bars and the dotted marker cross them, and each new picture
// is drawn over the last. Without the marker and the dashes, all that the series draw is whole
// pixels of their colours, and the window's plot gets exactly the pixels that changed colour.
TEST(ChartOnScreen, TheWindowShowsThePictureOfTheChartItself) {
    QWidget window;
    window.resize(520, 300);
    Chart chart(&window);
    chart.setGeometry(37, 21, 456, 249);
    ChartSeries& line = chart.addSeries("line", SeriesKind::FastLine, Qt::darkGreen);
    ChartSeries& bars = chart.addSeries("bars", SeriesKind::Bar, Qt::black);
    ChartSeries& marker = chart.addSeries("marker", SeriesKind::FastLine, QColor(0x40, 0, 0x80));
    marker.setLinePen(QColor(0x40, 0, 0x80), Qt::DotLine);
    chart.putSeriesOnTopLayer(marker);
    showWaveformRange(chart);
    window.show();
    struct Frame {
        double phase;
        double amplitude;
        bool marked;               // the dotted marker, stroked by the painter
        bool dotted;               // the line's points marked by the painter
        bool changesAlone;         // only the pixels that changed colour are stored
        QSize window = {520, 300}; // a new size gives the backing store new pixels
    };
    // Lines beyond both ends of the axis, then lower ones that leave the top and bottom rows to
    // the marker; the same picture twice; the painter's point markers between pictures of pixels
    // alone; the same picture in a window grown around the chart.
    const Frame frames[] = {
        {0.0, 130, true, false, false},
        {1.3, 60, true, false, false},
        {2.9, 60, false, false, false},
        {2.9, 60, false, false, true},
        {4.1, 130, false, false, true},
        {0.2, 90, false, true, false},
        {0.7, 90, false, false, false},
        {0.9, 95, false, false, true},
        {0.9, 95, false, false, true, {700, 400}},
        {1.2, 95, false, false, true, {700, 400}},
        {1.0, 60, true, false, false, {700, 400}},
    };
    auto onScreen = [&] {
        return window.screen()
            ->grabWindow(window.winId(), chart.x(), chart.y(), chart.width(), chart.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QImage before;
    bool dotted = false;
    for (const Frame& f : frames) {
        SCOPED_TRACE(testing::Message() << "phase " << f.phase << " marked " << f.marked);
        if (window.size() != f.window) {
            window.resize(f.window);
            QApplication::processEvents();
        }
        PaintWatch watch(&chart);
        line.clear();
        bars.clear();
        marker.clear();
        // A new setting redraws the whole chart.
        if (f.dotted != dotted) line.setPointMarkersVisible(f.dotted);
        dotted = f.dotted;
        for (int i = 0; i < 1600; ++i)
            line.addXY(i, f.amplitude * std::sin(i * 0.05 + f.phase));
        for (int i = 0; i < 1600; i += 4)
            bars.addXY(i, 40 + 30 * std::cos(i * 0.01 + f.phase));
        if (f.marked) {
            marker.addXY(300 + 300 * f.phase, -100);
            marker.addXY(300 + 300 * f.phase, 100);
        }
        QElapsedTimer waited;
        waited.start();
        while (watch.paints == 0 && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GT(watch.paints, 0);
        const QImage screen = onScreen();
        const QImage alone = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), alone.size());
        int differing = 0, green = 0, changed = 0;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x) {
                differing += screen.pixel(x, y) != alone.pixel(x, y);
                green += QColor(screen.pixel(x, y)) == QColor(Qt::darkGreen);
                changed += !before.isNull() && screen.pixel(x, y) != before.pixel(x, y);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(green, 2000);
        if (f.changesAlone)
            EXPECT_EQ(chart.changedPixelsStored(), changed);
        else
            EXPECT_EQ(chart.changedPixelsStored(), -1);
        before = screen;
    }
}

// Thin lines and bars go from the points to pixels without QCustomPlot's lines: the pixels lit
// must be those of the points, dense or sparse, and a point that is not a number still leaves
// a gap.
TEST_F(ChartFixture, ThinSeriesLightThePixelsOfTheirPoints) {
    ChartSeries& s = chart.addSeries("S", SeriesKind::FastLine, Qt::red);
    ChartSeries& b = chart.addSeries("B", SeriesKind::Bar, Qt::blue);
    showWaveformRange(chart);
    auto picture = [&] {
        chart.replot(QCustomPlot::rpImmediateRefresh);
        return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto column = [&](double x) { return qRound(chart.xAxis->coordToPixel(x)); };
    auto row = [&](double y) { return qRound(chart.yAxis->coordToPixel(y)); };
    auto colour = [](const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); };

    // Dense: four points a pixel, up and down: every column lit from top to bottom of the swing.
    for (int i = 0; i < 1600; ++i)
        s.addXY(i, i % 2 ? 50 : -50);
    QImage image = picture();
    for (int x : {column(100), column(800), column(1500)}) {
        for (int y = row(50); y <= row(-50); ++y)
            EXPECT_EQ(colour(image, x, y), QColor(Qt::red)) << x << "," << y;
        EXPECT_EQ(colour(image, x, row(50) - 2), QColor(Qt::white));
        EXPECT_EQ(colour(image, x, row(-50) + 2), QColor(Qt::white));
    }

    // Sparse and level: one row, from the first point's column to the last one's.
    s.clear();
    for (int i = 200; i <= 1400; i += 100)
        s.addXY(i, 20);
    image = picture();
    for (int x = column(200); x <= column(1400); ++x)
        EXPECT_EQ(colour(image, x, row(20)), QColor(Qt::red)) << x;
    EXPECT_EQ(colour(image, column(200) - 2, row(20)), QColor(Qt::white));
    EXPECT_EQ(colour(image, column(1400) + 2, row(20)), QColor(Qt::white));
    EXPECT_EQ(colour(image, column(800), row(20) - 1), QColor(Qt::white));

    // A gap where a point is not a number.
    s.clear();
    for (int i = 200; i <= 1400; i += 100)
        s.addXY(i, i == 800 ? std::nan("") : 20.0);
    image = picture();
    EXPECT_EQ(colour(image, column(300), row(20)), QColor(Qt::red));
    EXPECT_EQ(colour(image, column(800), row(20)), QColor(Qt::white));
    EXPECT_EQ(colour(image, column(1300), row(20)), QColor(Qt::red));

    // Bars a pixel apart: from the point to zero.
    s.clear();
    for (int i = 0; i < 1600; i += 4)
        b.addXY(i, i == 400 ? 60.0 : i == 1200 ? -30.0 : 0.0);
    image = picture();
    for (int y = row(60); y <= row(0); ++y)
        EXPECT_EQ(colour(image, column(400), y), QColor(Qt::blue)) << y;
    for (int y = row(0); y <= row(-30); ++y)
        EXPECT_EQ(colour(image, column(1200), y), QColor(Qt::blue)) << y;
    EXPECT_EQ(colour(image, column(400), row(60) - 2), QColor(Qt::white));
    EXPECT_EQ(colour(image, column(800), row(30)), QColor(Qt::white));
}

} // namespace kvel
