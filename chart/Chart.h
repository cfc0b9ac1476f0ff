// SPDX-License-Identifier: GPL-3.0-or-later
// The chart the window shows: its series and axes (ChartModel), and the compositor that puts its
// pixels on screen. The model tells the compositor nothing; this class answers its questions
// from the compositor and hands it the paint events.
#pragma once

#include "chart/model/ChartModel.h"
#include "chart/paint/ChartCompositor.h"

#include <QRect>
#include <qcustomplot.h>

#include <vector>

namespace kvel {

class Chart final : public ChartModel {
    Q_OBJECT
  public:
    explicit Chart(QWidget* parent = nullptr);
    ~Chart() override;

    // The plot's pixels that the last paint on the screen stored, when it stored only those
    // whose colour changed; -1 when it painted the plot whole.
    qsizetype changedPixelsStored() const { return m_compositor.changedPixelsStored(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QCPGraph* newGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) override;
    QRect seriesArea() const override;
    bool seriesAloneCanBeRepainted(const std::vector<QCPLayer*>& layers) const override;
    void drawnAnew() override;

    ChartCompositor m_compositor;
};

} // namespace kvel
