// SPDX-License-Identifier: GPL-3.0-or-later
// The image and its canvas: rectangles drawn into the picture.
#include "widgets/ImageBox.h"

#include <gtest/gtest.h>

namespace kvel {

TEST(Image, RectangleOfTheWholePictureWithAWidePenWhitensIt) {
    ImageBox image;
    image.resize(921, 337);
    image.canvas().setBrushColor(Qt::black);
    image.canvas().setPenWidth(0);
    // Black goes in first, so that a pixel the white drawing misses is counted below.
    image.canvas().drawRectangle(0, 0, 921, 337);
    ASSERT_EQ(QColor(image.picture().pixel(460, 170)), QColor(Qt::black));

    PaintCanvas& c = image.canvas();
    c.setBrushStyle(Qt::SolidPattern);
    c.setBrushColor(Qt::white);
    c.setPenWidth(6);
    c.setPenColor(Qt::white);
    // The far corner is 920, 336, the last pixel, so the wide pen must whiten whatever the fill
    // leaves along the edges.
    c.drawRectangle(0, 0, image.width() - 1, image.height() - 1);
    const QImage& p = image.picture();
    ASSERT_EQ(p.size(), QSize(921, 337));
    // Counting gives one failure with a total, not up to 310377 separate ones.
    int notWhite = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (QColor(p.pixel(x, y)) != QColor(Qt::white)) ++notWhite;
    EXPECT_EQ(notWhite, 0);
}

} // namespace kvel
