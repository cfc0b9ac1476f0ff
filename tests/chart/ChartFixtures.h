// SPDX-License-Identifier: GPL-3.0-or-later
// The charts the chart tests draw on: a plain one of the window's size, and the spectrum chart's
// shape with bars and the marker above them.
#pragma once

#include "chart/Chart.h"

#include <QImage>
#include <gtest/gtest.h>

namespace kvel {

struct ChartFixture : ::testing::Test {
    Chart chart;
    ChartFixture() { chart.resize(456, 249); }
};

// The spectrum chart's shape: bars in black, the dotted marker in purple above them.
struct SpectrumPicture : ChartFixture {
    const QColor purple{0x40, 0x00, 0x80};
    ChartSeries* bars;
    ChartSeries* marker;
    SpectrumPicture() {
        chart.addSeries("line", SeriesKind::FastLine, Qt::black);
        bars = &chart.addSeries("bars", SeriesKind::Bar, Qt::black);
        marker = &chart.addSeries("marker", SeriesKind::FastLine, purple);
        marker->setLinePen(purple, Qt::DotLine);
        chart.putSeriesOnTopLayer(*marker);
        chart.bottomAxis().setAutomatic(false);
        chart.bottomAxis().setMaximum(4000);
        chart.bottomAxis().setMinimum(0);
        chart.leftAxis().setAutomatic(false);
        chart.leftAxis().setMaximum(120);
        chart.leftAxis().setMinimum(0.001);
    }
    QImage render() {
        chart.replot(QCustomPlot::rpImmediateRefresh);
        return chart.toPixmap(chart.width(), chart.height()).toImage();
    }
    int column(double hz) const { return qRound(chart.xAxis->coordToPixel(hz)); }
    int row(double value) const { return qRound(chart.yAxis->coordToPixel(value)); }
};

} // namespace kvel
