// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's series, axes and the scheduling of its redraws.
#include "chart/model/ChartModel.h"

#include <algorithm>
#include <cmath>

namespace kvel {

ChartModel::ChartModel(QWidget* parent) : QCustomPlot(parent) {
    // Speed over polish: one redraw of a block must stay well under a millisecond.
    setNotAntialiasedElements(QCP::aeAll);
    setAntialiasedElements(QCP::aeNone);
    setPlottingHint(QCP::phFastPolylines, true);
    setPlottingHint(QCP::phCacheLabels, true);
    // A redraw asks for a paint, and the window paints all that changed in one go instead of
    // painting and copying to the screen once per chart.
    setPlottingHint(QCP::phImmediateRefresh, false);
    legend->setVisible(false);
    // A hidden legend's items are still measured on every replot: keep it empty.
    setAutoAddPlottableToLegend(false);
    // The chart paints every pixel of itself, so what lies beneath (a panel's caption) need not
    // be painted again at each redraw.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setInteractions(QCP::Interactions());
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setVisible(false);
    m_leftAxis = std::make_unique<ChartAxis>(*this, yAxis);
    m_bottomAxis = std::make_unique<ChartAxis>(*this, xAxis);
    connect(this, &QCustomPlot::beforeReplot, this, &ChartModel::prepareForDrawing);
}

ChartModel::~ChartModel() = default;

ChartSeries& ChartModel::addSeries(const QString& name, SeriesKind kind, QColor color) {
    m_series.push_back(std::make_unique<ChartSeries>(*this, seriesCount(), name, kind, color));
    return *m_series.back();
}

double ChartModel::maxLeftAxisValue() const {
    return leftAxisExtreme(&ChartSeries::maxYValue, [](double a, double b) { return a > b; });
}

double ChartModel::minLeftAxisValue() const {
    return leftAxisExtreme(&ChartSeries::minYValue, [](double a, double b) { return a < b; });
}

double ChartModel::leftAxisExtreme(double (ChartSeries::*ofSeries)() const,
                                   bool (*beyond)(double, double)) const {
    bool any = false;
    double extreme = 0;
    for (const auto& s : m_series) {
        if (!s->active() || s->count() == 0) continue;
        const double v = (s.get()->*ofSeries)();
        if (!any || beyond(v, extreme)) extreme = v;
        any = true;
    }
    return extreme;
}

void ChartModel::setMarginTopPercent(int percent) {
    m_marginTopPercent = percent;
    if (percent > 0) {
        axisRect()->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
        axisRect()->setMargins(QMargins(0, height() * percent / 100, 0, 0));
    } else {
        axisRect()->setAutoMargins(QCP::msAll);
    }
    markForRedraw();
}

void ChartModel::resizeEvent(QResizeEvent* event) {
    if (m_marginTopPercent > 0)
        axisRect()->setMargins(
            QMargins(0, event->size().height() * m_marginTopPercent / 100, 0, 0));
    QCustomPlot::resizeEvent(event);
}

void ChartModel::setCaption(const QString& text) {
    if (text == caption()) return;
    if (text.isEmpty()) {
        removeItem(m_caption);
        m_caption = nullptr;
    } else {
        if (!m_caption) {
            m_caption = new QCPItemText(this);
            // The axes' buffer is drawn over the series at every paint, so new points leave the
            // caption whole.
            m_caption->setLayer(QStringLiteral("axes"));
            m_caption->setClipToAxisRect(true);
            m_caption->position->setType(QCPItemPosition::ptAxisRectRatio);
            m_caption->position->setCoords(0.5, 0.5);
            m_caption->setPositionAlignment(Qt::AlignCenter);
            m_caption->setColor(Qt::black);
            m_caption->setBrush(QBrush(Qt::white));
            m_caption->setPen(QPen(Qt::black));
            m_caption->setPadding(QMargins(6, 3, 6, 3));
            QFont bold = font();
            bold.setBold(true);
            m_caption->setFont(bold);
        }
        m_caption->setText(text);
    }
    markForRedraw();
}

QString ChartModel::caption() const {
    return m_caption ? m_caption->text() : QString();
}

void ChartModel::putSeriesOnTopLayer(ChartSeries& series) {
    // Painted straight into the window with the series below it, after them.
    QCPLayer* top = layer("marker");
    if (!top) {
        addLayer("marker", layer("main"), QCustomPlot::limAbove);
        top = layer("marker");
    }
    series.plottable()->setLayer(top);
    markForRedraw();
}

void ChartModel::markForRedraw() {
    m_wholeRedrawPending = true;
    scheduleRedraw();
}

void ChartModel::unmarkSeries() {
    for (auto& s : m_series)
        s->m_marked = false;
}

void ChartModel::markPointsForRedraw(const ChartSeries& series) {
    QCPLayer* layer = series.plottable()->layer();
    if (std::find(m_stalePointLayers.begin(), m_stalePointLayers.end(), layer) ==
        m_stalePointLayers.end())
        m_stalePointLayers.push_back(layer);
    scheduleRedraw();
}

void ChartModel::scheduleRedraw() {
    // Any number of changes before the next turn of the event loop make one redraw.
    if (m_redrawQueued) return;
    m_redrawQueued = true;
    QMetaObject::invokeMethod(this, &ChartModel::redraw, Qt::QueuedConnection);
}

void ChartModel::redraw() {
    m_redrawQueued = false;
    if (!m_wholeRedrawPending && m_stalePointLayers.empty()) return; // replotted meanwhile
    if (m_wholeRedrawPending || !pointsAloneCanBeRedrawn()) {
        replot(QCustomPlot::rpRefreshHint);
        return;
    }
    m_stalePointLayers.clear();
    unmarkSeries();
    fitBarPens();
    // Only the plot changed; the axes, their labels and the controls over them stay as painted.
    update(seriesArea());
    // A redraw of the points is a redraw like any other to those who count them.
    emit afterReplot();
}

bool ChartModel::pointsAloneCanBeRedrawn() const {
    return m_leftAxis->showsItsRange() && m_bottomAxis->showsItsRange() &&
           seriesAloneCanBeRepainted(m_stalePointLayers);
}

void ChartModel::prepareForDrawing() {
    // A full replot draws everything pending.
    m_wholeRedrawPending = false;
    unmarkSeries();
    drawnAnew();
    m_stalePointLayers.clear();
    m_leftAxis->applyRange();
    m_bottomAxis->applyRange();
    fitBarPens();
}

void ChartModel::fitBarPens() {
    // Bars stand on the bottom of the plot, whatever the scale, and are as wide as their
    // points are apart.
    for (auto& s : m_series) {
        if (s->kind() != SeriesKind::Bar || s->count() < 2) continue;
        const double apart = xAxis->coordToPixel(s->xValue(1)) - xAxis->coordToPixel(s->xValue(0));
        QPen pen = s->plottable()->pen();
        pen.setWidth(std::max(1, static_cast<int>(std::lround(apart))));
        s->plottable()->setPen(pen);
    }
}

} // namespace kvel
