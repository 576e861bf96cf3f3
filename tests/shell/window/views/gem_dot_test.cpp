// The gem dot's frame and its glow.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "shell/window/views/gem_dot.h"

namespace tarnbell {
namespace {

TEST(GemDotTest, TheDotKeepsItsSizeAndItsGlowReachesBeyondIt) {
    GemDot dot(QColor(200, 40, 40), 8);
    EXPECT_EQ(dot.size(), QSize(16, 16));

    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintGemDot(painter, QPointF(20, 20), 8, QColor(200, 40, 40));
    }
    // Inside the dot: the colour, lightened by the gloss towards the top-leading side.
    QColor centre = image.pixelColor(21, 21);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_GT(centre.red(), 150);
    EXPECT_GT(image.pixelColor(18, 18).green(), image.pixelColor(22, 22).green());
    // Just outside the dot the glow is there; farther out nothing.
    EXPECT_GT(image.pixelColor(25, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 29).alpha(), 0);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

}  // namespace
}  // namespace tarnbell
