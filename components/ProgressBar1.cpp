/*
 * Keeps the position last asked for apart from the value shown, so that raising the maximum later
 * brings back a position that had been cut off.
 */
#include "components/ProgressBar1.h"

#include <algorithm>

TProgressBar1::TProgressBar1(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setColor(m_color);
}

void TProgressBar1::setColor(QColor color) {
    m_color = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, color);
    setPalette(pal);
}

void TProgressBar1::setMax(int value) {
    setMaximum(value);
    showPosition();
}

void TProgressBar1::setPosition(int position) {
    m_position = position;
    showPosition();
}

void TProgressBar1::showPosition() {
    // Position 150 shows as 100 while the maximum is 100.
    setValue(std::clamp(m_position, minimum(), std::max(minimum(), maximum())));
}
