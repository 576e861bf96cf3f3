/*
 * Pins the geometry behind the skit figures to worked numbers, then checks that the figures can be
 * painted. Marks are sampled into a point, a facing and a distance travelled; a pose is solved
 * into a rig of two-bone limbs; the gait functions turn ground distance or phase into foot and hip
 * positions. The drawing tests paint onto an offscreen canvas and look at how much ink landed and
 * whether the painter came back unchanged. Canvas y grows downward, so negative offsets are up.
 */
#include "shell/skits/anatomy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shell/skits/skit_cast.h"
#include "tests/shell/skits/skit_drawing.h"

namespace tarnbell {
namespace {

namespace A = FigureAnatomy;

TEST(StageBlocking, SamplesEaseBetweenMarksAndHoldTheEnds) {
    EXPECT_EQ(StageBlocking{}.sample(3).point, QPointF(0, 0));
    StageBlocking one{{{2, {5, 6}}}};
    EXPECT_EQ(one.sample(100).point, QPointF(5, 6));

    // Three legs: a walk of 100, a hold from 10 to 12 s, and a drop of 50 whose x moves by 0.005,
    // too little to count as a turn.
    StageBlocking walk{{{0, {0, 0}}, {10, {100, 0}}, {12, {100, 0}}, {14, {100.005, 50}}}};
    auto mid = walk.sample(5);
    EXPECT_EQ(mid.point, QPointF(50, 0));
    EXPECT_TRUE(mid.moving);
    EXPECT_EQ(mid.facing, 1);
    auto onMark = walk.sample(10);
    EXPECT_EQ(onMark.point, QPointF(100, 0));
    EXPECT_FALSE(onMark.moving);
    EXPECT_EQ(onMark.travelled, 100);
    EXPECT_FALSE(walk.sample(11).moving);  // a hold
    // A nearly vertical step keeps the facing of the segment before.
    EXPECT_EQ(walk.sample(13).facing, 1);
    // Past the last mark the distance stays at the sum of the legs, 100 + 0 + hypot(0.005, 50), a
    // hair over 150, hence the looser tolerance.
    auto after = walk.sample(99);
    EXPECT_NEAR(after.travelled, 150, 1e-3);
    EXPECT_FALSE(after.moving);

    StageBlocking back{{{0, {100, 0}}, {9, {10, 0}}}};
    EXPECT_EQ(back.sample(1).facing, -1);
    // Hurried: the leg takes 9 / 2.25 = 4 s, then the figure waits at its end.
    EXPECT_EQ(back.hurriedSample(2).point, back.sample(4.5).point);
    // 4.5 s is past the 4 s that the hurried leg takes, so the end point is held rather than
    // overshot.
    EXPECT_EQ(back.hurriedSample(4.5).point, QPointF(10, 0));
}

TEST(FigureAnatomy, RigsReachWithTwoBonesAndLeanByUprightness) {
    A::Pose pose;
    pose.hip = {100, 100};
    pose.uprightness = 0;
    A::Rig bent(pose);
    // Relative to the hip, the bent shoulder sits at (-4, -9) and the head at (-5, -13.5).
    // Upright, the shoulder is 7.44 above the hip and the head 12 straight above it.
    EXPECT_EQ(bent.shoulder, QPointF(96, 91));
    EXPECT_EQ(bent.head, QPointF(95, 86.5));
    pose.uprightness = 1;
    A::Rig upright(pose);
    EXPECT_NEAR(upright.shoulder.y(), 100 - 7.44, 1e-12);
    EXPECT_EQ(upright.head, QPointF(100, 88));

    pose.leadHand = upright.shoulder + QPointF(20, 0);
    pose.trailHand = upright.shoulder;  // on the root
    A::Rig reach(pose);
    // The hand asks for 20, but two bones of 7.8 span 15.6. The tip stops at 15.599, so the elbow
    // keeps a slight bend and the joint stays defined. Bone, half reach and joint offset form a
    // right triangle: sqrt(60.84 - 60.8322), about 0.088. requestedReach keeps the distance from
    // before the clamp.
    const A::Limb& lead = reach.limbs[2];
    EXPECT_NEAR(lead.requestedReach, 20, 1e-12);
    EXPECT_NEAR(lead.tip.x() - lead.root.x(), 15.599, 1e-9);
    QPointF mid = (lead.root + lead.tip) / 2;
    EXPECT_NEAR(std::hypot(lead.joint.x() - mid.x(), lead.joint.y() - mid.y()),
                std::sqrt(60.84 - 15.599 * 15.599 / 4), 1e-9);
    EXPECT_NEAR(reach.limbs[0].requestedReach, 0, 1e-12);
    // Elbows bend toward +x and knees toward -x for limbs hanging straight down.
    pose.trailHand = upright.shoulder + QPointF(0, 10);
    pose.leadFoot = pose.hip + QPointF(0, 10);
    A::Rig hanging(pose);
    EXPECT_GT(hanging.limbs[0].joint.x(), hanging.limbs[0].root.x());
    EXPECT_LT(hanging.limbs[3].joint.x(), hanging.limbs[3].root.x());

    // Full easing takes the hand from (20, 0) off the shoulder to (12, 7). A negative amount
    // counts as none and leaves the hand where it was.
    A::Pose eased = pose.easingLeadHand(1);
    EXPECT_EQ(eased.leadHand, upright.shoulder + QPointF(12, 7));
    EXPECT_EQ(pose.easingLeadHand(-3).leadHand, pose.leadHand);
}

TEST(FigureAnatomy, GaitsKeepPaceWithTheGround) {
    // The second argument shifts the phase in whole cycles of 56. The foot lands at 14 and is at 0
    // after 14 of ground: it moves back as far as the body advances, which keeps it planted. Three
    // quarters through the cycle it swings forward, 11 up.
    EXPECT_EQ(A::walkFoot(0, 0), QPointF(14, 0));
    EXPECT_NEAR(A::walkFoot(0, 0.5).x(), -14, 1e-12);
    EXPECT_NEAR(A::walkFoot(14, 0).x(), 0, 1e-12);
    EXPECT_NEAR(A::walkFoot(14, 0.5).y(), -11, 1e-12);
    EXPECT_NEAR(A::walkingRig(14).hip.y(), -40.65, 1e-12);
    EXPECT_EQ(A::walkingRig(0).hip, QPointF(0, -40));
    // Tips and hip height are compared with a rounding margin, since a wrapped distance need not
    // give bit-identical results.
    auto same = [](const A::GaitFrame& a, const A::GaitFrame& b) {
        for (int i = 0; i < 4; ++i) {
            if (std::hypot(a.limbs[i].tip.x() - b.limbs[i].tip.x(),
                           a.limbs[i].tip.y() - b.limbs[i].tip.y()) > 1e-9) {
                return false;
            }
        }
        return std::abs(a.hip.y() - b.hip.y()) < 1e-9;
    };
    EXPECT_TRUE(same(A::walkingRig(23), A::walkingRig(23 + 56)));
    // A negative distance wraps forward: -5 + 56 = 51.
    EXPECT_TRUE(same(A::walkingRig(-5), A::walkingRig(51)));
    EXPECT_TRUE(same(A::runningRig(40), A::runningRig(40 + 176)));
    // At phase 0.58, within the swing that follows the stance, the foot is 35 up and 5 behind the
    // origin.
    QPointF top = A::runFoot(0.58);
    EXPECT_NEAR(top.x(), -5, 1e-9);
    EXPECT_NEAR(top.y(), -35, 1e-9);
    EXPECT_EQ(A::runFoot(0), QPointF(18, 0));
    // The curve joins the stance line at 0.22 without a jump.
    EXPECT_NEAR(A::runFoot(0.2199999).x(), A::runFoot(0.22).x(), 1e-4);
}

TEST(FigureAnatomy, MineralFiguresAreClippedOutsideThenInsideTheCliff) {
    A::Pose pose;
    pose.hip = {270, 640};
    pose.leadHand = {262, 628};
    pose.trailHand = {264, 634};
    pose.leadFoot = {268, 648};
    pose.trailFoot = {272, 652};
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        // The rectangle frames the hip and all four limb targets. A clip that hid the whole figure
        // would leave no ink.
        auto drawn = testing::drawOnCanvas([&](QPainter& p) { A::draw(pose, theme, p); }, 2,
                                           QRectF(240, 600, 60, 70));
        EXPECT_GT(drawn.inkedPixels, 0);
        EXPECT_TRUE(drawn.painterUnchanged);
    }
}

TEST(SkitCast, FiguresAndAnimalsDrawInBothThemesAndKeepThePainter) {
    using Kind = FigureKind;
    std::vector<Kind> kinds = {Kind::walk(30),    Kind::run(90),          Kind::wave(0.2),
                               Kind::thrust(0.5), Kind::cower(0.5),       Kind::recoil(2),
                               Kind::draw(1.5),   Kind::walkCarrying(10), Kind::runArmBack(10),
                               Kind::stoop(-1),   Kind::toss(0.5)};
    // The bound of 12 is written out, so a pose added beyond it is drawn here only once the bound
    // is raised.
    for (int pose = 0; pose < 12; ++pose)
        kinds.push_back(Kind::still(Kind::Still(pose)));
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        for (const Kind& kind : kinds) {
            auto drawn = testing::drawOnCanvas(
                [&](QPainter& p) {
                    SkitCast::drawFigure(p, theme, kind, std::nullopt, 100, 200, -1, 1, 15);
                },
                1, QRectF(0, 60, 220, 160));
            // A floor of 300 asks for more than a few stray strokes. The message prints the motion
            // and pose as numbers to identify the failing kind.
            EXPECT_GT(drawn.inkedPixels, 300) << int(kind.motion) << " " << int(kind.pose);
            EXPECT_TRUE(drawn.painterUnchanged);
        }
        auto animals = testing::drawOnCanvas([&](QPainter& p) {
            SkitCast::drawBear(p, theme, true, 200, 300, 17, 1, 10, -1);
            SkitCast::drawSkunk(p, theme, 400, 300, 5, -1, 1);
            SkitCast::drawCar(p, theme, true, true, true, 600, 300, 4, 1, 2, 5);
            SkitCast::drawRV(p, theme, true, 900, 300, 4, 1, -1, 3, 0.5, 1);
        });
        EXPECT_GT(animals.inkedPixels, 0);
        EXPECT_TRUE(animals.painterUnchanged);
    }
    // Stand at scale 1: feet at ±9 and the head's top at -99.
    auto stand = testing::drawOnCanvas(
        [&](QPainter& p) {
            SkitCast::drawFigure(p, TheatreTheme::color, Kind::still(Kind::Still::stand),
                                 std::nullopt, 100, 200, 1, 1);
        },
        1);
    // The image height stands for "no ink found yet". The break leaves only the inner loop, so the
    // outer condition ends the scan at the first inked row.
    int top = stand.image.height();
    for (int y = 0; y < stand.image.height() && top == stand.image.height(); ++y) {
        for (int x = 0; x < stand.image.width(); ++x) {
            if (qAlpha(stand.image.pixel(x, y))) {
                top = y;
                break;
            }
        }
    }
    EXPECT_NEAR(top, 200 - 99 - 2, 1);  // the outline's half width above the head
}

}  // namespace
}  // namespace tarnbell
