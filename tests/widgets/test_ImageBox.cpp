// The image and its canvas: rectangles drawn into the picture.
#include "widgets/ImageBox.h"

#include <gtest/gtest.h>

TEST(Image, RectangleOfTheWholePictureWithAWidePenWhitensIt) {
    ImageBox image;
    image.resize(921, 337);
    // Paint it black first, so that a pixel the white rectangle misses is counted below.
    image.Canvas().Brush.Color = Qt::black;
    image.Canvas().Pen.Width = 0;
    image.Canvas().Rectangle(0, 0, 921, 337);
    ASSERT_EQ(QColor(image.picture().pixel(460, 170)), QColor(Qt::black));

    PaintCanvas& c = image.Canvas();
    c.Brush.Style = Qt::SolidPattern;
    c.Brush.Color = Qt::white;
    c.Pen.Width = 6;
    c.Pen.Color = Qt::white;
    // The far corner is (920, 336), not (921, 337), so if the fill stops short of it, the 6-wide
    // outline must whiten the last column and row.
    c.Rectangle(0, 0, image.width() - 1, image.height() - 1);
    const QImage& p = image.picture();
    ASSERT_EQ(p.size(), QSize(921, 337));
    int notWhite = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (QColor(p.pixel(x, y)) != QColor(Qt::white)) ++notWhite;
    EXPECT_EQ(notWhite, 0);
}
