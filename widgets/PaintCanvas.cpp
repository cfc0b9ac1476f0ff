// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PaintCanvas.h"

#include "widgets/ImageBox.h"

#include <QPainter>
#include <QPen>

namespace kvel {

// Draws into the image's kept picture, then asks the widget for a repaint to show it.
void PaintCanvas::drawRectangle(int x1, int y1, int x2, int y2) {
    QImage& picture = m_image.pictureForDrawing();
    QPainter p(&picture);
    // QRect includes both corner points: 0 to 10 fills pixels 0 to 9.
    const QRect area(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    if (m_brushStyle != Qt::NoBrush) p.fillRect(area, QBrush(m_brushColor, m_brushStyle));
    // Qt draws a width of 0 as a one-pixel line, so no outline needs this test.
    if (m_penWidth > 0) {
        QPen pen(m_penColor, m_penWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(area);
    }
    p.end();
    m_image.update();
}

} // namespace kvel
