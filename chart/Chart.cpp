// SPDX-License-Identifier: GPL-3.0-or-later
// A chart's model wired to its compositor.
#include "chart/Chart.h"

namespace kvel {

// The base is built first, so the compositor gets a chart whose axes already exist, and it is
// destroyed before that base.
Chart::Chart(QWidget* parent) : ChartModel(parent), m_compositor(*this) {}

Chart::~Chart() = default;

void Chart::paintEvent(QPaintEvent* event) {
    m_compositor.paint(*event);
}

QCPGraph* Chart::newGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) {
    return m_compositor.newGraph(keyAxis, valueAxis);
}

QRect Chart::seriesArea() const {
    return m_compositor.seriesArea();
}

bool Chart::seriesAloneCanBeRepainted(const std::vector<QCPLayer*>& layers) const {
    return m_compositor.seriesAloneCanBeRepainted(layers);
}

// Reached from prepareForDrawing, so a full replot invalidates the compositor before anything is
// drawn.
void Chart::drawnAnew() {
    m_compositor.invalidate();
}

} // namespace kvel
