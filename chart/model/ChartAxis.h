// SPDX-License-Identifier: GPL-3.0-or-later
// One axis of a chart as the window sees it: its own minimum, maximum, logarithmic and
// automatic settings, and the range it shows from them and the data.
#pragma once

#include <qcustomplot.h>

namespace kvel {

class ChartModel;

// The refusals keep the old value and throw std::runtime_error.
class ChartAxis {
  public:
    ChartAxis(ChartModel& chart, QCPAxis* axis);

    bool automatic() const { return m_automatic; }
    void setAutomatic(bool on);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    bool logarithmic() const { return m_logarithmic; }
    void setMinimum(double value);
    void setMaximum(double value);
    void setLogarithmic(bool on);

    QCPAxis* axis() const { return m_axis; }
    // The range shown: the set one, or the data's while automatic.
    void applyRange();
    // Whether the axis already shows the range applyRange would give it.
    bool showsItsRange() const;

  private:
    // False when the axis keeps what it shows (automatic with no data).
    bool rangeToShow(QCPRange& range) const;

    ChartModel& m_chart;
    QCPAxis* m_axis;
    bool m_automatic = true;
    bool m_logarithmic = false;
    double m_minimum = 0;
    double m_maximum = 0;
    QSharedPointer<QCPAxisTicker> m_linearTicker;
    QSharedPointer<QCPAxisTickerLog> m_logTicker;
    int m_linearPrecision;
};

} // namespace kvel
