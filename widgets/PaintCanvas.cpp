/*
 * Draws into the image's stored picture and then requests a repaint, so a figure outlasts the
 * paint events.
 */
#include "widgets/PaintCanvas.h"

#include "widgets/ImageBox.h"

#include <QPainter>
#include <QPen>

void PaintCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    QImage& picture = m_image.pictureForDrawing();
    QPainter p(&picture);
    // This QRect constructor includes both corners, hence the - 1: from 0 to 10 the fill covers
    // columns 0 to 9.
    const QRect area(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    if (Brush.Style != Qt::NoBrush) p.fillRect(area, QBrush(Brush.Color, Brush.Style));
    if (Pen.Width > 0) {
        QPen pen(Pen.Color, Pen.Width);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(area);
    }
    p.end();
    m_image.update();
}
