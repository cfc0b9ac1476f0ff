// SPDX-License-Identifier: GPL-3.0-or-later
// The paint paths of a chart: the layers it paints straight, the plot composed in the window's
// backing store or on a canvas, and the picture of runs that stores only the changed pixels.
#include "chart/paint/ChartCompositor.h"

#include <QBackingStore>
#include <QPaintEngine>

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

namespace kvel {

namespace {

// A layer draws its objects for QCustomPlot alone; a chart that redraws one of its paint buffers
// has them drawn the same way, through the member QCustomPlot calls.
struct LayerDrawing : QCPLayer {
    static void drawLayer(QCPLayer* layer, QCPPainter* painter) {
        (layer->*&LayerDrawing::draw)(painter);
    }
};

// QCustomPlot keeps its layers, paint buffers and background for its subclasses; the compositor
// paints them in its place, and reads them the way a subclass would.
struct PlotInternals : QCustomPlot {
    static const QList<QCPLayer*>& layers(const QCustomPlot& plot) {
        return plot.*&PlotInternals::mLayers;
    }
    static const QList<QSharedPointer<QCPAbstractPaintBuffer>>&
    paintBuffers(const QCustomPlot& plot) {
        return plot.*&PlotInternals::mPaintBuffers;
    }
    static const QBrush& backgroundBrush(const QCustomPlot& plot) {
        return plot.*&PlotInternals::mBackgroundBrush;
    }
    static const QPixmap& backgroundPixmap(const QCustomPlot& plot) {
        return plot.*&PlotInternals::mBackgroundPixmap;
    }
    static void drawBackgroundOf(QCustomPlot& plot, QCPPainter* painter) {
        (plot.*&PlotInternals::drawBackground)(painter);
    }
};

} // namespace

ChartCompositor::ChartCompositor(QCustomPlot& chart) : m_chart(chart), m_plot(chart.axisRect()) {
    // The series are painted straight into the window at each paint, below one paint buffer
    // that holds the axes with their ticks (which reach into the plot) and labels, the plot
    // itself and the hidden legend and selection rectangle. New points then cost a paint of the
    // plot alone: no buffer to clear, draw and copy again, and axes and labels stay as they are
    // until a setting changes them. (A full replot still draws the series into a buffer of
    // their own, which is never painted: the price of a click, not of a block.)
    QCPLayer* series = chart.layer("main");
    QCPLayer* axes = chart.layer("axes");
    for (QCPLayerable* child : series->children())
        child->setLayer(axes);
    m_plot->setLayer(axes);
    for (QCPAxis* axis : m_plot->axes())
        axis->grid()->setLayer(series);
    chart.legend->setLayer(axes);
    if (chart.selectionRect()) chart.selectionRect()->setLayer(axes);
    for (const char* name : {"background", "grid", "legend", "overlay"})
        chart.removeLayer(chart.layer(name));
    series->setMode(QCPLayer::lmLogical);
    axes->setMode(QCPLayer::lmBuffered);
}

QCPGraph* ChartCompositor::newGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) {
    return new SeriesGraph(*this, keyAxis, valueAxis);
}

QRect ChartCompositor::seriesArea() const {
    // A plottable is clipped to the plot moved up by one pixel.
    const QRect plot = m_plot->rect();
    return plot.united(plot.translated(0, -1));
}

bool ChartCompositor::seriesAloneCanBeRepainted(const std::vector<QCPLayer*>& layers) const {
    // The buffers must hold the picture of the present layout: drawn, none lost, not resized.
    const auto& buffers = PlotInternals::paintBuffers(m_chart);
    if (buffers.isEmpty() || buffers.first()->size() != m_chart.viewport().size()) return false;
    for (const auto& buffer : buffers)
        if (buffer->invalidated()) return false;
    for (const QCPLayer* layer : layers)
        if (!paintedStraight(layer)) return false;
    return true;
}

void ChartCompositor::invalidate() {
    m_overlay.invalidate();
    m_painted.valid = false;
}

// The layers below the first buffered one: QCustomPlot draws them into a buffer of their own,
// which the chart does not paint; it paints them straight into the window instead.
bool ChartCompositor::paintedStraight(const QCPLayer* layer) const {
    for (const QCPLayer* l : PlotInternals::layers(m_chart)) {
        if (l->mode() == QCPLayer::lmBuffered) return false;
        if (l == layer) return true;
    }
    return false;
}

void ChartCompositor::paint(const QPaintEvent& event) {
    QCPPainter painter(&m_chart);
    if (!painter.isActive()) return;
    QRegion rest = event.region();
    // The series draw within the series area alone, each clipped to it by its layer.
    bool seriesPainted = false;
    if (canvasCanBeUsed()) {
        const QRect inside = (rest & (seriesArea() & m_chart.rect())).boundingRect();
        if (!inside.isEmpty()) {
            if (!paintInPlace(painter, inside)) paintOnCanvas(painter, inside);
            rest -= inside;
        }
        seriesPainted = true;
        if (rest.isEmpty()) return;
        painter.setClipRegion(rest);
    }
    // What QCustomPlot paints, with the series drawn in place of their buffer.
    const QBrush& background = PlotInternals::backgroundBrush(m_chart);
    if (background.style() != Qt::NoBrush)
        for (const QRect& r : rest)
            painter.fillRect(r, background);
    PlotInternals::drawBackgroundOf(m_chart, &painter);
    const auto& buffers = PlotInternals::paintBuffers(m_chart);
    int straight = 0;
    for (QCPLayer* layer : PlotInternals::layers(m_chart)) {
        if (!paintedStraight(layer)) break;
        ++straight;
        if (layer->visible() && !seriesPainted) LayerDrawing::drawLayer(layer, &painter);
    }
    // The first buffer holds the layers painted straight, when there are any.
    for (qsizetype i = straight > 0 ? 1 : 0; i < buffers.size(); ++i)
        buffers.at(i)->draw(&painter);
}

bool ChartCompositor::canvasCanBeUsed() const {
    const QBrush& background = PlotInternals::backgroundBrush(m_chart);
    return background.style() == Qt::SolidPattern && background.color().alpha() == 255 &&
           PlotInternals::backgroundPixmap(m_chart).isNull() &&
           m_chart.devicePixelRatioF() == 1.0 && !PlotInternals::paintBuffers(m_chart).isEmpty() &&
           paintedStraight(PlotInternals::layers(m_chart).value(0));
}

// The plot is composed in an image of its own, one copy to the window: the background, the
// series drawn into its memory, then the few pixels of the axes' buffer that lie over the plot.
// Painted the usual way, the background is filled, the series stroked and the whole buffer
// blended over them, at every block.
void ChartCompositor::paintOnCanvas(QCPPainter& painter, const QRect& box) {
    // On the screen the plot gets pixels of which nothing is recorded; a picture of the chart
    // painted elsewhere leaves the screen as it was.
    QBackingStore* store = m_chart.backingStore();
    if (!store || painter.paintEngine()->paintDevice() == store->paintDevice()) {
        m_painted.valid = false;
        m_changedPixelsStored = -1;
    }
    if (m_canvas.size() != box.size()) m_canvas = QImage(box.size(), QImage::Format_RGB32);
    m_canvas.fill(PlotInternals::backgroundBrush(m_chart).color());
    {
        QCPPainter canvasPainter(&m_canvas);
        canvasPainter.translate(-box.topLeft());
        for (QCPLayer* layer : PlotInternals::layers(m_chart)) {
            if (!paintedStraight(layer)) break;
            if (layer->visible()) LayerDrawing::drawLayer(layer, &canvasPainter);
        }
    }
    overlay().putOver(m_canvas, box, -box.topLeft());
    painter.drawImage(box.topLeft(), m_canvas);
}

// On the screen the plot is composed where it is shown, in the window's backing store, when the
// chart paints there and nothing covers the box: the same pixels as on the canvas, without
// the copy.
bool ChartCompositor::paintInPlace(QCPPainter& painter, const QRect& box) {
    QBackingStore* store = m_chart.backingStore();
    QPaintEngine* engine = painter.paintEngine();
    if (!store || !engine || !store->paintDevice() ||
        engine->paintDevice() != store->paintDevice() ||
        store->paintDevice()->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(store->paintDevice());
    if ((image->format() != QImage::Format_RGB32 &&
         image->format() != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0 || painter.worldTransform().type() != QTransform::TxNone)
        return false;
    const QPoint shift = m_chart.mapTo(m_chart.window(), QPoint(0, 0));
    const QRect target = box.translated(shift);
    if (!image->rect().contains(target) || !(QRegion(target) - engine->systemClip()).isEmpty())
        return false;
    const bool whole = box == (seriesArea() & m_chart.rect());
    const Painted::Where here{image, image->constBits(), image->size(), target};
    const bool shown = whole && m_painted.valid && m_painted.where == here;
    m_inPlace = {&painter, image, shift, target};
    bool inkTried = false;
    if (whole && inkCanBeUsed()) {
        inkTried = true;
        if (paintInk(painter, *image, box, shift, shown && m_painted.ink)) {
            m_inPlace = {};
            m_painted.where = here;
            m_painted.valid = true;
            m_painted.ink = true;
            return true;
        }
    }
    // Of a plot painted here last time, only what was drawn on it is cleared. A picture of runs
    // that failed leaves whatever the painter drew before it gave up.
    const QRgb background = PlotInternals::backgroundBrush(m_chart).color().rgb();
    auto clear = [&](int y, int from, int to) {
        std::fill(reinterpret_cast<QRgb*>(image->scanLine(y)) + from,
                  reinterpret_cast<QRgb*>(image->scanLine(y)) + to + 1, background);
    };
    if (shown && !m_painted.ink && !inkTried) {
        for (int y = target.top(); y <= target.bottom(); ++y) {
            const auto& row = m_painted.rows[static_cast<std::size_t>(y - target.top())];
            if (row.first <= row.second) clear(y, row.first, row.second);
        }
        for (const PlotOverlay::Run& run : overlay().runs())
            if (box.contains(run.x, run.y))
                clear(run.y + shift.y(), run.x + shift.x(),
                      std::min(run.x + run.length - 1, box.right()) + shift.x());
    } else {
        for (int y = target.top(); y <= target.bottom(); ++y)
            clear(y, target.left(), target.right());
    }
    m_painted.where = here;
    m_painted.valid = whole;
    m_painted.ink = false;
    m_changedPixelsStored = -1;
    m_painted.rows.assign(static_cast<std::size_t>(target.height()), {INT_MAX, INT_MIN});
    for (QCPLayer* layer : PlotInternals::layers(m_chart)) {
        if (!paintedStraight(layer)) break;
        if (!layer->visible()) continue;
        // Anything but a series may draw where it likes within the plot.
        for (QCPLayerable* child : layer->children())
            if (child->realVisibility() && !dynamic_cast<SeriesGraph*>(child))
                recordPainted(target);
        LayerDrawing::drawLayer(layer, &painter);
    }
    m_inPlace = {};
    overlay().putOver(*image, box, shift);
    return true;
}

// When all that the series draw is whole pixels of their colours.
bool ChartCompositor::inkCanBeUsed() const {
    for (const QCPLayer* layer : PlotInternals::layers(m_chart)) {
        if (!paintedStraight(layer)) break;
        if (!layer->visible()) continue;
        for (QCPLayerable* child : layer->children()) {
            if (!child->realVisibility()) continue;
            const auto* graph = dynamic_cast<const SeriesGraph*>(child);
            if (!graph || !graph->drawsPixelsAlone()) return false;
        }
    }
    return true;
}

// The series are drawn as a picture of runs per column, and of the window's pixels only those
// whose colour changed are stored: a steady signal changes few of them, where clearing and
// drawing the plot stores every pixel that the series cover, twice. `onShown`: the window shows
// the last picture of runs, with the overlay. False when something was drawn by the painter
// instead; the window's plot must then be painted whole.
bool ChartCompositor::paintInk(QCPPainter& painter, QImage& image, const QRect& box, QPoint shift,
                               bool onShown) {
    const QRect target = box.translated(shift);
    const QRgb background = PlotInternals::backgroundBrush(m_chart).color().rgb();
    if (m_ink.shown.width() != target.width() || m_ink.shown.height() != target.height() ||
        m_ink.palette.empty() || m_ink.palette[0] != background)
        onShown = false;
    if (!onShown) {
        // Everything is written anew: colours no longer used leave the palette.
        m_ink.shown.reset(target.width(), target.height());
        m_ink.shown.finish();
        m_ink.palette.assign(1, background);
    }
    m_ink.next.reset(target.width(), target.height());
    m_ink.drawing = true;
    m_ink.broken = false;
    for (QCPLayer* layer : PlotInternals::layers(m_chart)) {
        if (!paintedStraight(layer)) break;
        if (layer->visible()) LayerDrawing::drawLayer(layer, &painter);
        if (m_ink.broken) break;
    }
    m_ink.drawing = false;
    if (m_ink.broken) return false;
    m_ink.next.finish();

    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    auto at = [&](int x, int y) {
        return pixels + (target.top() + y) * stride + target.left() + x;
    };
    const QRgb* palette = m_ink.palette.data();
    if (!onShown) {
        for (int y = 0; y < target.height(); ++y)
            std::fill(at(0, y), at(0, y) + target.width(), background);
        for (int x = 0; x < target.width(); ++x)
            for (const plot::Run& r : m_ink.next.column(x))
                for (int y = r.top; y <= r.bottom; ++y)
                    *at(x, y) = palette[r.color];
        overlay().putOver(image, box, shift);
        m_changedPixelsStored = -1;
    } else {
        const PlotOverlay::Columns& over = overlay().columns(box);
        qsizetype stored = 0;
        m_ink.next.forEachChange(m_ink.shown, [&](int x, int top, int bottom, std::uint8_t c) {
            const QRgb color = palette[c];
            QRgb* p = at(x, top);
            for (int y = top; y <= bottom; ++y, p += stride)
                *p = color;
            stored += bottom - top + 1;
            // The overlay's pixels go back over what was just stored; those it hides whole did
            // not change.
            for (int i = over.first[x]; i < over.first[x + 1]; ++i) {
                const auto& [y, src] = over.pixels[static_cast<std::size_t>(i)];
                if (y < top || y > bottom) continue;
                *at(x, y) = PlotOverlay::sourceOver(src, color);
                if (qAlpha(src) == 255) --stored;
            }
        });
        m_changedPixelsStored = stored;
    }
    std::swap(m_ink.shown, m_ink.next);
    return true;
}

PlotOverlay& ChartCompositor::overlay() {
    if (m_overlay.stale()) {
        std::span<const QSharedPointer<QCPAbstractPaintBuffer>> buffers(
            PlotInternals::paintBuffers(m_chart));
        // The first buffer holds the series.
        m_overlay.draw(buffers.subspan(buffers.empty() ? 0 : 1), m_chart.size(),
                       seriesArea() & m_chart.rect());
    }
    return m_overlay;
}

// Draws whole-pixel segments into the memory the painter paints on, when that is a 32-bit image
// moved by whole pixels at most (the chart's own canvas, or the window's backing store while
// the chart paints in place); false when the painter must draw them.
bool ChartCompositor::drawLinesInPlace(QPainter* painter, const QColor& color,
                                       const QList<QLine>& segments) {
    if (color.alpha() != 255) return false;
    QImage* image = nullptr;
    QPoint shift;
    QRect clip;
    const QTransform world = painter->worldTransform();
    if (world.type() > QTransform::TxTranslate || world.dx() != std::round(world.dx()) ||
        world.dy() != std::round(world.dy()))
        return false;
    const QPoint moved(static_cast<int>(world.dx()), static_cast<int>(world.dy()));
    if (painter == m_inPlace.painter) {
        image = m_inPlace.image;
        shift = m_inPlace.shift + moved;
        clip = m_inPlace.clip;
    } else {
        QPaintDevice* device = painter->device();
        if (!device || device->devType() != QInternal::Image) return false;
        image = static_cast<QImage*>(device);
        if (painter->deviceTransform() != world) return false;
        shift = moved;
        clip = image->rect();
    }
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0)
        return false;
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() > 1) return false;
        clip &= region.boundingRect().translated(shift);
    }
    if (clip.isEmpty()) return true;
    const bool inPlace = painter == m_inPlace.painter;
    if (inPlace && m_ink.drawing) {
        // Into the picture of runs, whose origin is the target's corner.
        const std::uint8_t index = m_ink.indexOf(color.rgba());
        if (index == 0) {
            m_ink.broken = true;
            return true;
        }
        const QPoint origin = m_inPlace.clip.topLeft();
        clip.translate(-origin);
        m_ink.next.addSegments(segments, shift - origin, clip, index);
        return true;
    }
    auto* pixels = reinterpret_cast<QRgb*>(image->bits());
    const qsizetype stride = image->bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    const QRgb rgb = color.rgba();
    for (const QLine& s : segments) {
        const QPoint a = s.p1() + shift, b = s.p2() + shift;
        plot::drawSegment(pixels, stride, clip, rgb, a, b);
        if (inPlace)
            recordPainted(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                                QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
    }
    return true;
}

std::uint8_t ChartCompositor::Ink::indexOf(QRgb color) {
    for (std::size_t i = 1; i < palette.size(); ++i)
        if (palette[i] == color) return static_cast<std::uint8_t>(i);
    if (palette.size() > UINT8_MAX) return 0;
    palette.push_back(color);
    return static_cast<std::uint8_t>(palette.size() - 1);
}

void ChartCompositor::markPainted(const QPainter* painter, const QRect& rect) {
    if (painter != m_inPlace.painter) return;
    // The painter drew into the window, where the picture of runs cannot account for it.
    if (m_ink.drawing)
        m_ink.broken = true;
    else
        recordPainted(rect.translated(m_inPlace.shift));
}

void ChartCompositor::recordPainted(const QRect& rect) {
    const QRect r = rect & m_inPlace.clip;
    if (r.isEmpty()) return;
    const int top = m_painted.where.target.top();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto& row = m_painted.rows[static_cast<std::size_t>(y - top)];
        row.first = std::min(row.first, r.left());
        row.second = std::max(row.second, r.right());
    }
}

} // namespace kvel
