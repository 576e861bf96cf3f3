// Small stories: after you, perfect parking, the litter rebound and the tailgate.

#include <cmath>

#include "shell/skits/story_scenes.h"

namespace tarnbell::SkitScenes {

using namespace story;

namespace {

// A mark is a time and a place, and two marks in a row with the same place make a pause. From 14
// to 35 these mirror rightWalker about x = 722: 700 with 744, 702 with 742, 711.5 with 732.5.
// Change both tables together, or the pair falls out of step.
const StageBlocking& leftWalker() {
    static const StageBlocking blocking = marks({{0, walkway(-70)},
                                                 {14, walkway(700)},
                                                 {17, walkway(700)},
                                                 {18, {702, 995}},
                                                 {21, {702, 995}},
                                                 {22, {700, 1010}},
                                                 {25, {700, 1010}},
                                                 {26, walkway(700)},
                                                 {29, walkway(700)},
                                                 {30, walkway(711.5)},
                                                 {31.3, walkway(711.5)},
                                                 {32, walkway(700)},
                                                 {35, walkway(700)},
                                                 {49, walkway(-70)}});
    return blocking;
}

const StageBlocking& rightWalker() {
    static const StageBlocking blocking = marks({{0, walkway(1610)},
                                                 {14, walkway(744)},
                                                 {17, walkway(744)},
                                                 {18, {742, 995}},
                                                 {21, {742, 995}},
                                                 {22, {744, 1010}},
                                                 {25, {744, 1010}},
                                                 {26, walkway(744)},
                                                 {29, walkway(744)},
                                                 {30, walkway(732.5)},
                                                 {31.3, walkway(732.5)},
                                                 {32, walkway(744)},
                                                 {35, walkway(744)},
                                                 {49, walkway(1610)}});
    return blocking;
}

FigureKind meetingPose(double t) {
    // The stoop begins as both walkers reach their closest marks at 30, is complete by 30.6 and
    // ends with their pause at 31.3.
    if (t >= 30 && t < 31.3)
        return FigureKind::stoop(skitSmoothstep((t - 30) / 0.6));
    if (t >= 26 && t < 30)
        return still(Still::armsOut);
    return still(Still::handOnHead);
}

}  // namespace

// From 35 both walkers go back the way they came, so the facings swap at that moment.
void afterYou(QPainter& painter, TheatreTheme theme, double t) {
    painter.save();
    walker(painter, theme, leftWalker().sample(t), meetingPose(t), t < 35 ? 1 : -1);
    walker(painter, theme, rightWalker().sample(t), meetingPose(t), t < 35 ? -1 : 1);
    painter.restore();
}

// Follows afterYou up to 26 and then splits off. There is no jump, because at 26 the walkers stand
// at 700 and 744, where the new left table and the right-hand figure begin.
void afterYouHighRoad(QPainter& painter, TheatreTheme theme, double t) {
    if (t < 26) {
        afterYou(painter, theme, t);
        return;
    }
    painter.save();
    static const StageBlocking left =
        marks({{26, walkway(700)}, {36, walkway(700)}, {50, walkway(1640)}});
    // The stoop deepens from 26 to 28, holds, and rises from 32 to 33, so the back stays down for
    // the whole leap between 30 and 32.
    FigureKind pose = t < 33
                          ? FigureKind::stoop(skitClamp01((t - 26) / 2) * (1 - skitClamp01(t - 32)))
                          : still(Still::handOnHead);
    walker(painter, theme, left.sample(t), pose, 1);
    if (t < 30) {
        figure(painter, theme, still(Still::handOnHead), walkway(744), -1);
    } else if (t < 32) {
        double j = skitClamp01((t - 30) / 2);
        // The leap peaks at t = 31, where j is 0.5: x is 699, right over the stooping walker at
        // 700, and y is 20 above WALK. It ends at 654, where the run takes over.
        figure(painter, theme, still(Still::sit), {744 - 90 * j, WALK - 80 * j * (1 - j)}, 1);
    } else {
        double run = 90 * runOff(t - 32);
        figure(painter, theme, FigureKind::run(run / SCALE), walkway(654 - run), -1);
    }
    painter.restore();
}

void perfectParking(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    double bay = std::min(skitClamp01(t), skitClamp01(1 - (t - 51) / 2));
    SkitCast::strokeLine(painter, {{688, 963}, {688, 966}}, theme, 1, bay);
    SkitCast::strokeLine(painter, {{780, 963}, {780, 966}}, theme, 1, bay);
    // The bay runs from 688 to 780, so its middle is 734, where the car settles at 24 after
    // shuffling to and fro. From 33 to 37 it moves to 691 while the driver is on foot.
    static const StageBlocking car = marks({{0, {-140, ROAD}},
                                            {10, {720, ROAD}},
                                            {12, {720, ROAD}},
                                            {14, {746, ROAD}},
                                            {17, {746, ROAD}},
                                            {19, {728, ROAD}},
                                            {22, {728, ROAD}},
                                            {24, {734, ROAD}},
                                            {33, {734, ROAD}},
                                            {37, {691, ROAD}},
                                            {45, {691, ROAD}},
                                            {52, {1700, ROAD}}});
    QPointF at = car.hurriedSample(t).point;
    SkitCast::drawCar(painter, theme, patriotic, false, false, at.x(), at.y(), at.x() + 140, t,
                      (t < 24 || t >= 45) ? 0.3 : 0, 0);
    if (t >= 24 && t < 45) {
        // The first and last marks must match the car's own x at those times: 734 at 24, before it
        // shifts, and 691 at 45, after.
        static const StageBlocking driver = marks({{24, {734, 974}},
                                                   {26, walkway(754)},
                                                   {29, walkway(794)},
                                                   {41, walkway(794)},
                                                   {44, walkway(703)},
                                                   {45, {691, 974}}});
        Still pose = t < 33 ? Still::photograph : t < 38 ? Still::stand : Still::armsOut;
        walker(painter, theme, driver.sample(t), still(pose), -1);
    }
    flashStar(painter, theme, {783, 980}, 6, {31}, 0.13, 0.026, t);
    painter.restore();
}

namespace {

// The stops are tied to cupPlacement: the throw at 11 needs x = 700, the hit at 18.7 needs 820,
// and the pick-up at 25 needs 797, since the cup then lies 8 further on at 805.
const StageBlocking& litterWalker() {
    static const StageBlocking blocking = marks({{0, walkway(-50)},
                                                 {10, walkway(700)},
                                                 {12, walkway(700)},
                                                 {16, walkway(820)},
                                                 {23, walkway(820)},
                                                 {24, walkway(797)},
                                                 {26, walkway(797)},
                                                 {44, walkway(1640)}});
    return blocking;
}

// Matches litterWalker up to 16, so tossedCup serves both stories. The pause at 831 covers the
// pick-up at 30, with the cup 8 further on at 839.
const StageBlocking& inspectorWalker() {
    static const StageBlocking blocking = marks({{0, walkway(-50)},
                                                 {10, walkway(700)},
                                                 {12, walkway(700)},
                                                 {16, walkway(820)},
                                                 {28, walkway(820)},
                                                 {29, walkway(831)},
                                                 {31, walkway(831)},
                                                 {44, walkway(1630)}});
    return blocking;
}

// At 20 the bear's reach must meet the resting cup at (725, 960): 761.1 - 36.1 = 725 and 982.42 -
// 22.42 = 960.
const StageBlocking& inspectorBear() {
    static const StageBlocking blocking = marks({{0, {1660, 982.42}},
                                                 {20, {761.1, 982.42}},
                                                 {21, walkway(761.1)},
                                                 {24, walkway(783.9)},
                                                 {32, walkway(783.9)},
                                                 {45, walkway(1680)}});
    return blocking;
}

// The cup of the first litter story, for times up to the walker picking it up.
QPointF tossedCup(double t, QPointF carrier) {
    if (t < 11)
        return carrier + QPointF(7, -8);
    if (t < 12) {
        double f = skitClamp01(t - 11);
        // The last term bends the straight line into an arc. The start x is the carried 700 + 7,
        // and f = 1 lands on (725, 960), the resting place returned below.
        return {707 + 18 * f, 998 - 38 * f - 36 * f * (1 - f)};
    }
    return {725, 960};
}

QPointF cupPlacement(double t) {
    QPointF walker = litterWalker().sample(t).point;
    if (t < 18)
        return tossedCup(t, walker);
    if (t < 18.7) {
        double f = skitClamp01((t - 18) / 0.7);
        // Flies from the resting place to the walker, arriving at (820, 976) at 18.7. The next
        // branch starts from that point and drops the cup to (805, 1006).
        return {725 + 95 * f, 960 + 16 * f - 60 * f * (1 - f)};
    }
    if (t < 19.4) {
        double f = skitClamp01((t - 18.7) / 0.7);
        return {820 - 15 * f, 976 + 30 * f - 28 * f * (1 - f)};
    }
    if (t < 25)
        return {805, 1006};
    // Lifts the cup by 8 over one unit of time and keeps it 8 ahead of the walker. At 25 that is
    // 797 + 8 = 805, so it does not jump.
    return {walker.x() + 8, 1006 - 8 * skitClamp01(t - 25)};
}

QPointF inspectorCupPlacement(double t) {
    if (t < 20) {
        double early = std::min(t, 17.9);
        return tossedCup(early, inspectorWalker().sample(early).point);
    }
    QPointF B = inspectorBear().sample(t).point;
    if (t < 21) {
        double s = skitSmoothstep(t - 20);
        // Swings the cup from 36.1 left of the bear to 36.1 right of it. litterInspector turns the
        // bear with the same -cos over the same span, so the two must keep in step.
        return {B.x() - 36.1 * std::cos(M_PI * s), B.y() - 22.42 + 3.42 * s};
    }
    if (t < 25)
        return {B.x() + 36.1, 987};
    if (t < 26) {
        double f = skitClamp01(t - 25);
        return {820 + 19 * f, 987 + 19 * f - 20 * f * (1 - f)};
    }
    if (t < 30)
        return {839, 1006};
    return {inspectorWalker().sample(t).point.x() + 8, 1006 - 8 * skitClamp01(t - 30)};
}

}  // namespace

void litterRebound(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    if (t >= 14 && t < 24) {
        // The car is timed to meet the cup: at t = 18 it is at 702.5, just short of the cup at
        // 725, and cupPlacement sends the cup flying at that moment.
        double X = 702.5 + 220 * 2.25 * (t - 18);
        SkitCast::drawCar(painter, theme, patriotic, false, false, X, ROAD, X + 200, t, 0.3, 0);
    }
    auto at = litterWalker().sample(t);
    // The hit sways the walker by up to 7 at 19.1 and dies out at 19.5; without the cap at 1 the
    // sway would go on. cupPlacement takes its own sample, so the cup does not sway.
    if (t >= 18.7)
        at.point.rx() += 7 * std::sin(M_PI * std::min((t - 18.7) / 0.8, 1.0));
    if (at.moving) {
        double d = at.travelled / SCALE;
        bool carrying = t < 11 || t >= 26;
        figure(painter, theme, carrying ? FigureKind::walkCarrying(d) : FigureKind::walk(d),
               at.point, at.facing);
    } else {
        FigureKind pose = t < 18.7 ? still(Still::reachForward) : still(Still::handOnHead);
        if (t >= 11 && t < 11.4)
            pose = FigureKind::toss((t - 11) / 0.4);
        if (t >= 24 && t < 26)
            pose = still(Still::kneel);
        figure(painter, theme, pose, at.point, 1);
    }
    QPointF cup = cupPlacement(t);
    drawCup(painter, theme, cup.x(), cup.y(), (t >= 18 && t < 19.4) ? 550 * (t - 18) : 0);
    painter.restore();
}

void litterInspector(QPainter& painter, TheatreTheme theme, double t) {
    painter.save();
    auto bear = inspectorBear().sample(t);
    // This runs for the whole story, so it needs skitSmoothstep to stay at 0 before 20 and at 1
    // after 21.
    bearOn(painter, theme, bear, -std::cos(M_PI * skitSmoothstep(t - 20)));
    auto at = inspectorWalker().sample(t);
    Still pose = (t >= 29 && t < 31) ? Still::kneel
                 : t < 12            ? Still::reachForward
                                     : Still::handOnHead;
    walker(painter, theme, at, still(pose), (t >= 20 && t < 29) ? -1 : 1, t < 11 || t >= 31);
    QPointF cup = inspectorCupPlacement(t);
    drawCup(painter, theme, cup.x(), cup.y(), 0);
    if (t >= 24 && t < 26) {
        SkitCast::strokeLine(painter, {{bear.point.x() + 20, 985}, {816, 980}, {824, 977}}, theme,
                             2);
    }
    painter.restore();
}

namespace {

// T runs 2.25 times as fast as t and the two meet at 12, where x is 800. Past that the squared
// term speeds the car up: at 13, a is 2.25 and x is 1328.75.
double tailgateX(double t) {
    double T = 12 + 2.25 * (t - 12);
    double a = std::max(T - 12, 0.0);
    return 100 * T - 400 + 60 * a * a;
}

// A smooth hump that is 1 at 830.6, 0.5 at 13.5 to either side and 0 from 27 on, matching the
// width of the bump drawn in tailgate.
double wheelOverBump(double offset) {
    double d = std::abs(offset - 830.6) / 27;
    if (d >= 1)
        return 0;
    double c = std::cos(M_PI * d / 2);
    return c * c;
}

const StageBlocking& tailgateBear() {
    static const StageBlocking blocking = marks({{0, walkway(1580)},
                                                 {17, walkway(1580)},
                                                 {24.25, walkway(1341.1)},
                                                 {30, walkway(1341.1)},
                                                 {41, walkway(1660)}});
    return blocking;
}

double tailgateHeadDrop(double t) {
    return (1 - skitSmoothstep(t - 26.8)) * skitSmoothstep((t - 24.25) / 1.25);
}

// Turns the head by up to 28 degrees and scales by 0.38. With the head up, the mouth is 36.1 left
// of the bear's point and 22.42 above it, the offsets also used for the inspector's cup. It
// assumes a bear facing left, which holds until 29.
QPointF tailgateBearMouth(double t) {
    QPointF P = tailgateBear().sample(t).point;
    double phi = 28 * tailgateHeadDrop(t) * M_PI / 180;
    return {P.x() - 0.38 * (51 * std::cos(phi) + 44 - 6 * std::sin(phi)),
            P.y() + 0.38 * (51 * std::sin(phi) + 6 * std::cos(phi) - 65)};
}

}  // namespace

void tailgate(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double X = tailgateX(t);
    {
        // The inner save keeps the bump's fade, in over 0 to 1 and out over 41 to 44, from
        // reaching the car, the figure and the bear.
        painter.save();
        painter.setOpacity(painter.opacity() *
                           std::min(skitClamp01(t), skitClamp01(1 - (t - 41) / 3)));
        QPainterPath bump(QPointF(803.6, 962));
        bump.quadTo(830.6, 942, 857.6, 962);
        bump.closeSubpath();
        SkitCast::fill(painter, bump, SkitCast::darkFill(theme));
        SkitCast::strokeOutline(painter, bump, theme, 1.5);
        SkitCast::strokeLine(painter, {{825.6, 956}, {830.6, 951}, {835.6, 956}}, theme, 1);
        painter.restore();
    }
    // The leading wheel tops the bump at X = 800, which is t = 12, and the trailing one at X =
    // 860.3.
    double c1 = wheelOverBump(X + 30.6), c2 = wheelOverBump(X - 29.7);
    double bounce = 10 * std::max(c1, 0.72 * c2);
    if (t < 12)
        figure(painter, theme, still(Still::stand), {X - 20, 936 - bounce}, 1);
    SkitCast::drawCar(painter, theme, patriotic, true, false, X, ROAD - bounce, X + 400, t, 1.1,
                      -8 * c1 + 6 * c2);
    QPointF mouth = tailgateBearMouth(t);
    if (t >= 12 && t < 14.4) {
        double k = skitClamp01((t - 12) / 2.4);
        // Picks up where the ride ends: at 12 the rider is at 800 - 20 = 780 and 936 - 10 = 926,
        // the values for k = 0. At k = 1 the figure is at (1320, 1006), turned by -90.
        figure(painter, theme, still(Still::sprawl), {780 + 540 * k, 926 - 330 * k + 410 * k * k},
               1, SCALE, -90 * (t - 12) / 2.4);
    } else if (t >= 14.4 && t < 26) {
        figure(painter, theme, still(Still::sprawl), walkway(1320), 1, SCALE, -90);
    } else if (t >= 26 && t < 27.35) {
        double h = skitClamp01((t - 26) / 1.35);
        // Moves from the ground to the mouth while shrinking to nothing, so no figure is needed
        // from 27.35 on. The target itself shifts as the head rises from 26.8.
        QPointF at(1320 + h * (mouth.x() - 1320), WALK + h * (mouth.y() - WALK) - 36 * h * (1 - h));
        figure(painter, theme, still(Still::sprawl), at, 1, (1 - h) * SCALE, 50 * h - 90);
    }
    double facing = t < 29 ? -1 : -std::cos(M_PI * skitSmoothstep(t - 29));
    bearOn(painter, theme, tailgateBear().sample(t), facing, tailgateHeadDrop(t));
    if (t >= 26 && t < 27.35) {
        SkitCast::strokeLine(
            painter,
            {{mouth.x() + 6, mouth.y() - 1},
             {mouth.x() - 3, mouth.y() + 7 * std::sin(M_PI * std::min((t - 26) / 1.35, 1.0))},
             {mouth.x() + 9, mouth.y() + 6}},
            theme, 1.2);
    }
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
