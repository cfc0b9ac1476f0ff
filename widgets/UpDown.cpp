// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/UpDown.h"

#include <algorithm>

namespace kvel {

// Two arrow buttons send their clicks to press, which moves a counter by one within its limits and
// then signals the step. A held button repeats its click, so the counter keeps stepping.
// setPosition moves the counter without a signal.
UpDown::UpDown(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (auto* b : {m_up, m_down}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    m_up->setAccessibleName("btNext");
    m_down->setAccessibleName("btPrev");
    connect(m_up, &QToolButton::clicked, this, [this] { press(UpDownButton::Next); });
    connect(m_down, &QToolButton::clicked, this, [this] { press(UpDownButton::Previous); });
}

void UpDown::setPosition(int position) {
    m_position = std::clamp(position, m_minimum, m_maximum);
}

void UpDown::press(UpDownButton button) {
    const int next = button == UpDownButton::Next ? m_position + 1 : m_position - 1;
    if (next < m_minimum || next > m_maximum) return;
    // Stored before the signal, so a slot that reads position() gets the new number.
    m_position = next;
    emit stepped(button);
}

void UpDown::resizeEvent(QResizeEvent*) {
    // An odd height gives its spare pixel to the lower arrow: 25 splits into 12 and 13.
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

} // namespace kvel
