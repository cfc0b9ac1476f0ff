// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ClickableLabel.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QMouseEvent>

#include <algorithm>

namespace kvel {

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setIndent(0);
}

// Laying out and measuring a text costs more than all else a read-out does at every block. A
// label that lies wholly beyond the edge of its window or of a panel it is on cannot be seen at
// any size: after its first caption it takes a new one when that changes. A screen reader,
// though, reads it wherever it lies, so while one listens every caption is taken at once.
void ClickableLabel::setCaption(const QString& text) {
    const bool listened = QAccessible::isActive();
    if (text == caption() && !(m_captionPending && listened)) return;
    if (m_captionShown && !listened && outOfSight()) {
        m_pendingCaption = text;
        m_captionPending = true;
        if (!m_watchingAncestors) {
            installEventFilter(this);
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                w->installEventFilter(this);
            m_watchingAncestors = true;
        }
        return;
    }
    showCaption(text);
}

void ClickableLabel::showCaption(const QString& caption) {
    m_captionPending = false;
    m_captionShown = true;
    setText(caption);
    // The name is what assistive technology reads, and its change is announced to it.
    if (accessibleName() != caption) setAccessibleName(caption);
    if (m_autoSize) fitToText();
}

void ClickableLabel::setAutoSize(bool on) {
    m_autoSize = on;
    if (on) fitToText();
}

void ClickableLabel::fitToText() {
    const QFontMetrics fm(font());
    resize(std::max(1, fm.horizontalAdvance(text())), fm.height());
}

bool ClickableLabel::outOfSight() const {
    // The label grows to the right and down from where it stands.
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        const QPoint at = mapTo(w, QPoint(0, 0));
        if (at.x() >= w->width() || at.y() >= w->height()) return true;
        if (w->isWindow()) break;
    }
    return false;
}

bool ClickableLabel::eventFilter(QObject* watched, QEvent* event) {
    if (m_captionPending && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        !outOfSight())
        showCaption(m_pendingCaption);
    return QLabel::eventFilter(watched, event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace kvel
