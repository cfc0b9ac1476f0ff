// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ImageBox.h"

#include <QPainter>

namespace kvel {

// The canvas draws into m_picture through pictureForDrawing, and paintEvent only copies that
// picture to the widget.
ImageBox::ImageBox(QWidget* parent) : QWidget(parent), m_canvas(*this) {}

PaintCanvas& ImageBox::canvas() {
    return m_canvas;
}

QImage& ImageBox::pictureForDrawing() {
    // A resize reaches the picture only at the next drawing: from 100 to 150 wide, the old pixels
    // stay at the left and 50 white columns follow.
    if (m_picture.size() != size()) {
        QImage grown(size(), QImage::Format_RGB32);
        grown.fill(Qt::white);
        if (!m_picture.isNull()) {
            QPainter p(&grown);
            p.drawImage(0, 0, m_picture);
        }
        m_picture = grown;
    }
    return m_picture;
}

void ImageBox::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
}

} // namespace kvel
