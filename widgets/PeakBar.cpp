// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PeakBar.h"

#include <algorithm>

namespace kvel {

// Keeps the requested position apart from the value shown, so one beyond the range reappears when
// setFullScale widens it.
PeakBar::PeakBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setColor(m_color);
}

void PeakBar::setColor(QColor color) {
    m_color = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, color);
    setPalette(pal);
}

void PeakBar::setFullScale(int value) {
    setMaximum(value);
    showPosition();
}

void PeakBar::setPosition(int position) {
    m_position = position;
    showPosition();
}

void PeakBar::showPosition() {
    // QProgressBar ignores values outside its range, hence the clamp: 130 in 0 to 100 shows 100.
    setValue(std::clamp(m_position, minimum(), std::max(minimum(), maximum())));
}

} // namespace kvel
