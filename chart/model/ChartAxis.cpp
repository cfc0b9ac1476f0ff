// SPDX-License-Identifier: GPL-3.0-or-later
// An axis' settings, their refusals, and the range it shows.
#include "chart/model/ChartAxis.h"

#include "chart/model/ChartModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvel {

namespace {

// Keeps a degenerate or non-positive range drawable; the axis keeps what was set.
QCPRange drawableRange(double lower, double upper, bool logarithmic) {
    if (logarithmic) {
        if (upper <= 0) upper = 1;
        // Zero has no place on a logarithmic scale, so five decades below the top are shown
        // instead: 0 to 500 becomes 0.005 to 500.
        if (lower <= 0 || lower >= upper) lower = upper * 1e-5;
        return {lower, upper};
    }
    // The tolerance grows with the upper bound, so a span lost in rounding counts as empty too. 5
    // to 5 is shown as 4 to 6, 1000 to 1000 as 990 to 1010.
    if (!(upper - lower > std::abs(upper) * 1e-12 + 1e-300)) {
        const double pad = std::max(std::abs(upper) * 0.01, 1.0);
        return {lower - pad, upper + pad};
    }
    return {lower, upper};
}

} // namespace

ChartAxis::ChartAxis(ChartModel& chart, QCPAxis* axis)
    : m_chart(chart), m_axis(axis), m_linearTicker(axis->ticker()),
      m_logTicker(new QCPAxisTickerLog), m_linearPrecision(axis->numberPrecision()) {}

void ChartAxis::setAutomatic(bool on) {
    m_automatic = on;
    m_chart.markForRedraw();
}

void ChartAxis::setMinimum(double value) {
    // Checked against the present maximum, so order matters: to go from 0..0 to 10..20, set the
    // maximum first; to move below the present range, set the minimum first.
    if (value > m_maximum) throw std::runtime_error("Axis Minimum Value must be <= Maximum");
    m_minimum = value;
    m_chart.markForRedraw();
}

void ChartAxis::setMaximum(double value) {
    if (value < m_minimum) throw std::runtime_error("Axis Maximum Value must be >= Minimum");
    m_maximum = value;
    m_chart.markForRedraw();
}

void ChartAxis::setLogarithmic(bool on) {
    // Zero passes, since drawableRange replaces it when the range is shown.
    if (on && (m_minimum < 0 || m_maximum < 0))
        throw std::runtime_error("Logarithmic Axis Min and Max values should be >= 0");
    if (on == m_logarithmic) return;
    m_logarithmic = on;
    m_axis->setScaleType(on ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    m_axis->setNumberFormat(on ? "eb" : "gb");
    // Log ticks fall on powers of ten: "10²" rather than "1.000000·10²".
    m_axis->setNumberPrecision(on ? 0 : m_linearPrecision);
    // Both tickers are held by this object, so switching back restores the axis' original one.
    m_axis->setTicker(on ? m_logTicker : m_linearTicker);
    m_chart.markForRedraw();
}

void ChartAxis::applyRange() {
    QCPRange range;
    if (rangeToShow(range)) m_axis->setRange(range);
}

bool ChartAxis::showsItsRange() const {
    QCPRange range;
    // Uses the same calculation as applyRange without touching the axis; ChartModel relies on it
    // to decide whether repainting the points alone is enough.
    return !rangeToShow(range) || range == m_axis->range();
}

bool ChartAxis::rangeToShow(QCPRange& range) const {
    double lower = m_minimum, upper = m_maximum;
    if (m_automatic) {
        const bool vertical = m_axis->orientation() == Qt::Vertical;
        bool any = false;
        for (int i = 0; i < m_chart.seriesCount(); ++i) {
            const ChartSeries& s = m_chart.series(i);
            if (!s.active() || s.count() == 0) continue;
            bool found = false;
            QCPRange r =
                vertical ? s.plottable()->getValueRange(found) : s.plottable()->getKeyRange(found);
            if (!found) continue;
            // The first series with data replaces the set bounds and later ones widen the result:
            // 5..9 and 7..12 give 5..12, even when the set range is 0..0.
            lower = any ? std::min(lower, r.lower) : r.lower;
            upper = any ? std::max(upper, r.upper) : r.upper;
            any = true;
        }
        // The caller's range is left unfilled here, so it must not be read after false.
        if (!any) return false;
    }
    range = drawableRange(lower, upper, m_logarithmic);
    return true;
}

} // namespace kvel
