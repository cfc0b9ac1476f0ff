// SPDX-License-Identifier: GPL-3.0-or-later
// The image holding a picture of its own size, and its canvas.
#pragma once

#include "widgets/PaintCanvas.h"

#include <QImage>
#include <QWidget>

namespace kvel {

// An image holding a picture of its own size; the canvas draws into the picture.
class ImageBox : public QWidget {
    Q_OBJECT
  public:
    explicit ImageBox(QWidget* parent = nullptr);
    bool incrementalDisplay() const { return m_incrementalDisplay; }
    void setIncrementalDisplay(bool on) { m_incrementalDisplay = on; }
    PaintCanvas& canvas();
    // The picture; null until something has been drawn.
    const QImage& picture() const { return m_picture; }
    QImage& pictureForDrawing();

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QImage m_picture;
    PaintCanvas m_canvas;
    bool m_incrementalDisplay = false;
};

} // namespace kvel
