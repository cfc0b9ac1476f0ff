// SPDX-License-Identifier: GPL-3.0-or-later
// The canvas of an image: the brush and pen it draws its figures with.
#pragma once

#include <QColor>

namespace kvel {

class ImageBox;

// Drawing on an image's picture with the brush and pen of the moment.
class PaintCanvas {
  public:
    explicit PaintCanvas(ImageBox& image) : m_image(image) {}
    Qt::BrushStyle brushStyle() const { return m_brushStyle; }
    void setBrushStyle(Qt::BrushStyle style) { m_brushStyle = style; }
    QColor brushColor() const { return m_brushColor; }
    void setBrushColor(QColor color) { m_brushColor = color; }
    int penWidth() const { return m_penWidth; }
    void setPenWidth(int width) { m_penWidth = width; }
    QColor penColor() const { return m_penColor; }
    void setPenColor(QColor color) { m_penColor = color; }
    // Fills (x1, y1) to (x2, y2), right and bottom edge excluded, and outlines it with the pen.
    void drawRectangle(int x1, int y1, int x2, int y2);

  private:
    ImageBox& m_image;
    Qt::BrushStyle m_brushStyle = Qt::SolidPattern;
    QColor m_brushColor = Qt::white;
    int m_penWidth = 1;
    QColor m_penColor = Qt::black;
};

} // namespace kvel
