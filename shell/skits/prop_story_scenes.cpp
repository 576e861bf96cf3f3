// Small stories: the self-timer, the hitchhiker, the cooler heist and the hat chase, and the
// props they carry.

#include <cmath>

#include "shell/skits/story_catalogue.h"
#include "shell/skits/story_scenes.h"

namespace tarnbell::SkitScenes {

using namespace story;

namespace {

// Moves the painter to a prop's own origin for the lifetime of the object, so that a prop is drawn
// around (0, 0) with negative y pointing up. The destructor restores the painter, so the object
// must be a named local that outlives the drawing calls. Rotation comes after translation and
// therefore turns the prop about its base point.
struct PropFrame {
    QPainter& painter;
    PropFrame(QPainter& p, double x, double y, double rotation = 0) : painter(p) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(x, y);
        painter.rotate(rotation);
    }
    ~PropFrame() { painter.restore(); }
};

void roundedBox(QPainter& painter, TheatreTheme theme, QRectF rect, double radius, double outline) {
    QPainterPath box;
    box.addRoundedRect(rect, radius, radius);
    SkitCast::fill(painter, box, SkitCast::propFill(theme));
    SkitCast::strokeOutline(painter, box, theme, outline);
}

}  // namespace

void drawCameraTripod(QPainter& painter, TheatreTheme theme, bool folded, double x, double y) {
    PropFrame frame(painter, x, y);
    if (folded) {
        SkitCast::strokeLine(painter, {{-2, 0}, {0, -25}, {2, 0}}, theme, 1.2);
    } else {
        // Only the feet move between the two states, from 2 to 9 units either side. The apex stays
        // at -25, so the camera box on top fits both.
        SkitCast::strokeLine(painter, {{-9, 0}, {0, -25}, {9, 0}}, theme, 1.2);
    }
    SkitCast::strokeLine(painter, {{0, -25}, {0, 0}}, theme, 1.2);
    roundedBox(painter, theme, QRectF(-5, -31, 11, 7), 1, 1.2);
    SkitCast::strokeLine(painter, {{6, -29}, {9, -29}, {9, -26}, {6, -26}}, theme, 1.2);
}

void drawCooler(QPainter& painter, TheatreTheme theme, double x, double y) {
    PropFrame frame(painter, x, y);
    roundedBox(painter, theme, QRectF(-11, -12, 22, 12), 2, 1.3);
    SkitCast::strokeLine(painter, {{-12, -10}, {12, -10}}, theme, 1.3);
    SkitCast::strokeLine(painter, {{-5, -12}, {-5, -17}, {5, -17}, {5, -12}}, theme, 1.3);
}

void drawCap(QPainter& painter, TheatreTheme theme, double x, double y, double rotation) {
    PropFrame frame(painter, x, y, rotation);
    QPainterPath crown(QPointF(-4, 0));
    crown.quadTo(-1, -12, 4, 0);
    crown.closeSubpath();
    SkitCast::fill(painter, crown, SkitCast::propFill(theme));
    SkitCast::strokeOutline(painter, crown, theme, 1.1);
    SkitCast::strokeLine(painter, {{-5, 0}, {8, 0}}, theme, 1.3);
}

void drawCup(QPainter& painter, TheatreTheme theme, double x, double y, double rotation) {
    PropFrame frame(painter, x, y, rotation);
    QPainterPath body(QPointF(-4, -8));
    body.lineTo(4, -8);
    body.lineTo(3, 0);
    body.lineTo(-3, 0);
    body.closeSubpath();
    SkitCast::fill(painter, body, SkitCast::propFill(theme));
    SkitCast::strokeOutline(painter, body, theme, 1.2);
    SkitCast::strokeLine(painter, {{-5, -8}, {5, -8}}, theme, 1.3);
}

// The man sets the tripod up at 730, poses at 825 while the bear comes up behind him, walks back
// to fold the tripod and then flees to the left. Man, bear and tripod are timed separately, so a
// change to one mark usually needs the matching time limits below changed too.
void selfTimer(QPainter& painter, TheatreTheme theme, double t) {
    painter.save();
    static const StageBlocking bear =
        marks({{0, walkway(1660)}, {21, walkway(880)}, {31, walkway(880)}, {51, walkway(1660)}});
    static const StageBlocking man = marks({{0, walkway(-60)},
                                            {7, walkway(722)},
                                            {8, walkway(722)},
                                            {12, walkway(825)},
                                            {27, walkway(825)},
                                            {30, walkway(723)},
                                            {32, walkway(723)}});
    bearOn(painter, theme, bear.sample(t), t < 31 ? -1 : 1);
    auto at = man.sample(t);
    // The marks hold him at 723 from second 30, and the run starts from that same 723, so he does
    // not jump when the drawing switches from walker to figure.
    if (t < 32) {
        FigureKind pose = still(Still::handOnHead);
        double facing = t < 24 ? -1 : 1;
        if ((t >= 7 && t < 8) || (t >= 30 && t < 31.5)) {
            pose = still(Still::kneel);
            facing = 1;
        } else if (t >= 31.5) {
            facing = 1;
        } else if (t >= 14 && t < 23.5) {
            pose = still(Still::armsUp);
        }
        walker(painter, theme, at, pose, facing);
    } else {
        double run = 110 * runOff(t - 32);
        // Dividing by SCALE turns canvas distance into the figure's own units, which keeps the
        // stride in step with the ground covered.
        figure(painter, theme, FigureKind::runArmBack(run / SCALE), walkway(723 - run), -1);
    }
    if (t < 7) {
        drawCameraTripod(painter, theme, true, at.point.x() + 8, at.point.y() - 5);
    } else if (t < 8) {
        // The tripod sinks from carrying height to the ground during the second he kneels: y is
        // 1001 at 7, 1003.5 at 7.5 and 1006 at 8.
        drawCameraTripod(painter, theme, false, 730, 1001 + 5 * skitClamp01(t - 7));
    } else if (t < 31.5) {
        drawCameraTripod(painter, theme, false, 730, WALK);
    } else {
        // The lift takes half a second and is complete at 32, just when he starts to run. Tripod
        // and man then use the same run distance, so the tripod stays 7 units to his right (730
        // against 723).
        drawCameraTripod(painter, theme, true, 730 - 110 * runOff(t - 32),
                         WALK - 5 * skitClamp01(2 * (t - 31.5)));
    }
    // Three blinks of 0.12 seconds, one second apart, count down to the flash at 23.
    for (double light : {20.0, 21.0, 22.0}) {
        if (t >= light && t < light + 0.12) {
            QPainterPath dot;
            dot.addEllipse(QRectF(736, 976, 2.5, 2.5));
            SkitCast::fill(painter, dot, SkitCast::lightFill(theme));
        }
    }
    flashStar(painter, theme, {739, 978}, 12, {23}, 0.42, 0.08, t);
    painter.restore();
}

void selfTimerLunch(QPainter& painter, TheatreTheme theme, double t) {
    painter.save();
    static const StageBlocking man = marks({{0, walkway(-60)},
                                            {7, walkway(392)},
                                            {8, walkway(392)},
                                            {12, walkway(520)},
                                            {24, walkway(520)}});
    static const StageBlocking bear = marks({{0, walkway(1660)},
                                             {21, walkway(605)},
                                             {23, walkway(605)},
                                             {24, walkway(556.1)},
                                             {28, walkway(556.1)},
                                             {33, walkway(436.1)},
                                             {34, walkway(436.1)},
                                             {37, walkway(525)},
                                             {40, walkway(525)},
                                             {43, walkway(436.1)},
                                             {52, walkway(-110)}});
    auto bearAt = bear.sample(t);
    const double bx = bearAt.point.x();
    auto at = man.sample(t);
    if (t < 24) {
        FigureKind pose = t < 8    ? still(Still::kneel)
                          : t < 22 ? still(Still::armsUp)
                                   : still(Still::handOnHead);
        walker(painter, theme, at, pose, t < 8 ? 1 : -1, t < 7);
    } else if (t < 25.15) {
        // The man shrinks to nothing, tips over by 90 degrees and rises 22.4 units towards the
        // mouth. The g * (1 - g) term adds an arc that is zero at both ends and 8 units high
        // halfway, so at g = 0.5 he is 19.2 units above the ground. After 25.15 he is no longer
        // drawn.
        double g = skitClamp01((t - 24) / 1.15);
        QPointF p(520 + g * (bx - 36.1 - 520), WALK - 22.4 * g - 32 * g * (1 - g));
        figure(painter, theme, still(Still::sprawl), p, -1, (1 - g) * SCALE, -90 * g);
    }
    double head = (t >= 24 && t < 26) ? 0.25 * std::sin(9 * (t - 24)) : 0;
    // The bear faces right only while it walks from the tripod to the man's old spot. It turns
    // back to the camera at 37 and stands at 525 until 40, which is when the second flash, at 39,
    // goes off.
    bearOn(painter, theme, bearAt, (t >= 34 && t < 37) ? 1 : -1, head);
    if (t >= 24 && t < 25.2) {
        // The middle point dips by up to 7 units and returns within 1.2 seconds, while the two end
        // points stay fixed to the bear.
        SkitCast::strokeLine(
            painter,
            {{bx - 31, 983}, {bx - 38, 983 + 7 * std::sin(M_PI * (t - 24) / 1.2)}, {bx - 26, 990}},
            theme, 1.2);
    }
    if (t < 7) {
        drawCameraTripod(painter, theme, true, at.point.x() + 8, 1001);
    } else if (t < 8) {
        drawCameraTripod(painter, theme, false, 400, 1001 + 5 * skitClamp01(t - 7));
    } else if (t < 43) {
        drawCameraTripod(painter, theme, false, 400, WALK);
    } else {
        // At 43 the bear is at 436.1, so the tripod is picked up at exactly 400 and does not jump.
        // From then on it follows the bear.
        drawCameraTripod(painter, theme, true, bx - 36.1, WALK - 5 * skitClamp01(2 * (t - 43)));
    }
    // A single line stands in for the bear's arm reaching to the camera. It begins as the bear
    // arrives at the tripod and lasts slightly into its walk back.
    if (t >= 33 && t < 34.3) {
        SkitCast::strokeLine(painter, {{bx - 15, 984}, {402, 978}}, theme, 2);
    }
    flashStar(painter, theme, {409, 978}, 6, {20.5, 39}, 0.13, 0.026, t);
    painter.restore();
}

namespace {

// Both hitchhiker stories share this drive, so changing a mark here also shifts the jump in one
// story and the fall in the other. The pickup halts at 680, and the other constants of those
// scenes are measured from there.
const StageBlocking& hitchPickup() {
    static const StageBlocking blocking = marks({{0, {-180, ROAD}},
                                                 {10, {-180, ROAD}},
                                                 {17, {680, ROAD}},
                                                 {28, {680, ROAD}},
                                                 {44, {1720, ROAD}}});
    return blocking;
}

const StageBlocking& hitchhikerWalk() {
    static const StageBlocking blocking = marks({{0, walkway(-60)},
                                                 {10, walkway(620)},
                                                 {20, walkway(620)},
                                                 {24, walkway(560)},
                                                 {41, walkway(560)},
                                                 {51, walkway(-70)}});
    return blocking;
}

void drawHitchPickup(QPainter& painter, TheatreTheme theme, bool patriotic, double t, double moving,
                     double waiting) {
    // The first number of the pair is the exhaust while the pickup rolls, the second the exhaust
    // while it stands.
    auto at = hitchPickup().hurriedSample(t);
    SkitCast::drawCar(painter, theme, patriotic, true, false, at.point.x(), at.point.y(),
                      at.travelled, t, at.moving ? moving : waiting, 0);
}

}  // namespace

void hitchhiker(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    static const StageBlocking bear =
        marks({{0, walkway(1660)}, {25, walkway(650)}, {26, walkway(650)}});
    double pickupX = hitchPickup().hurriedSample(t).point.x();
    auto bearAt = bear.sample(t);
    auto drawBear = [&] {
        if (t < 26) {
            bearOn(painter, theme, bearAt, -1);
            return;
        }
        // The jump aboard lasts 1.2 seconds. The target is taken from the pickup's present
        // position, so once c reaches 1 the bear rides along 25 units behind the pickup's origin.
        // Halfway up it is 35 + 26 = 61 units above the walkway, 26 of them from the arc.
        double c = skitClamp01((t - 26) / 1.2);
        SkitCast::drawBear(painter, theme, false, 650 + c * (pickupX - 25 - 650),
                           WALK - 70 * c - 104 * c * (1 - c), bearAt.travelled, 0, 0, 1);
    };
    // The bear is painted over the pickup until it has landed and behind it afterwards, so that
    // the side of the pickup then hides its lower part. The two conditions must stay
    // complementary, or the bear would appear twice or not at all.
    if (t >= 27.2)
        drawBear();
    drawHitchPickup(painter, theme, patriotic, t, 0.65, 0.18);
    if (t < 27.2)
        drawBear();
    auto at = hitchhikerWalk().sample(t);
    FigureKind pose = t < 20   ? still(Still::holdUp)
                      : t < 34 ? still(Still::handOnHead)
                               : still(Still::armsOut);
    walker(painter, theme, at, pose, t < 41 ? 1 : at.facing);
    painter.restore();
}

void hitchhikerTwo(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    double pickupX = hitchPickup().hurriedSample(t).point.x();
    // The passenger is painted before the pickup, whose body then covers whatever overlaps. He
    // keeps 20 units behind its origin until he falls out at 18.
    if (t < 18)
        figure(painter, theme, still(Still::stand), {pickupX - 20, 936}, 1);
    drawHitchPickup(painter, theme, patriotic, t, 0.9, 0.2);
    static const StageBlocking rider = marks({{20, walkway(650)},
                                              {24, walkway(650)},
                                              {27, walkway(620)},
                                              {41, walkway(620)},
                                              {51, walkway(1650)}});
    if (t >= 18 && t < 20) {
        // The fall starts at 660, which is the halted pickup's 680 less 20, and ends at (650,
        // 1006), where the rider's first mark takes over at 20. The arc lifts him by 18 units at
        // the midpoint, so y is 953 there.
        double f = skitClamp01((t - 18) / 2);
        figure(painter, theme, still(Still::sprawl),
               {660 - 10 * f, 936 + 70 * f - 72 * f * (1 - f)}, 1);
    } else if (t >= 20) {
        // The rider's marks begin at 20, so they are not sampled before then. Until 41 he looks
        // left and the hitchhiker right, face to face. Afterwards both turn round and leave in
        // opposite directions.
        walker(painter, theme, rider.sample(t), still(t < 31 ? Still::handOnHead : Still::holdUp),
               t < 41 ? -1 : 1);
    }
    walker(painter, theme, hitchhikerWalk().sample(t),
           still(t < 31 ? Still::handOnHead : Still::holdUp), t < 41 ? 1 : -1);
    painter.restore();
}

namespace {

// Follows the marks up to 27 and then runs from the place reached at that moment. The last mark,
// at 48, is never reached and serves only to shape the walk between 24 and 27.
StageBlocking::Sample coolerBear(double t) {
    static const StageBlocking bear = marks({{0, {1660, ROAD}},
                                             {18, {743.1, ROAD}},
                                             {22, walkway(743.1)},
                                             {24, walkway(743.1)},
                                             {48, walkway(-140)}});
    if (t < 27)
        return bear.sample(t);
    auto at = bear.sample(27);
    // The run is timed by eventTime and not by t, and the tourist's chase in coolerHeist uses the
    // same clock with a start two seconds later. Change the two offsets together to keep the gap
    // between them.
    double k = eventTime(SmallStory::coolerHeist, t) - 42.4;
    double run = 90 * runOff(k);
    at.point.rx() -= run;
    // The distance travelled has to grow along with the position, or the legs would stop while the
    // bear slides away.
    at.travelled += run;
    at.moving = true;
    return at;
}

}  // namespace

void coolerHeist(QPainter& painter, TheatreTheme theme, double t) {
    painter.save();
    auto bear = coolerBear(t);
    bearOn(painter, theme, bear, -1);
    static const StageBlocking tourist = marks({{0, walkway(-60)},
                                                {11, walkway(700)},
                                                {12, walkway(700)},
                                                {15, walkway(820)},
                                                {34, walkway(820)},
                                                {48, walkway(1640)}});
    auto at = tourist.sample(t);
    if (t < 26) {
        walker(painter, theme, at, still(t < 12 && t >= 11 ? Still::kneel : Still::photograph),
               at.facing, t < 11);
    } else if (t < 29) {
        figure(painter, theme, FigureKind::wave(t), at.point, -1);
    } else {
        // His factor is 105 against the bear's 90. He starts from 820, where his marks have held
        // him since 15.
        double D = 105 * runOff(eventTime(SmallStory::coolerHeist, t) - 44.4);
        figure(painter, theme, FigureKind::run(D / SCALE), walkway(820 - D), -1);
    }
    // The cooler is carried, then set down, then taken, and its x agrees at both changes: 700 + 7
    // = 707 when he puts it down, and 743.1 - 36.1 = 707 when the bear takes it. The bear stands
    // still until 24, so the lift of 5.42 units between 22 and 23 goes straight up.
    if (t < 11) {
        drawCooler(painter, theme, at.point.x() + 7, at.point.y());
    } else if (t < 22) {
        drawCooler(painter, theme, 707, WALK);
    } else {
        drawCooler(painter, theme, bear.point.x() - 36.1, WALK - 5.42 * skitClamp01(t - 22));
    }
    flashStar(painter, theme, {831, 980}, 6, {18, 23.7}, 0.13, 0.026, t);
    painter.restore();
}

namespace {

const StageBlocking& hatSkunk() {
    static const StageBlocking blocking = marks({{0, walkway(1660)},
                                                 {4, walkway(1660)},
                                                 {21, walkway(945)},
                                                 {34, walkway(945)},
                                                 {47, walkway(1670)}});
    return blocking;
}

const StageBlocking& hatTourist() {
    static const StageBlocking blocking = marks({{0, walkway(-50)},
                                                 {12, walkway(680)},
                                                 {18.5, walkway(680)},
                                                 {21.5, walkway(876)},
                                                 {25, walkway(876)},
                                                 {26.4, walkway(925)},
                                                 {27.2, walkway(925)},
                                                 {28, walkway(894)},
                                                 {29.2, walkway(894)}});
    return blocking;
}

}  // namespace

// A passing vehicle blows the cap off the tourist's head, it lands on a skunk, and he creeps up to
// get it back and is sprayed. Cap, skunk and tourist all depend on the skunk's halt at 945, which
// the landing point of the cap assumes.
void hatChase(QPainter& painter, TheatreTheme theme, bool patriotic, bool motorhome, double t) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (t >= 16 && t < 22) {
        // The vehicle moves at 956.25 units a second and is at 700 when t is 18, so it passes the
        // tourist at 680 just as the cap leaves his head.
        double X = 700 + 425 * 2.25 * (t - 18);
        if (motorhome) {
            painter.save();
            painter.translate(X, ROAD);
            painter.scale(0.7, 0.7);
            // The painter is scaled to 0.7, so the distance rolled is divided by 0.7 to make the
            // wheels match the ground covered on the canvas.
            SkitCast::drawRV(painter, theme, patriotic, 0, 0, (X + 150) / 0.7, t, 1, 0, 0, 1.2);
            painter.restore();
        } else {
            SkitCast::drawCar(painter, theme, patriotic, true, false, X, ROAD, X + 150, t, 1.6, 0);
        }
    }
    // u runs from 0 to 1 between 26.5 and 27.2 and turns the skunk round. Its facing goes from -1
    // through 0 to 1, so it narrows and widens again instead of flipping in one frame.
    const double u = skitSmoothstep((t - 26.5) / 0.7);
    const double v = skitSmoothstep(t - 34);
    auto S = hatSkunk().sample(t);
    SkitCast::drawSkunk(painter, theme, S.point.x(), S.point.y(), S.travelled, -std::cos(M_PI * u),
                        skitClamp01((t - 22) / 2) + 0.6 * u * (1 - v));

    auto at = hatTourist().sample(t);
    // The run from 18.5 to 21.5 is left out here and taken by the next branch. That way the third
    // branch is reached only from 27.22, the moment the spray starts.
    if (t < 27.22 && !(t >= 18.5 && t < 21.5)) {
        Still pose = t < 18                    ? Still::photograph
                     : (t >= 26.4 && t < 27.2) ? Still::reachForward
                                               : Still::handOnHead;
        walker(painter, theme, at, still(pose), 1);
    } else if (t >= 18.5 && t < 21.5) {
        // Subtracting the distance at 18.5 makes the running stride start from zero instead of
        // from the walk that came before.
        double d = (at.travelled - hatTourist().sample(18.5).travelled) / SCALE;
        figure(painter, theme, FigureKind::run(d), at.point, 1);
    } else if (t < 29.2) {
        double n = skitClamp01((t - 27.22) / 1.48);
        figure(painter, theme, t < 28.7 ? FigureKind::cower(n) : still(Still::handOnHead), at.point,
               1, SCALE, -9 * std::sin(M_PI * n));
    } else {
        double D = 110 * runOff(eventTime(SmallStory::hatChase, t) - 43.6);
        figure(painter, theme, FigureKind::run(D / SCALE), walkway(894 - D), -1);
    }

    if (t < 18) {
        drawCap(painter, theme, at.point.x(), 972, 0);
    } else if (t < 21.5) {
        double f = skitClamp01((t - 18) / 3.5);
        QPointF from(680, 972), to(935.34, 991.05);
        // The landing point is the place the cap has on the halted skunk: 945 - 9.66 = 935.34, and
        // 1006 - 14.95 = 991.05. The arc adds 48 units of height at the midpoint, and 720 degrees
        // are two full turns, so the cap lands upright.
        QPointF p = from + (to - from) * f - QPointF(0, 192 * f * (1 - f));
        drawCap(painter, theme, p.x(), p.y(), 720 * f);
    } else {
        double turn = std::cos(M_PI * u);
        painter.save();
        painter.translate(S.point.x() - 9.66 * turn, S.point.y() - 14.95);
        // Scaling by the same cosine that turns the skunk mirrors the cap with it, and its offset
        // moves from 9.66 on one side to 9.66 on the other.
        painter.scale(turn, 1);
        drawCap(painter, theme, 0, 0, 0);
        painter.restore();
    }
    skunkSpray(painter, theme, {S.point.x() - 11, S.point.y() - 9}, t - 27.22);
    flashStar(painter, theme, {691, 980}, 6, {14.3}, 0.13, 0.026, t);
    painter.restore();
}

// Plays the shared opening up to 25 and then a different ending. The constants below continue the
// state hatChase has at 25, with the skunk at 945, the tourist at 876 and the cap at (935.34,
// 991.05), so changes to its marks must be repeated here.
void hatChaseMyHat(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    if (t < 25) {
        hatChase(painter, theme, patriotic, true, t);
        return;
    }
    painter.save();
    // The skunk stays at 945 until 33 and then leaves at 65 units a second, which puts it at 1075
    // when t is 35.
    double sx = 945 + 65 * std::max(t - 33, 0.0);
    SkitCast::drawSkunk(painter, theme, sx, WALK, std::max(sx - 945, 0.0), t < 27 ? -1 : 1,
                        (t >= 27 && t < 33) ? 1 : 0);
    if (t < 29) {
        static const StageBlocking tourist =
            marks({{25, walkway(876)}, {26, walkway(910)}, {29, walkway(910)}});
        walker(painter, theme, tourist.sample(t), still(Still::kneel), 1);
    } else {
        double run = 110 * runOff(t - 29);
        figure(painter, theme, FigureKind::run(run / SCALE), walkway(910 - run), -1);
    }
    // The cap goes to the kneeling tourist between 26 and 27 and back to the skunk by 28.6. The
    // skunk has turned in the meantime, so the cap comes back to the other side: 945 + 9.66 =
    // 954.66. After that it rides along with sx.
    if (t < 26) {
        drawCap(painter, theme, 935.34, 991.05, 0);
    } else if (t < 27) {
        double g = skitClamp01(t - 26);
        QPointF from(935.34, 991.05), to(918.5, 1003.6);
        QPointF p = from + (to - from) * g - QPointF(0, 16 * g * (1 - g));
        drawCap(painter, theme, p.x(), p.y(), 0);
    } else if (t < 28.6) {
        double g = skitClamp01((t - 27) / 1.6);
        QPointF from(918.5, 1003.6), to(954.66, 991.05);
        QPointF p = from + (to - from) * g - QPointF(0, 160 * g * (1 - g));
        drawCap(painter, theme, p.x(), p.y(), 400 * (t - 27));
    } else {
        drawCap(painter, theme, sx + 9.66, 991.05, 0);
    }
    skunkSpray(painter, theme, {sx - 11, 997}, t - 27.4);
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
