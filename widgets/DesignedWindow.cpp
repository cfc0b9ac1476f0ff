// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/DesignedWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace kvel {

DesignedWindow::DesignedWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void DesignedWindow::setOuterSize(QSize outer) {
    m_outer = outer;
    m_client = QSize();
    m_outerApplied = false;
    resize(normalClientSize());
}

void DesignedWindow::setClientSize(QSize client) {
    m_client = client;
    m_outer = QSize();
    resize(client);
}

QSize DesignedWindow::normalClientSize() const {
    if (!m_outer.isValid()) return m_client.isValid() ? m_client : size();
    QMargins frame;
    // Until the native window exists the margins stay zero and the outer size passes for the
    // client size. With margins of 4 left, 4 right, 30 top and 4 bottom, an outer 568 by 201
    // becomes 560 by 167.
    if (const QWindow* w = windowHandle()) frame = w->frameMargins();
    return {m_outer.width() - frame.left() - frame.right(),
            m_outer.height() - frame.top() - frame.bottom()};
}

void DesignedWindow::keepNormalSize() {
    m_pending = false;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    if (m_leftStateSize.isValid()) {
        if (size() == m_leftStateSize) return;
        m_leftStateSize = QSize();
    }
    // A sizeable window takes its outer size once; the user may change it afterwards.
    if (m_sizeable && (m_outerApplied || !m_outer.isValid())) return;
    const QSize wanted = normalClientSize();
    if (size() != wanted) resize(wanted);
    if (isVisible() && m_outer.isValid() && windowHandle() &&
        !windowHandle()->frameMargins().isNull())
        m_outerApplied = true;
}

void DesignedWindow::scheduleKeep() {
    if (m_pending) return;
    m_pending = true;
    QTimer::singleShot(0, this, &DesignedWindow::keepNormalSize);
}

void DesignedWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    keepNormalSize();
    scheduleKeep();
}

void DesignedWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    scheduleKeep(); // the frame's margins arrive with the first move under a window manager
}

void DesignedWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleKeep();
}

void DesignedWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (!onWayland()) {
        scheduleKeep();
        return;
    }
    // A Wayland compositor confirms a new state with a configure of its own, and a client that
    // commits a size of its own before that is disconnected: wait until the size leaves the
    // one the old state gave.
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const Qt::WindowStates sized = Qt::WindowMaximized | Qt::WindowFullScreen;
    if ((change->oldState() & sized) && !(windowState() & sized)) m_leftStateSize = size();
}

bool DesignedWindow::onWayland() {
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

} // namespace kvel
