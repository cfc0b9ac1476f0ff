// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ScrollBar.h"

#include "widgets/KeptPicture.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace kvel {

// Has the style draw the bar into m_picture only when its look may have changed, and copies that
// picture on other paints. event and sliderChange set m_stale; paintEvent then calls drawPicture,
// which clears it.
ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

bool ScrollBar::event(QEvent* event) {
    // Hover, presses, focus, palette, size: anything but a repaint may change the look.
    switch (event->type()) {
    // Marking the picture stale here would make every paint draw it anew.
    case QEvent::Paint:
        break;
    case QEvent::MouseButtonPress: {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The part is found before the base class handles the press, which may move the slider
        // from under the mouse.
        m_pressed = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, at, this);
        m_stale = true;
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = QStyle::SC_None;
        m_stale = true;
        break;
    default:
        m_stale = true;
        break;
    }
    return QScrollBar::event(event);
}

void ScrollBar::sliderChange(SliderChange change) {
    m_stale = true;
    QScrollBar::sliderChange(change);
}

// What the scroll bar's own painting does, into a picture kept for the next paints.
void ScrollBar::drawPicture() {
    m_picture = blankPicture(*this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    // The pressed part wins over hover, so it stays sunken until release even when the mouse
    // leaves it.
    if (m_pressed != QStyle::SC_None) {
        opt.activeSubControls = m_pressed;
        opt.state |= QStyle::State_Sunken;
    } else if (underMouse()) {
        opt.activeSubControls = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt,
                                                               mapFromGlobal(QCursor::pos()), this);
    }
    QPainter p(&m_picture);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    m_stale = false;
}

void ScrollBar::paintEvent(QPaintEvent*) {
    // Sizes are compared in widget pixels: at ratio 2, a picture of 30 by 200 fits a bar of 15 by
    // 100.
    if (m_stale || m_picture.deviceIndependentSize().toSize() != size()) drawPicture();
    QPainter(this).drawPixmap(0, 0, m_picture);
}

} // namespace kvel
