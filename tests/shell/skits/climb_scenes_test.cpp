/*
 * Checks the climb from its clock up to whole painted scenes. Playback time is warped into story
 * time, story time selects a climber's pose on the cliff outline, and the scene painter is then
 * run over both themes. The 420 passed throughout is the story time at which the warp ends.
 * Expected positions come from each theme's own outline, so most checks hold for both cliffs
 * without fixed coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shell/skits/skit_scenes.h"
#include "tests/shell/skits/skit_drawing.h"

namespace tarnbell {
namespace {

namespace S = SkitScenes;

TEST(ClimbScenes, TheTimeWarpAndItsInverse) {
    struct Case {
        double story, playback;
    };
    // These values split 60 story seconds into 33 played in 22 s and 27 played in 5.5 s. Story 100
    // is 40 into the second stretch: 27.5 + 22, then 7 more seconds at 11/54. After 420, and
    // before 0, time runs at normal speed: 450 is 192.5 + 30.
    const Case cases[] = {{60, 27.5},   {197.4, 94.1}, {256.2, 120.8},
                          {360, 165},   {420, 192.5},  {100, 27.5 + 22 + 7 * 11.0 / 54},
                          {450, 222.5}, {0, 0},        {-3, -3}};
    for (const Case& c : cases) {
        EXPECT_NEAR(S::climbPlaybackTime(c.story, 420), c.playback, 1e-9) << c.story;
        EXPECT_NEAR(S::climbStoryTime(c.playback, 420), c.story, 1e-9) << c.story;
    }
    // The sweep runs on past 192.5, where the warp ends, so the round trip also covers the stretch
    // at normal speed.
    for (double t = 0; t < 234.5; t += 0.7) {
        EXPECT_NEAR(S::climbPlaybackTime(S::climbStoryTime(t, 420), 420), t, 1e-9);
    }
    // Each climber's mantle plays at normal speed.
    EXPECT_NEAR(S::climberStoryTime(168, 420, false), 363, 1e-9);
    // Playback 94.1 is story 197.4 in the table above; the shower's clock starts there.
    EXPECT_NEAR(S::showerClock(94.1, 420), 0, 1e-9);
}

TEST(ClimbScenes, MovesReachStepAndNeverPassTheTop) {
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        const CliffOutline& o = theatre::cliffOutline(theme);
        double topY = o.top().y();
        for (bool second : {false, true}) {
            for (double s = 0; s < 420; s += 0.25) {
                auto pose = S::climbingPose(second, o, s, 420);
                for (QPointF p : {pose.leadHand, pose.trailHand, pose.leadFoot, pose.trailFoot}) {
                    EXPECT_GE(p.y(), topY);
                    // The face is keyed by x with y as its value, so keyframeTime looks up the x
                    // at which the face has this height. Hands and feet must lie on the rock
                    // itself, while the hip hangs 9 to the right of it.
                    EXPECT_NEAR(p.x(), keyframeTime(o.face, p.y()), 1e-9);
                }
                EXPECT_NEAR(pose.hip.x(), keyframeTime(o.face, pose.hip.y()) + 9, 1e-9);
            }
        }
        // After the sixth pitch the leader holds the top of the last move.
        auto held = S::climbingPose(false, o, 359.9, 420);
        auto later = S::climbingPose(false, o, 419, 420);
        EXPECT_EQ(held.hip, later.hip);
        // 48 of 48 equal rises cancel out, so the hip is expected level with the top.
        EXPECT_NEAR(held.hip.y(), o.climbStartY - 48 * (o.climbStartY - topY) / 48, 1e-9);
    }
    const CliffOutline& o = theatre::cliffOutline(TheatreTheme::color);
    EXPECT_FALSE(S::climberPose(true, o, 59.9, 420));
    EXPECT_TRUE(S::climberPose(true, o, 60, 420));
    // The leader is present until 364, exclusive. The mantle skips the warp: playback 168 is 3 s
    // past 165, which is story 360, so it reads 363 above and not 364.5.
    EXPECT_TRUE(S::climberPose(false, o, 363.9, 420));
    EXPECT_FALSE(S::climberPose(false, o, 364, 420));
    // The mantle ends upright, hip above the ledge by the top.
    auto mantle = S::climberPose(false, o, 363.999, 420);
    // Sampled a millisecond before the pose disappears, so the value is close to 1 rather than
    // equal to it.
    EXPECT_NEAR(mantle->uprightness, 1, 1e-2);
}

TEST(ClimbScenes, TheSummitBearStopsWithItsMouthAtTheSecondClimber) {
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        const CliffOutline& o = theatre::cliffOutline(theme);
        double stop = S::summitBearStop(o);
        EXPECT_GT(stop, o.top().x() - 85);
        EXPECT_LT(stop, o.top().x() - 20);
        auto bear = S::summitBear(o, 22);
        ASSERT_TRUE(bear);
        EXPECT_NEAR(bear->point.x(), stop, 1e-9);
        // The mouth moves with the head, so the head is put at rest before measuring where the
        // stop places it.
        S::SummitBear still = *bear;
        still.head = 0;
        EXPECT_NEAR(S::summitBearMouth(still).x(), o.top().x() - 14.2, 1e-6);
        EXPECT_FALSE(S::summitBear(o, 10.9));
        EXPECT_FALSE(S::summitBear(o, 34.5));
        // It turns round between 24.8 and 25.5.
        EXPECT_EQ(S::summitBear(o, 24)->facing, 1);
        EXPECT_NEAR(S::summitBear(o, 25.5)->facing, -1, 1e-9);
    }
    const CliffOutline& o = theatre::cliffOutline(TheatreTheme::color);
    EXPECT_NEAR(S::ledgeDistance(o, 100, 100), 0, 1e-12);
    // The distance follows the ledge. It has one straight piece from (88, 332) to (112, 336), and
    // the order of the two points does not matter.
    EXPECT_NEAR(S::ledgeDistance(o, 88, 112), std::hypot(24, 4), 1e-9);
    EXPECT_NEAR(S::ledgeDistance(o, 112, 88), std::hypot(24, 4), 1e-9);
    // Starting 8 before that piece and ending 8 after it adds a partial piece at either end, with
    // heights read from the outline.
    EXPECT_NEAR(S::ledgeDistance(o, 80, 120),
                std::hypot(8, 332 - keyframeValue(o.ledge, 80)) + std::hypot(24, 4) +
                    std::hypot(8, keyframeValue(o.ledge, 120) - 336),
                1e-9);
}

TEST(ClimbScenes, EverySceneDrawsInBothThemesAndKeepsThePainter) {
    const int scenes[] = {0, 7, 3, 4, 5, 6};
    const double times[] = {1,         30,         94.1 + 14,  122,        170,
                            192.5 + 8, 192.5 + 15, 192.5 + 22, 192.5 + 30, 234};
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        for (int scene : scenes) {
            for (double t : times) {
                auto drawn = testing::drawOnCanvas([&](QPainter& p) {
                    // Of the listed times, only 94.1 + 14 = 108.1 falls between 100 and 110, so
                    // that frame alone gets 1 as its last argument.
                    S::climb(p, theme, scene, 420, t, t > 100 && t < 110 ? 1 : 0);
                });
                EXPECT_TRUE(drawn.painterUnchanged) << scene << " " << t;
                // Late in some scenes everyone has left the summit; until then someone shows.
                if (t < 192.5 + 22) {
                    EXPECT_GT(drawn.inkedPixels, 0) << scene << " " << t;
                }
            }
        }
    }
}

TEST(ClimbScenes, TheFallingSecondClimberLeavesOnlyTheLeader) {
    // Only the leader's pixels remain after the fall ends (124.8 s): compare with a frame of a
    // quiet climb where the second climber is still on the face.
    auto fallen = testing::drawOnCanvas(
        [&](QPainter& p) { S::climb(p, TheatreTheme::color, 5, 420, 125, 0); }, 1);
    // Theme, time and scale match the frame above, leaving the scene number as the one difference.
    auto both = testing::drawOnCanvas(
        [&](QPainter& p) { S::climb(p, TheatreTheme::color, 6, 420, 125, 0); }, 1);
    EXPECT_GT(fallen.inkedPixels, 0);
    EXPECT_LT(fallen.inkedPixels, both.inkedPixels);
}

}  // namespace
}  // namespace tarnbell
