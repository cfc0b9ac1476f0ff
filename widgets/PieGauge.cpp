// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PieGauge.h"

#include "widgets/BevelPanel.h"
#include "widgets/KeptPicture.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace kvel {

PieGauge::PieGauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, panelBehind() != nullptr);
}

// On a panel the gauge puts the panel's picture behind its circle itself, so that its paint at
// every block is not a paint of the panel too.
BevelPanel* PieGauge::panelBehind() const {
    auto* panel = qobject_cast<BevelPanel*>(parentWidget());
    return panel && panel->testAttribute(Qt::WA_OpaquePaintEvent) ? panel : nullptr;
}

bool PieGauge::event(QEvent* event) {
    // The panel takes its opacity from its palette, before its children hear of a change.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        setAttribute(Qt::WA_OpaquePaintEvent, panelBehind() != nullptr);
    return QWidget::event(event);
}

void PieGauge::setProgress(int progress) {
    const int held = std::clamp(progress, m_minValue, m_maxValue);
    if (held == m_progress) return;
    m_progress = held;
    update();
}

PieGauge::Look PieGauge::currentLook() const {
    Look look{size(),     devicePixelRatioF(), m_foreColor, m_backColor,
              m_minValue, m_maxValue,          0,           pos()};
    if (BevelPanel* panel = panelBehind()) look.behind = panel->picture().cacheKey();
    return look;
}

// look: currentLook() of now.
QPixmap PieGauge::picture(const Look& look) const {
    QPixmap picture = blankPicture(*this);
    QPainter p(&picture);
    if (BevelPanel* panel = panelBehind()) {
        const QPixmap& behind = panel->picture();
        const qreal ratio = behind.devicePixelRatio();
        p.drawPixmap(QRect(QPoint(), look.size), behind,
                     QRectF(QPointF(look.at) * ratio, QSizeF(look.size) * ratio));
    }
    const QRect r = QRect(QPoint(), look.size).adjusted(0, 0, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(look.back);
    p.drawEllipse(r);
    const int span = look.maxValue - look.minValue;
    if (span <= 0) return picture;
    const int share = (m_progress - look.minValue) * 360 * 16 / span;
    p.setBrush(look.fore);
    p.drawPie(r, 90 * 16, -share);
    return picture;
}

void PieGauge::paintEvent(QPaintEvent*) {
    constexpr std::size_t kMostPictures = 64;
    const Look look = currentLook();
    if (!(look == m_look) || m_pictures.size() >= kMostPictures) {
        m_pictures.clear();
        m_look = look;
    }
    auto kept = m_pictures.find(m_progress);
    if (kept == m_pictures.end()) kept = m_pictures.emplace(m_progress, picture(look)).first;
    QPainter(this).drawPixmap(0, 0, kept->second);
}

} // namespace kvel
