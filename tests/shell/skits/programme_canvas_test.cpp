/*
 * Checks when, where and in which direction a programme event is painted. Each canvas is filled in
 * by hand, drawn onto an offscreen image at half size, and judged by how much ink there is or
 * where it lies. Canvas coordinates must therefore be halved before they are compared with image
 * pixels.
 */
#include "shell/skits/programme_canvas.h"

#include <gtest/gtest.h>

#include "tests/shell/skits/skit_drawing.h"

namespace tarnbell {
namespace {

using K = ProgrammeKind;

// The event starts out not patriotic; tests that want the flag set it afterwards. An empty ground
// offset means the ground is out of view, which differs from an offset of 0.
ProgrammeCanvas canvasOf(K kind, int variant, double t,
                             TheatreTheme theme = TheatreTheme::color,
                             std::optional<double> ground = 0.0) {
    ProgrammeCanvas canvas;
    canvas.event = {0, kind, variant, false, 1.3};
    canvas.time = t;
    canvas.theme = theme;
    canvas.groundOffset = ground;
    return canvas;
}

// Ink within a band of canvas x (the image is drawn at half size).
int inkBetween(const QImage& image, double fromX, double toX) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        // From 100 to 260 covers image columns 50 to 129: the upper end is exclusive, and columns
        // beyond the image are skipped.
        for (int x = int(fromX / 2); x < int(toX / 2) && x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 0;
        }
    }
    return count;
}

TEST(ProgrammeCanvas, DrawsOnlyInsideTheSceneAndWithTheGroundInView) {
    auto draw = [](const ProgrammeCanvas& c) {
        return testing::drawOnCanvas([&](QPainter& p) { c.draw(p); });
    };
    EXPECT_GT(draw(canvasOf(K::car, 0, 2)).inkedPixels, 0);
    // The car's scene lasts 16/3 s and the end is exclusive, so nothing is drawn at that exact
    // time.
    EXPECT_EQ(draw(canvasOf(K::car, 0, 16.0 / 3)).inkedPixels, 0);
    EXPECT_EQ(draw(canvasOf(K::car, 0, -0.1)).inkedPixels, 0);
    // Comparisons with NaN are false, so a range test written as "before the start or after the
    // end" would let it through.
    EXPECT_EQ(draw(canvasOf(K::car, 0, std::nan(""))).inkedPixels, 0);
    EXPECT_EQ(draw(canvasOf(K::car, 0, 2, TheatreTheme::color, std::nullopt)).inkedPixels, 0);
    // The climb still draws without a ground offset, whereas the car above needs one.
    EXPECT_GT(draw(canvasOf(K::quietClimb, 0, 40, TheatreTheme::color, std::nullopt)).inkedPixels,
              0);
    EXPECT_EQ(draw(canvasOf(K::quietClimb, 0, 234.5)).inkedPixels, 0);
}

TEST(ProgrammeCanvas, RightToLeftPassersByAreMirrored) {
    auto leftToRight = testing::drawOnCanvas([&](QPainter& p) { canvasOf(K::car, 0, 1).draw(p); });
    auto rightToLeft = testing::drawOnCanvas([&](QPainter& p) { canvasOf(K::car, 1, 1).draw(p); });
    // At 1 s the car is at x 175.5 going right, and at 1536 - 175.5 going left.
    EXPECT_GT(inkBetween(leftToRight.image, 100, 260), 0);
    // The opposite side is checked for emptiness too, so a car drawn in both places would fail.
    EXPECT_EQ(inkBetween(leftToRight.image, 1270, 1440), 0);
    EXPECT_GT(inkBetween(rightToLeft.image, 1270, 1440), 0);
    EXPECT_EQ(inkBetween(rightToLeft.image, 100, 260), 0);

    // The bear stands at 650 from 24 s to 35 s (left to right).
    auto bear = testing::drawOnCanvas([&](QPainter& p) { canvasOf(K::bear, 0, 30).draw(p); });
    EXPECT_GT(inkBetween(bear.image, 600, 700), 0);
    EXPECT_EQ(inkBetween(bear.image, 0, 560), 0);
}

TEST(ProgrammeCanvas, PatrioticOnlyForPatrioticKindsInTheColourTheme) {
    ProgrammeCanvas canvas = canvasOf(K::car, 0, 1);
    canvas.event.patriotic = true;
    EXPECT_TRUE(canvas.patriotic());
    canvas.theme = TheatreTheme::mineral;
    EXPECT_FALSE(canvas.patriotic());
    // The theme here is colour and the event asks for the flag, so the kind alone is what refuses
    // it.
    for (K kind : {K::skunk, K::bear, K::climb}) {
        ProgrammeCanvas other = canvasOf(kind, 0, 1);
        other.event.patriotic = true;
        EXPECT_FALSE(other.patriotic()) << rawValue(kind);
    }
    // The flag adds ink to a passing car.
    ProgrammeCanvas plain = canvasOf(K::car, 0, 2);
    // A copy that differs only in the event's flag, so extra ink can come from nothing else.
    ProgrammeCanvas flagged = plain;
    flagged.event.patriotic = true;
    auto a = testing::drawOnCanvas([&](QPainter& p) { plain.draw(p); });
    auto b = testing::drawOnCanvas([&](QPainter& p) { flagged.draw(p); });
    EXPECT_GT(b.inkedPixels, a.inkedPixels);
}

TEST(ProgrammeCanvas, TheGroundOffsetLiftsTheFloorLane) {
    auto low = testing::drawOnCanvas([&](QPainter& p) { canvasOf(K::car, 0, 2).draw(p); });
    auto lifted = testing::drawOnCanvas(
        [&](QPainter& p) { canvasOf(K::car, 0, 2, TheatreTheme::color, -40.0).draw(p); });
    // Scans upward from the bottom row and returns the first one with ink, or -1 for a blank
    // image.
    auto lowest = [](const QImage& image) {
        for (int y = image.height() - 1; y >= 0; --y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)))
                    return y;
            }
        }
        return -1;
    };
    // An offset of -40 canvas units moves the car up, which is 20 rows at half size. Two blank
    // images would give 0 and fail.
    EXPECT_EQ(lowest(low.image) - lowest(lifted.image), 20);
}

}  // namespace
}  // namespace tarnbell
