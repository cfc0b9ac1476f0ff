// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/BevelPanel.h"

#include "widgets/KeptPicture.h"

#include <QEvent>
#include <QPainter>

namespace kvel {

namespace {

void drawBevel(QPainter& p, QRect& r, Bevel bevel, const QPalette& pal) {
    if (bevel == Bevel::None) return;
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    const QColor topLeft = bevel == Bevel::Raised ? light : dark;
    const QColor bottomRight = bevel == Bevel::Raised ? dark : light;
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    // The bottom and right lines come last, so the two corners shared with the top and left lines
    // take their colour.
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    // Leaves r inside the lines for the next bevel or the caption: 100 by 40 becomes 98 by 38.
    r.adjust(1, 1, -1, -1);
}

} // namespace

BevelPanel::BevelPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    takeOpacityFromPalette();
}

// The picture covers the panel when its background does, and then what lies beneath need not be
// painted when the panel is.
void BevelPanel::takeOpacityFromPalette() {
    setAttribute(Qt::WA_OpaquePaintEvent, palette().brush(backgroundRole()).isOpaque());
}

void BevelPanel::setCaption(const QString& caption) {
    m_caption = caption;
    m_stale = true;
    update();
}

void BevelPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        m_stale = true;
    if (event->type() == QEvent::PaletteChange) takeOpacityFromPalette();
    QWidget::changeEvent(event);
}

void BevelPanel::drawPicture() {
    m_picture = blankPicture(*this);
    QPainter p(&m_picture);
    // Over the background the panel fills itself with, so that the caption's smoothed edges
    // blend as they would on the panel.
    p.fillRect(rect(), palette().brush(backgroundRole()));
    QRect r = rect();
    drawBevel(p, r, m_bevelOuter, palette());
    drawBevel(p, r, m_bevelInner, palette());
    if (!m_caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, m_caption);
    }
    m_pictureOuter = m_bevelOuter;
    m_pictureInner = m_bevelInner;
    m_stale = false;
}

const QPixmap& BevelPanel::picture() {
    if (m_stale || m_picture.deviceIndependentSize().toSize() != size() ||
        m_pictureOuter != m_bevelOuter || m_pictureInner != m_bevelInner)
        drawPicture();
    return m_picture;
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, picture());
}

} // namespace kvel
