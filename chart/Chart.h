// The chart layer the window draws through: a chart with series addressed by index, points
// kept in ascending X, two axes with their own range rules, over QCustomPlot. Adding or
// clearing points only marks the chart for redrawing; it is drawn at the next paint.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>
#include <qcustomplot.h>

#include "chart/PlotColumns.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Chart;

enum class SeriesKind {
    FastLine, // a polyline through the points
    Bar,      // one vertical bar per point, standing on the bottom of the plot
    Line,     // a polyline with optional point markers
    Point,    // markers only
    Gantt,    // never filled by this program; drawn as markers
};

// One series of a chart. Owns its points; the plottable only borrows them for drawing.
class ChartSeries {
  public:
    ChartSeries(Chart& chart, int index, QString name, SeriesKind kind, QColor color);

    const QString& name() const { return m_name; }
    SeriesKind kind() const { return m_kind; }
    QColor seriesColor() const { return m_color; }
    // The line pen; by default the series colour, solid, one pixel.
    void setLinePen(QColor color, Qt::PenStyle style = Qt::SolidLine);
    QColor linePenColor() const { return m_penColor; }
    Qt::PenStyle linePenStyle() const { return m_penStyle; }
    void setPointMarkersVisible(bool visible);

    bool active() const { return m_active; }
    void setActive(bool active);

    // Room for n points without reallocating.
    void reserve(int n);
    // Puts the point after every point whose X is not greater (appends when X ascends).
    void addXY(double x, double y, const QString& label = QString());
    void clear();

    int count() const;
    double xValue(int i) const;
    double yValue(int i) const;
    QString label(int i) const;
    // Every point carries its series' colour.
    QColor pointColor(int) const { return m_color; }
    // Largest Y of the points; 0 when there are none.
    double maxYValue() const;

    QCPGraph* plottable() const { return m_graph; }

  private:
    friend class Chart;
    int insertionIndex(double x) const;

    Chart& m_chart;
    int m_index;
    QString m_name;
    SeriesKind m_kind;
    QColor m_color;
    QColor m_penColor;
    Qt::PenStyle m_penStyle = Qt::SolidLine;
    bool m_active = true;
    QCPGraph* m_graph = nullptr;
    QSharedPointer<QCPGraphDataContainer> m_data;
    // Labels beside the points, same order; none while every label is empty.
    std::vector<QString> m_labels;
    bool m_labelled = false;
    bool m_marked = false; // its points are due to be redrawn
};

// An axis with its own range: the refusals keep the old value and throw std::runtime_error.
class ChartAxis {
  public:
    ChartAxis(Chart& chart, QCPAxis* axis);

    bool Automatic() const { return m_automatic; }
    void setAutomatic(bool on);
    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }
    bool Logarithmic() const { return m_logarithmic; }
    void setMinimum(double value);
    void setMaximum(double value);
    void setLogarithmic(bool on);

    QCPAxis* axis() const { return m_axis; }
    // The range shown: the set one, or the data's while Automatic.
    void applyRange();
    // Whether the axis already shows the range applyRange would give it.
    bool showsItsRange() const;

  private:
    // False when the axis keeps what it shows (Automatic with no data).
    bool rangeToShow(QCPRange& range) const;

    Chart& m_chart;
    QCPAxis* m_axis;
    bool m_automatic = true;
    bool m_logarithmic = false;
    double m_minimum = 0;
    double m_maximum = 0;
    QSharedPointer<QCPAxisTicker> m_linearTicker;
    QSharedPointer<QCPAxisTickerLog> m_logTicker;
    int m_linearPrecision;
};

class Chart : public QCustomPlot {
    Q_OBJECT
  public:
    explicit Chart(QWidget* parent = nullptr);
    ~Chart() override;

    // Series in the order they were added; the index is the position.
    ChartSeries& addSeries(const QString& name, SeriesKind kind, QColor color);
    ChartSeries& Series(int index) { return *m_series.at(index); }
    const ChartSeries& Series(int index) const { return *m_series.at(index); }
    int SeriesCount() const { return static_cast<int>(m_series.size()); }

    ChartAxis& LeftAxis() { return *m_leftAxis; }
    ChartAxis& BottomAxis() { return *m_bottomAxis; }
    const ChartAxis& LeftAxis() const { return *m_leftAxis; }
    const ChartAxis& BottomAxis() const { return *m_bottomAxis; }

    // The greatest Y over the active series drawn against the left axis; 0 when none.
    double maxLeftAxisValue() const;

    // Qt's backing store already draws every widget off-screen and copies it in one step, so
    // the switch is kept for the program to read; the picture is the same either way.
    bool bufferedDisplay() const { return m_buffered; }
    void setBufferedDisplay(bool on) { m_buffered = on; }

    // Space above the plot, in per cent of the chart's height.
    void setMarginTopPercent(int percent);

    // A layer above the main one, for series that must not be hidden by bars.
    void putSeriesOnTopLayer(ChartSeries& series);

    // Asks for one redraw of the whole chart at the next turn of the event loop.
    void markForRedraw();
    // Whole-pixel segments drawn straight into the memory the painter paints on; false when the
    // painter must draw them.
    bool drawLinesInPlace(QPainter* painter, const QColor& color,
                          const QList<QLine>& segments) const;
    // What a series drew by other means within the rectangle, for the chart to clear next time.
    void markPainted(const QPainter* painter, const QRect& rect) const;
    // Asks for a redraw of the series' points alone at the next turn of the event loop; the
    // whole chart is redrawn instead when the axes must change with the points.
    void markPointsForRedraw(const ChartSeries& series);
    // Brings the axes up to date with the settings and the data; runs before every replot.
    void prepareForDrawing();
    // The plot's pixels that the last paint on the screen stored, when it stored only those
    // whose colour changed; -1 when it painted the plot whole.
    qsizetype changedPixelsStored() const { return m_changedPixelsStored; }

  signals:
    // A series lost its points.
    void seriesCleared(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void scheduleRedraw();
    void unmarkSeries();
    void redraw();
    // When only points changed: the axes keep their ranges and the buffers hold a whole
    // picture of the present layout.
    bool pointsAloneCanBeRedrawn() const;
    bool paintedStraight(const QCPLayer* layer) const;
    // Where the series draw: the plot and the row above it.
    QRect seriesArea() const;
    void fitBarPens();
    bool canvasCanBeUsed() const;
    void paintOnCanvas(QCPPainter& painter, const QRect& box);
    bool paintInPlace(QCPPainter& painter, const QRect& box);
    bool inkCanBeUsed() const;
    bool paintInk(QCPPainter& painter, QImage& image, const QRect& box, QPoint shift, bool onShown);
    void putOverlay(QImage& image, const QRect& box, QPoint shift);
    void recordPainted(const QRect& rect) const;
    void findOverlay();
    static QRgb sourceOver(QRgb src, QRgb dst);

    struct OverlayRun {
        int y;
        int x;
        int length;
    };

    std::vector<std::unique_ptr<ChartSeries>> m_series;
    std::unique_ptr<ChartAxis> m_leftAxis;
    std::unique_ptr<ChartAxis> m_bottomAxis;
    QCPAxisRect* m_plot = nullptr;
    bool m_buffered = true;
    int m_marginTopPercent = 0;
    bool m_redrawQueued = false;
    bool m_wholeRedrawPending = true;
    // The layers whose series changed their points since the last redraw.
    std::vector<QCPLayer*> m_stalePointLayers;
    QImage m_canvas;
    QImage m_overlayImage;
    std::vector<OverlayRun> m_overlay;
    bool m_overlayStale = true;
    struct InPlace {
        const QPainter* painter = nullptr;
        QImage* image = nullptr;
        QPoint shift; // from chart to image
        QRect clip;   // in the image
    } m_inPlace;
    // What was drawn on the plot in the backing store since it was last cleared whole: for each
    // row of the target, the first and last column (first > last when none).
    mutable struct Painted {
        struct Where {
            const QImage* image = nullptr;
            // A window's resize keeps the backing store's image but gives it new pixels.
            const uchar* pixels = nullptr;
            QSize size;
            QRect target;
            bool operator==(const Where&) const = default;
        } where;
        bool valid = false;
        bool ink = false; // the target shows m_ink.shown and the overlay; `rows` are not kept
        std::vector<std::pair<int, int>> rows;
    } m_painted;
    // The series' picture of the plot in the window's backing store, in the target's
    // coordinates, with colour indices into `palette`, whose first colour is the background.
    mutable struct Ink {
        plot::ColumnPicture shown; // what the window shows
        plot::ColumnPicture next;  // drawn while `drawing`
        std::vector<QRgb> palette;
        bool drawing = false;
        bool broken = false; // the painter drew, or the palette is full
        // The index of a colour, added when new; 0 when the palette is full.
        std::uint8_t indexOf(QRgb color);
    } m_ink;
    // The overlay's pixels over a box of the plot, by column: rows within the box and colours.
    struct OverlayColumns {
        QRect box;
        int version = -1;
        std::vector<int> first; // column x: pixels[first[x]] .. pixels[first[x + 1] - 1]
        std::vector<std::pair<int, QRgb>> pixels;
    } m_overlayColumns;
    int m_overlayVersion = 0;
    const OverlayColumns& overlayColumns(const QRect& box);
    qsizetype m_changedPixelsStored = -1;
};
