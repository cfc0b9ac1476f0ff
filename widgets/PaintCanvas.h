// The canvas of an image: the brush and pen it draws its figures with.
#pragma once

#include <QColor>

class ImageBox;

// Drawing on an image's picture with the brush and pen of the moment.
class PaintCanvas {
  public:
    explicit PaintCanvas(ImageBox& image) : m_image(image) {}
    struct {
        Qt::BrushStyle Style = Qt::SolidPattern;
        QColor Color = Qt::white;
    } Brush;
    struct {
        int Width = 1;
        QColor Color = Qt::black;
    } Pen;
    // Fills (x1, y1) to (x2, y2), right and bottom edge excluded, and outlines it with the pen.
    void Rectangle(int x1, int y1, int x2, int y2);

  private:
    ImageBox& m_image;
};
