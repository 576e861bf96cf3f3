// Road rage on the valley road: the photo stop and the false retreat.

#include <QPainter>

#include <cmath>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell::SkitScenes {

namespace {

using Still = FigureKind::Still;
constexpr double SCALE = 0.34;

// Progress from 0 to 1 at 2.25 times normal pace, so a leg lasts span / 2.25 seconds: leg(t, 0, 6)
// is complete at about 2.67. Being clamped, it holds 0 before start and 1 afterwards, which lets
// callers add an arrival and a departure in one formula.
double leg(double t, double start, double span) {
    return skitClamp01(2.25 * (t - start) / span);
}

struct Placement {
    QPointF point;
    double facing = 1;
    FigureKind kind;
};

// Gives one person's position and pose at time t. The blocking decides the position, and walking
// overrides the timed poses below, which apply only while the person stands still. The first
// matching window wins, so the order of the tests matters.
Placement photoStopFigure(bool photographer, double t) {
    static const StageBlocking shooter{{{6, {820, 972}},
                                        {10, {852, 1006}},
                                        {48, {852, 1006}},
                                        {50, {820, 1006}},
                                        {52, {820, 972}}}};
    static const StageBlocking driver{{{22.5, {743.8, 972}},
                                       {24, {743.8, 1006}},
                                       {26.5, {831, 1006}},
                                       {31.2, {831, 1006}},
                                       {32.1, {820, 1006}},
                                       {48, {820, 1006}},
                                       {51.5, {743.8, 1006}},
                                       {53, {743.8, 972}}}};
    auto at = (photographer ? shooter : driver).sample(t);
    if (at.moving)
        return {at.point, at.facing, FigureKind::walk(at.travelled / SCALE)};
    if (photographer && ((t >= 10 && t < 22) || (t >= 44 && t < 48))) {
        return {at.point, 1, FigureKind::still(Still::photograph)};
    }
    double facing = photographer ? -1 : 1;
    if (t >= 22 && t < 26.5)
        return {at.point, facing, FigureKind::wave(0.3 * t)};
    // The window lasts 0.72 seconds, the full length of shoveProgress (0.16 + 0.56). Both people
    // read the same progress, so the cower stays in step with the thrust.
    if (t >= 27.6 && t < 28.32) {
        double p = shoveProgress(t, 27.6);
        return {at.point, facing, photographer ? FigureKind::cower(p) : FigureKind::thrust(p)};
    }
    // The shove in return, with the roles swapped. The driver's recoil starts 0.12 seconds after
    // the thrust and is complete at 30.05; the next branch eases it back to zero by 31.2, when his
    // blocking starts to move him again.
    if (t >= 29.7 && t < 30.42) {
        if (photographer)
            return {at.point, -1, FigureKind::thrust(shoveProgress(t, 29.7))};
        return {at.point, 1, FigureKind::recoil(skitSmoothstep((t - 29.82) / 0.23))};
    }
    if (!photographer && t >= 30.42 && t < 31.2) {
        return {at.point, facing, FigureKind::recoil(1 - skitSmoothstep((t - 30.42) / 0.78))};
    }
    if (t < 32.1)
        return {at.point, facing, FigureKind::still(Still::handsToFace)};
    return {at.point, t < 36 ? -1.0 : 1.0, FigureKind::still(Still::stand)};
}

void disc(QPainter& painter, TheatreTheme theme, QPointF centre, double radius, double outline) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    SkitCast::fill(painter, path, SkitCast::darkFill(theme));
    SkitCast::strokeOutline(painter, path, theme, outline);
}

}  // namespace

double hornPulse(double t) {
    if (!(t >= 17.3 && t < 22.5))
        return 0;
    return pulse({18.1, 18.7, 20.1, 20.8}, t);
}

// Two eased halves: 0 to 0.5 in 0.16 seconds, then 0.5 to 1 in 0.56. They meet at 0.5, so the pose
// does not jump between the quick strike and the slow return.
double shoveProgress(double t, double t0) {
    if (t < t0 + 0.16)
        return 0.5 * skitSmoothstep((t - t0) / 0.16);
    return 0.5 + 0.5 * skitSmoothstep((t - t0 - 0.16) / 0.56);
}

// The car stops at 883.8 - 140 = 743.8 at about 17.22 and leaves at 53. The driver's blocking
// starts and ends at that same x and ends at 53, so these numbers must change together.
double photoStopLateCarX(double t) {
    return 883.8 * skitSmoothstep(leg(t, 15, 5)) - 140 + 1800 * std::pow(leg(t, 53, 5), 1.8);
}

void photoStop(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    double x = 950 * skitSmoothstep(leg(t, 0, 6)) - 130 + 1800 * std::pow(leg(t, 52, 6), 1.8);
    SkitCast::drawCar(painter, theme, patriotic, false, false, x, 960, x + 130, t,
                      (t < 6 || t > 52) ? 0.5 : 0.02, 0);
    if (t >= 15) {
        double late = photoStopLateCarX(t);
        SkitCast::drawCar(painter, theme, patriotic, false, false, late, 960, late + 140, t,
                          (t < 20 || t > 53) ? 0.9 : 0.02, 0);
    }
    // The arm uses fixed coordinates that fit only the parked car at 743.8, so it may not appear
    // before about 17.22. It goes at 22.5, when the driver is drawn outside the car.
    if (t >= 17.3 && t < 22.5) {
        disc(painter, theme, {747.8, 934}, 2.1, 1);
        QPointF fist(766.8, 919 + 2 * std::sin(8 * (t - 17.3)));
        SkitCast::strokeLine(painter, {{749.8, 937}, {763.8, 930}, fist}, theme, 1.4);
        disc(painter, theme, fist, 1.6, 1.2);
        double v = hornPulse(t);
        if (v > 0) {
            for (double j : {-7.0, 0.0, 7.0}) {
                SkitCast::strokeLine(painter, {{783.8, 926 + 0.3 * j}, {791.8, 926 + j}}, theme,
                                     1.7, v);
            }
        }
    }
    if (t >= 33 && t < 40) {
        double w = std::max(t - 36, 0.0);
        double px = t < 36 ? 867.9046875 * std::pow(skitClamp01(1 + 0.75 * (t - 36)), 1.6) - 200
                           : 667.9046875 + 1012.5 * w;
        painter.save();
        // The origin sits 23.4 above the road and the car is drawn 23.4 below it, so it touches
        // 960 at w = 0 and then spins about a point in its body. Both px formulas give 667.9 at
        // 36, which avoids a jump at take-off.
        painter.translate(px, 960 - 23.4 - 330 * w + 48 * w * w);
        painter.rotate(-160 * w);
        SkitCast::drawCar(painter, theme, patriotic, true, false, 0, 23.4, px + 200, t,
                          t < 36 ? 1.8 : 0, 0);
        painter.restore();
    }
    if (t >= 6 && t < 52) {
        Placement p = photoStopFigure(true, t);
        SkitCast::drawFigure(painter, theme, p.kind, std::nullopt, p.point.x(), p.point.y(),
                             p.facing, SCALE);
        flashStar(painter, theme, p.point + QPointF(11.22, -26.86), 9, {12.8, 19.2, 45.2}, 0.24,
                  0.048, t);
    }
    if (t >= 22.5 && t < 53) {
        Placement p = photoStopFigure(false, t);
        SkitCast::drawFigure(painter, theme, p.kind, std::nullopt, p.point.x(), p.point.y(),
                             p.facing, SCALE);
    }
    painter.restore();
}

// The pickup parks at 630, backs off to -320, shifts down to 1002.63 and charges. The charge
// reaches 379.7 at 44.5 with speed 2 * 699.7 * 2.25 / 2.5 = 1259.46, exactly the constant speed of
// the last line, so position and speed both carry over.
QPointF rightOfWayPickup(double t) {
    if (t <= 38) {
        return {800 * skitSmoothstep(leg(t, 8, 7)) - 170 - 950 * std::pow(leg(t, 31, 7), 1.4), 960};
    }
    if (t < 42)
        return {-320, 960 + 42.63 * skitSmoothstep((t - 38) / 4)};
    if (t < 44.5) {
        double a = skitClamp01((2.25 * (t - 44.5) + 2.5) / 2.5);
        return {-320 + 699.7 * a * a, 1002.63};
    }
    return {379.7 + 1259.46 * (t - 44.5), 1002.63};
}

// The segments join end to end: 1160 to 850, a pause, 680, another pause, then 34 units a second
// leftwards. At 44.5 that gives 680 - 221 = 459 and y 1003, where rightOfWay starts the throw.
QPointF rightOfWayBear(double t) {
    double x;
    if (t < 18) {
        x = 1160 - 310 * skitClamp01(t / 12);
    } else if (t < 23) {
        x = 850;
    } else if (t < 29) {
        x = 850 - 170 * skitClamp01((t - 23) / 6);
    } else if (t < 38) {
        x = 680;
    } else {
        x = 680 - 34 * (t - 38);
    }
    return {x, 961 + 42 * skitClamp01((t - 18) / 5)};
}

void rightOfWay(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    double x = 900 * skitSmoothstep(leg(t, 0, 7)) - 140 + 1700 * std::pow(leg(t, 39, 10), 1.5);
    SkitCast::drawCar(painter, theme, patriotic, false, false, x, 960, x + 140, t,
                      (t < 7 || t > 39) ? 0.4 : 0.01, 0);
    if (t >= 8) {
        QPointF p = rightOfWayPickup(t);
        double exhaust = t >= 42 ? 1.9 : t >= 31 ? 1 : t >= 18 ? 0.03 : 1;
        SkitCast::drawCar(painter, theme, patriotic, true, false, p.x(), p.y(), p.x() + 170, t,
                          exhaust, 0);
        if (t >= 15 && t < 18.5) {
            SkitCast::strokeLine(
                painter,
                {{p.x() + 5, 929}, {p.x() + 16, 921}, {p.x() + 14, 913 + 2 * std::sin(7 * t)}},
                theme, 1.2);
        }
    }
    if (t < 44.5) {
        QPointF b = rightOfWayBear(t);
        // The walk distance adds the leftward and downward travel, so the legs stop when the bear
        // does. At 44.5 it is 1003 + 701 - 960 = 744, the value passed for the thrown bear, which
        // keeps the leg pose from jumping.
        SkitCast::drawBear(painter, theme, false, b.x(), b.y(), b.y() + (1160 - b.x()) - 960,
                           (t >= 29 && t < 38) ? -0.65 : 0, 0, -1);
    } else {
        double u = t - 44.5;
        if (459 + 580 * u < 1636) {
            painter.save();
            painter.translate(459 + 580 * u, 978.3 - 420 * u + 105 * u * u);
            painter.rotate(230 * u);
            SkitCast::drawBear(painter, theme, false, 0, 24.7, 744, 0, 0, -1);
            painter.restore();
        }
        if (u < 0.14) {
            for (double j : {-8.0, 0.0, 8.0}) {
                SkitCast::strokeLine(painter, {{418.9, 980.58 + 0.45 * j}, {411.9, 980.58 + j}},
                                     theme, 1.1, 1 - u / 0.14);
            }
        }
    }
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
