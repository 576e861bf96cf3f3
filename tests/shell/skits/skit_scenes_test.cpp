#include <gtest/gtest.h>

#include <cmath>

#include "shell/skits/programme_canvas.h"
#include "shell/skits/skit_scenes.h"
#include "shell/skits/story_catalogue.h"
#include "tests/shell/skits/skit_drawing.h"

namespace tarnbell {
namespace {

using K = ProgrammeKind;
namespace S = SkitScenes;

// Draws a frame over a wide strip around the canvas, so that actors just off either edge count.
testing::Drawn drawWide(const ProgrammeCanvas& canvas) {
    return testing::drawOnCanvas([&](QPainter& p) { canvas.draw(p); }, 0.3,
                                 QRectF(-400, 0, 2336, 1024));
}

// Every kind and variant the catalogue holds has a scene: early, in the middle and late (a few
// seconds before its last beat: at the last beat of "A scenic drive" the stage is already
// empty), in both themes, it draws something and leaves the painter as it found it. So the
// director can never pick an event that shows nothing.
TEST(SkitScenes, EveryKindAndVariantDraws) {
    for (K kind : allProgrammeKinds()) {
        const auto& variants = StoryVariant::variants(kind);
        for (int v = 0; v < int(variants.size()); ++v) {
            double late = std::max(variants[v].beats.back().time - 4, durationOf(kind) / 2 + 1);
            for (double t : {1.0, durationOf(kind) / 2, late}) {
                for (TheatreTheme theme : ALL_THEATRE_THEMES) {
                    ProgrammeCanvas canvas;
                    canvas.event = {0, kind, v, true, 1.3};
                    canvas.time = t;
                    canvas.theme = theme;
                    canvas.groundOffset = 0;
                    canvas.slingshotTarget = QPointF(900, 120);
                    auto drawn = drawWide(canvas);
                    std::string what = std::string(rawValue(kind)) + " " + std::to_string(v) +
                                       " at " + std::to_string(t) + " " +
                                       std::string(rawValue(theme));
                    EXPECT_GT(drawn.inkedPixels, 0) << what;
                    EXPECT_TRUE(drawn.painterUnchanged) << what;
                }
            }
        }
    }
}

TEST(SkitScenes, CampsiteBeatsAreSolvedFromTheMotorhomesMotion) {
    const auto& c = S::campsiteTimes();
    EXPECT_NEAR(S::campsiteMotorhomeX(c.carStruck) + 118, 584.9, 1e-6);
    EXPECT_NEAR(S::campsiteMotorhomeX(c.camperStruck) + 118, 766, 1e-6);
    EXPECT_NEAR(S::campsiteMotorhomeX(c.camperUnder) + 118, 786, 1e-6);
    EXPECT_NEAR(c.carStruck, 49.6055, 5e-5);
    EXPECT_NEAR(c.camperStruck, 50.3367, 5e-5);
    EXPECT_NEAR(c.camperGone - c.fadeStart, 0.5, 1e-12);
    const auto& beats = StoryVariant::variants(K::campsite)[0].beats;
    EXPECT_NEAR(beats[5].time, c.carStruck + 0.12, 1e-9);
    EXPECT_NEAR(beats[6].time, c.camperStruck + 0.04, 1e-9);
    // The car is parked up to the strike and flying from it, never both.
    EXPECT_EQ(S::campsiteCar(c.carStruck - 1e-6), QPointF(620, 1000));
    EXPECT_NEAR(S::campsiteCar(c.carStruck + 0.5).y(), 1000 - 120 + 15, 1e-9);
    // The motorhome waits off the canvas, parks with its front at 973 and leaves.
    EXPECT_EQ(S::campsiteMotorhomeX(40), -320);
    EXPECT_EQ(S::campsiteMotorhomeX(60), 855);
    EXPECT_EQ(S::campsiteMotorhomeX(95), 1955);
}

TEST(SkitScenes, TheSlingshotStoneFliesOnlyOnAHit) {
    const QPointF target(900, 140);
    auto inkNear = [](const QImage& image, QPointF at) {
        int count = 0;
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                count += qAlpha(image.pixel(int(at.x() / 2) + dx, int(at.y() / 2) + dy)) > 0;
            }
        }
        return count;
    };
    auto frame = [&](std::optional<QPointF> aim, bool missed, double t) {
        return testing::drawOnCanvas(
            [&](QPainter& p) { S::slingshot(p, TheatreTheme::color, aim, missed, t, 0); });
    };
    // At 18 s the stone is exactly on the target; a miss or no target draws no stone.
    EXPECT_GT(inkNear(frame(target, false, 18).image, target), 0);
    EXPECT_EQ(inkNear(frame(target, true, 18).image, target), 0);
    EXPECT_EQ(inkNear(frame(std::nullopt, false, 18).image, target), 0);
    // On a hit the bear comes for the felled shooter; on a miss nothing is left by 30 s.
    EXPECT_TRUE(S::slingshotBear(30, 1006, 1));
    EXPECT_EQ(frame(target, true, 30).inkedPixels, 0);
    EXPECT_GT(frame(target, false, 30).inkedPixels, 0);
    // The bear's mouth reaches the shooter's head as the gulp begins.
    auto felled = S::felledShooter(33.5, 1006, 1);
    ASSERT_TRUE(felled);
    EXPECT_NEAR(felled->scale, 0.34, 1e-12);
    EXPECT_FALSE(S::felledShooter(35.5, 1006, 1));
    EXPECT_FALSE(S::slingshotBear(44, 1006, 1));
}

TEST(SkitScenes, SharedTimingsOfTheEncounters) {
    EXPECT_EQ(S::runOff(0), 0);
    EXPECT_NEAR(S::runOff(0.36), 0.18, 1e-12);
    EXPECT_NEAR(S::runOff(1.18), 1, 1e-12);
    auto [tourist, skunk] = S::skunkBlocking(0);
    EXPECT_EQ(tourist, -60);
    EXPECT_EQ(skunk, 1640);
    EXPECT_NEAR(S::skunkBlocking(34.18).first, 641, 1e-9);
    EXPECT_EQ(S::pulse({18.1}, 18.15), 1);
    EXPECT_NEAR(S::hornPulse(18.25), 1 - (0.15 - 0.056) / 0.224, 1e-9);
    EXPECT_EQ(S::hornPulse(18.5), 0);
    EXPECT_EQ(S::hornPulse(23), 0);
    EXPECT_NEAR(S::shoveProgress(27.76, 27.6), 0.5, 1e-12);
    EXPECT_NEAR(S::shoveProgress(28.32, 27.6), 1, 1e-12);
    // Pickup bowling: each car is struck where it stood, back of the queue first.
    const double stops[] = {870, 790, 696};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(S::bowlingCarX(k, 31), stops[k], 1e-9);
    EXPECT_NEAR(S::bowlingPickupX(31.25), 620.1047, 1e-3);
    EXPECT_EQ(S::brakeNod(0, 0), 0);
    // The sun hat leaves the head at 31.2 s.
    EXPECT_EQ(S::sunHatPlacement(31.2).point, QPointF(741, 976));
    // The right of way: the pickup waits out of sight and comes back on the nearer lane.
    EXPECT_EQ(S::rightOfWayPickup(40).x(), -320);
    EXPECT_NEAR(S::rightOfWayPickup(50).y(), 1002.63, 1e-9);
}

}  // namespace
}  // namespace tarnbell
