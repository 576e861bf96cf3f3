/*
 * Checks how one progress value drives the fireworks stage: the day's fade, whether fireworks show
 * at all, the age of each burst and the pixels drawn. The timing functions are tested directly,
 * and the drawing through images that start out transparent, so a pixel with alpha above zero must
 * have come from the stage. The star outline is checked on its own path, without painting.
 */
#include "shell/scenery/fireworks_vista_stage.h"

#include <cmath>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace tarnbell {
namespace {

QImage fireworksAt(double progress, QSize size = QSize(400, 300)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    FireworksVistaStage::drawFireworks(painter, QSizeF(size), progress);
    return image;
}

// Stops at the first pixel with any alpha, so even the faintest mark counts as drawn.
bool blank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

TEST(FireworksVistaStage, TheDayFadesBetweenEighteenAndThirtyPercent) {
    EXPECT_DOUBLE_EQ(FireworksVistaStage::dayOpacity(0), 1);
    EXPECT_DOUBLE_EQ(FireworksVistaStage::dayOpacity(0.18), 1);
    // 0.24 is halfway through the fade: (0.24 - 0.18) / 0.12 = 0.5. Progress outside 0 to 1 holds
    // the nearer end's value.
    EXPECT_NEAR(FireworksVistaStage::dayOpacity(0.24), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(FireworksVistaStage::dayOpacity(0.30), 0);
    EXPECT_DOUBLE_EQ(FireworksVistaStage::dayOpacity(1.7), 0);
    EXPECT_DOUBLE_EQ(FireworksVistaStage::dayOpacity(-2), 1);
}

TEST(FireworksVistaStage, FireworksOnlyWhileCelebratingStrictlyInside) {
    EXPECT_FALSE(FireworksVistaStage::showsFireworks(true, 0));
    EXPECT_FALSE(FireworksVistaStage::showsFireworks(true, 1));
    EXPECT_FALSE(FireworksVistaStage::showsFireworks(true, 1.5));
    EXPECT_FALSE(FireworksVistaStage::showsFireworks(false, 0.5));
    EXPECT_TRUE(FireworksVistaStage::showsFireworks(true, 0.5));
    // Being strictly inside the range does not guarantee ink: both ends leave a short gap without
    // a burst.
    EXPECT_TRUE(blank(fireworksAt(0.0001))) << "the first burst starts at 0.015";
    EXPECT_TRUE(blank(fireworksAt(0.995))) << "the last burst ended at 0.99";
    EXPECT_FALSE(blank(fireworksAt(0.1)));
}

TEST(FireworksVistaStage, BurstsAlightAtHalfway) {
    std::vector<int> alight;
    for (int i = 0; i < 9; ++i) {
        const double h = FireworksVistaStage::burstAge(i, 0.5);
        // An age of 0 or less means not yet begun, 1 or more means over. Burst 2 is at 1.1875 and
        // already out, burst 3 at 0.9375 is in its last moments.
        if (h > 0 && h < 1)
            alight.push_back(i);
    }
    EXPECT_EQ(alight, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_NEAR(FireworksVistaStage::burstAge(3, 0.5), 0.9375, 1e-12);
    EXPECT_NEAR(FireworksVistaStage::burstAge(2, 0.5), 1.1875, 1e-12);
}

TEST(FireworksVistaStage, BurstsDrawAroundTheirCentres) {
    // At progress 0.1 bursts 0 (0.18, 0.46) and 1 (0.80, 0.44) are young and small; burst 2 has
    // just begun at (0.48, 0.52).
    const QImage image = fireworksAt(0.1, QSize(1000, 600));
    // Counts the drawn pixels in a square around a centre given as fractions of the 1000 by 600
    // image. There is no bounds check, so the square must fit inside the image. The squares used
    // below do not overlap: burst 0 covers x 30 to 330 and burst 1 covers x 650 to 950.
    auto inkNear = [&](double fx, double fy, int radius) {
        int count = 0;
        for (int y = int(fy * 600) - radius; y <= int(fy * 600) + radius; ++y)
            for (int x = int(fx * 1000) - radius; x <= int(fx * 1000) + radius; ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    EXPECT_GT(inkNear(0.18, 0.46, 150), 50);
    EXPECT_GT(inkNear(0.80, 0.44, 150), 50);
    EXPECT_EQ(inkNear(0.12, 0.10, 30), 0) << "burst 3 has not started";
}

TEST(FireworksVistaStage, StarsHaveTenPointsStartingStraightUp) {
    QPainterPath path;
    FireworksVistaStage::fireworkStar(path, 10, 50, 50);
    ASSERT_EQ(path.elementCount(), 11);  // ten points and the closing line
    EXPECT_NEAR(path.elementAt(0).x, 50, 1e-9);
    EXPECT_NEAR(path.elementAt(0).y, 40, 1e-9);
    // The second point is the inner one 36 degrees clockwise.
    EXPECT_NEAR(path.elementAt(1).x, 50 + 4.2 * std::sin(M_PI / 5), 1e-9);
    // y grows downwards, so up is a subtraction. With an inner radius of 4.2 the point lies at
    // about (52.47, 46.60).
    EXPECT_NEAR(path.elementAt(1).y, 50 - 4.2 * std::cos(M_PI / 5), 1e-9);
}

}  // namespace
}  // namespace tarnbell
