// The photographers' queue: the accordion, pickup bowling, and the bear that takes the wheel.

#include <QPainter>

#include <cmath>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell::SkitScenes {

namespace {

using Still = FigureKind::Still;
constexpr double SCALE = 0.34;

void figure(QPainter& p, TheatreTheme theme, FigureKind kind, double x, double y, double facing,
            double scale = SCALE, double rotation = 0) {
    SkitCast::drawFigure(p, theme, kind, std::nullopt, x, y, facing, scale, rotation);
}

// Draws three strokes that fan out: at the near end they lie 1.8 units apart, at the far end 6.
// The strength, as returned by pulse, multiplies the opacity already set, so the strokes fade
// along with an enclosing fade.
void honkLines(QPainter& painter, TheatreTheme theme, double x, double a, double b, double y0,
               double width, double strength) {
    if (strength <= 0)
        return;
    painter.save();
    painter.setOpacity(painter.opacity() * strength);
    for (double e : {-6.0, 0.0, 6.0}) {
        SkitCast::strokeLine(painter, {{x + a, y0 + 0.3 * e}, {x + b, y0 + e}}, theme, width);
    }
    painter.restore();
}

// The hand is put on the last point of the list, so the list must hold at least one point when a
// hand is wanted.
void driverArm(QPainter& painter, TheatreTheme theme, std::initializer_list<QPointF> points,
               double width, bool hand) {
    SkitCast::strokeLine(painter, points, theme, width);
    if (!hand)
        return;
    QPainterPath disc;
    disc.addEllipse(*(points.end() - 1), 1.5, 1.5);
    SkitCast::fill(painter, disc, SkitCast::darkFill(theme));
    SkitCast::strokeOutline(painter, disc, theme, 1.1);
}

void quickFlash(QPainter& painter, TheatreTheme theme, QPointF at,
                std::initializer_list<double> times, double t) {
    flashStar(painter, theme, at, 6, times, 0.13, 0.026, t);
}

}  // namespace

// Gives the strength of a short signal: 1 for the first 0.056 seconds after a start time, then a
// straight fall to 0 at 0.28. At 0.168 seconds it is 0.5. The first start time whose window
// contains t decides.
double pulse(std::initializer_list<double> times, double t) {
    for (double T : times) {
        if (T <= t && t < T + 0.28) {
            double d = t - T;
            return d <= 0.056 ? 1 : 1 - (d - 0.056) / 0.224;
        }
    }
    return 0;
}

// Three cars and a pickup arrive seven seconds apart, close up, nudge one another forward and
// leave from the front. A vehicle's x is a sum of terms, one for each of these movements, so the
// terms can overlap in time without a jump.
void queue(QPainter& painter, TheatreTheme theme, bool patriotic, int variant, double t) {
    painter.save();
    // The variant only shifts the whole queue to the right, by 0 to 89 units: variant 95 gives 5,
    // so the front car stops at 855.
    const double s = std::fmod(double(variant), 90.0);
    const double B = 850 + s;
    for (int i = 0; i < 4; ++i) {
        if (t < 7 * i)
            continue;
        bool pickup = i == 3;
        // The arrival takes 8 / 2.25 = 3.556 seconds, which is why the honking test below waits
        // for that long after a vehicle's start.
        double p = skitClamp01((t - 7 * i) * 2.25 / 8);
        double x = (B - 105 * i + 160) * skitSmoothstep(p) - 160;
        // From 29 on the gaps shrink. The cars were 105 units apart and end 72 apart, and the
        // pickup ends 82 behind the third car (315 - 89 = 226 against 144).
        x += skitSmoothstep((t - 29) * 0.5625) * (pickup ? 89 : 33 * i);
        if (t >= 30 && t < 34) {
            // The nudge travels from the pickup to the front car. The pickup moves at 30 and the
            // front car 1.02 seconds later, and each returns to its place after 0.6 seconds.
            double u = (t - 30) - 0.34 * (3 - i);
            if (u > 0 && u < 0.6)
                x += 6 * std::sin(M_PI * u / 0.6);
        }
        // Departures follow one second apart, the front car at 39 and the pickup at 42. The power
        // of 1.7 gives a slow start.
        x += 1900 * std::pow(skitClamp01((t - 39 - i) * 2.25 / 10), 1.7);
        double exhaust = 0.14;
        if (t >= 39) {
            exhaust = 0.9;
        } else if (pickup && t >= 25 && t < 29) {
            double w = std::sin(4 * (t - 25));
            exhaust = 0.7 + 1.3 * w * w;
        }
        SkitCast::drawCar(painter, theme, patriotic, pickup, false, x, 960, x + 160, t, exhaust, 0);
        if (i >= 1 && t > 7 * i + 3.556 && t < 36) {
            double honk = i == 3 ? pulse({25.3, 26.1, 28.0, 33.2}, t)
                                 : pulse({17.5 + i, 22.0 + i, 27.4 + i}, t);
            honkLines(painter, theme, x, 45, 54, 928, 1.6, honk);
            bool arm = (i == 1 && t >= 19 && t < 24) || (pickup && t >= 25 && t < 29);
            if (arm) {
                double ax = x + (pickup ? 20 : 7);
                driverArm(painter, theme,
                          {{ax, 935}, {ax + 10, 930}, {ax + 12, 918 + 2 * std::sin(9 * t)}}, 1.4,
                          true);
            }
        }
    }
    if (t > 10 && t < 39) {
        // h takes the photographer out to his place between 10 and 14, and l brings him back
        // between 36 and 39. Position is built from h - l, so he ends where he appeared.
        double h = std::clamp((t - 10) * 0.25, 0.0, 1.0);
        double l = std::clamp((t - 36) / 3, 0.0, 1.0);
        double x = B + 30 * (h - l), y = 972 + 34 * (h - l);
        FigureKind kind = FigureKind::still(Still::photograph);
        if (t < 14)
            kind = FigureKind::walk(40 * h / SCALE);
        if (t > 36)
            kind = FigureKind::walk(40 * l / SCALE);
        painter.save();
        // Fades him in over the first 0.4 seconds and out over the last 0.4, as he appears and
        // vanishes beside the car.
        painter.setOpacity(painter.opacity() * std::min((t - 10) / 0.4, 1.0) *
                           std::min((39 - t) / 0.4, 1.0));
        figure(painter, theme, kind, x, y, t > 36 ? -1 : 1);
        painter.restore();
    }
    quickFlash(painter, theme, {892 + s, 979}, {19.4, 28.4, 34.1}, t);
    painter.restore();
}

namespace {

constexpr double BOWL_START[3] = {0, 10.5, 17.4};
constexpr double BOWL_STOP[3] = {870, 760, 676};
constexpr double BOWL_FINAL[3] = {870, 790, 696};

}  // namespace

double bowlingCarX(int k, double t) {
    double a = skitClamp01((t - BOWL_START[k]) * 2.25 / 6);
    double c = k == 0 ? 0 : skitClamp01((t - (k == 1 ? 15.6 : 25.4)) / 1.6);
    return (BOWL_STOP[k] + 160) * (1 - (1 - a) * (1 - a)) - 160 +
           (BOWL_FINAL[k] - BOWL_STOP[k]) * skitSmoothstep(c);
}

// The nod begins 0.28 seconds before the car halts and lasts 0.63. Capping s at 1 leaves the angle
// at practically zero afterwards.
double brakeNod(int k, double t) {
    double A = BOWL_START[k] + 6 / 2.25;
    double s = (t - (A - 0.28)) / 0.63;
    if (s < 0)
        return 0;
    return (k == 0 ? 1.2 : 2.4) * std::sin(M_PI * std::min(s, 1.0));
}

double bowlingPickupX(double t) {
    if (t < 29) {
        double q = skitClamp01((t - 22.4) * 2.25 / 5.4);
        return 748 * (1 - (1 - q) * (1 - q)) - 170;
    }
    if (t < 30.8833)
        return 578 - 31.2286 * skitSmoothstep((t - 29) * 2.25 / 1.5);
    if (t < 31.25) {
        double b = (t - 30.8833) / 0.36667;
        return 546.7714 + 73.3333 * b * b;
    }
    return 620.1047 + 400 * (t - 31.25);
}

void pickupBowling(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    painter.save();
    for (int k = 0; k < 3; ++k) {
        double A = BOWL_START[k] + 6 / 2.25;
        // H is the moment of the hit, from the pickup's steady 400 units a second after 31.25. It
        // gives 31.25 for the rear car, 31.485 for the middle one and 31.685 for the front one,
        // and the distance between the origins is the same in all three hits.
        double H = (BOWL_FINAL[k] - 696) / 400 + 31.25;
        double x = bowlingCarX(k, t);
        if (t < H) {
            SkitCast::drawCar(painter, theme, patriotic, false, false, x, 960, x + 160, t,
                              t < A ? 0.4 : 0.03, brakeNod(k, t));
            if (k >= 1 && t > A && t < 29) {
                double honk = k == 1 ? pulse({13.5, 15.2, 21.8}, t) : pulse({20.5, 25.1, 27.4}, t);
                honkLines(painter, theme, x, 41, 50, 927, 1.4, honk);
            }
        } else {
            double u = t - H;
            painter.save();
            // The origin moves 24 units up and the car is drawn 24 units down, so it spins about a
            // point in its body and still starts at y = 960. The front car is 555 units further
            // right after one second, at y = 774, turned by 130 degrees.
            painter.translate(BOWL_FINAL[k] + 555 * u, 936 - (210 + 60 * k) * u + 48 * u * u);
            painter.rotate(-(130 + 45 * k) * u);
            SkitCast::drawCar(painter, theme, patriotic, false, false, 0, 24, 0, u, 0, 0);
            painter.restore();
        }
    }
    double px = bowlingPickupX(t);
    double exhaust = 2.4;
    if (t < 24.8) {
        exhaust = 0.8;
    } else if (t < 29) {
        double w = std::sin(3 * (t - 24.8));
        exhaust = 0.4 + 1.6 * w * w;
    }
    SkitCast::drawCar(painter, theme, patriotic, true, false, px, 960, px + 170, t, exhaust, 0);
    if (t >= 24.8 && t < 29.8) {
        SkitCast::strokeLine(painter,
                             {{px + 10, 931}, {px + 20, 926}, {px + 19, 916 + 2 * std::sin(7 * t)}},
                             theme, 1.3);
        // Within this stretch the test holds for 0.45 seconds twice, from about 25.2 and from
        // about 28.
        if (std::fmod(t, 2.8) < 0.45) {
            for (int j = -1; j <= 1; ++j) {
                SkitCast::strokeLine(painter, {{px + 53, 931.0 + 4 * j}, {px + 61, 931.0 + 7 * j}},
                                     theme, 1);
            }
        }
    }
    if (t >= 3.3 && t < 38) {
        StageBlocking walk{
            {{3.3, {870, 972}}, {6.8, {902, 1006}}, {34, {902, 1006}}, {36, {880, 1006}}}};
        auto at = walk.sample(t);
        FigureKind kind =
            t < 31 ? FigureKind::still(Still::photograph) : FigureKind::still(Still::handOnHead);
        double facing = t < 31 ? 1 : -1;
        if (at.moving) {
            kind = FigureKind::walk(at.travelled / SCALE);
            facing = at.facing;
        }
        figure(painter, theme, kind, at.point.x(), at.point.y(), facing);
        quickFlash(painter, theme, {913, 980}, {7.6, 12.9, 20.4, 27.8}, t);
    } else if (t >= 38) {
        // From 38 the runner is built from the rig itself. Limbs 1 and 3 go under the body line
        // and limbs 0 and 2 over it, so the order of these calls decides what looks near. The same
        // 110 * e moves the figure and, divided by SCALE, drives its stride, so the feet keep pace
        // with the ground.
        double d = t - 38;
        double e = runOff(d);
        auto frame = FigureAnatomy::runningRig(110 * e / SCALE);
        painter.save();
        painter.translate(880 + 110 * e, 1006);
        painter.scale(SCALE, SCALE);
        auto limb = [&](const FigureAnatomy::Limb& l) {
            SkitCast::strokeLine(painter, {l.root, l.joint, l.tip}, theme, 4);
        };
        limb(frame.limbs[1]);
        limb(frame.limbs[3]);
        SkitCast::strokeLine(painter, {frame.neck, frame.hip}, theme, 4);
        limb(frame.limbs[0]);
        limb(frame.limbs[2]);
        QPainterPath head;
        head.addEllipse(frame.head, 9, 9);
        SkitCast::fill(painter, head, SkitCast::darkFill(theme));
        SkitCast::strokeOutline(painter, head, theme, 4);
        painter.restore();
    }
    painter.restore();
}

// --- Bear takes the wheel ---

namespace {

constexpr double WHEEL_STOP[4] = {870, 750, 630, 510};

// Where a vehicle is in one frame. A facing of -1 mirrors it, and roll is the distance driven,
// which keeps growing when the vehicle comes back the other way.
struct VehiclePlacement {
    double x = 0, y = 960, facing = 1, roll = 0;
    bool exhaust = false;
};

VehiclePlacement wheelArrival(int v, double t) {
    double p = skitClamp01((t - 2.4 * v) * 2.25 / 6);
    VehiclePlacement placement;
    placement.x = (WHEEL_STOP[v] + 180) * skitSmoothstep(p) - 180;
    placement.roll = placement.x + 180;
    placement.exhaust = t >= 2.4 * v && t < 2.4 * v + 2.667;
    return placement;
}

// The pull-out into the lower lane takes 0.433 seconds, while the drive to 1800 takes 3.333. The
// roll ends at 1980, the value wheelLaps starts with.
VehiclePlacement wheelGetaway(int v, double t, double from) {
    double p = skitSmoothstep((t - from) * 2.25 / 7.5);
    VehiclePlacement placement;
    double S = WHEEL_STOP[v];
    placement.x = S + (1800 - S) * p;
    placement.y = 960 + 55 * skitSmoothstep((t - from) * 2.25 / 0.975);
    placement.roll = placement.x + 180;
    placement.exhaust = p > 0 && p < 1;
    return placement;
}

// Three passes across the stage, leftwards at 34, rightwards at 40 and leftwards at 46, each
// lasting 2.667 seconds. In between, f stays at 1 and the vehicle waits beyond the edge. The
// chaser runs the same laps 0.65 seconds later. Roll adds 2064 for a completed pass, so the wheels
// do not jump between passes.
VehiclePlacement wheelLaps(bool chaser, double t) {
    double tt = chaser ? t - 0.65 : t;
    VehiclePlacement placement;
    placement.y = 1015;
    auto f = [&](double start) { return skitClamp01((tt - start) / (8.0 / 3.0)); };
    if (tt < 34) {
        placement.x = 1800;
        placement.roll = 1980;
    } else if (tt < 40) {
        double p = f(34);
        placement.x = 1800 - 2064 * p;
        placement.facing = -1;
        placement.roll = 1980 + 2064 * p;
        placement.exhaust = p < 1;
    } else if (tt < 46) {
        double p = f(40);
        placement.x = -264 + 2064 * p;
        placement.roll = 1980 + 2064 * (p + 1);
        placement.exhaust = p < 1;
    } else {
        double p = f(46);
        placement.x = 1800 - 2064 * p;
        placement.facing = -1;
        placement.roll = 1980 + 2064 * (p + 2);
        placement.exhaust = p < 1;
    }
    return placement;
}

// Vehicle 0 is the one the bear drives off and vehicle 3 the pickup that follows it. Their
// changeover times lie after the getaway has finished, at 23.33 and 31.33, so wheelLaps takes over
// off stage. Vehicles 1 and 2 stay parked until the end.
VehiclePlacement wheelCar(int v, double t) {
    if (v == 0) {
        if (t < 20)
            return wheelArrival(0, t);
        if (t < 25)
            return wheelGetaway(0, t, 20);
        return wheelLaps(false, t);
    }
    if (v == 3) {
        if (t < 28)
            return wheelArrival(3, t);
        if (t < 33)
            return wheelGetaway(3, t, 28);
        return wheelLaps(true, t);
    }
    double D = v == 1 ? 52 : 52.35;
    if (t < D)
        return wheelArrival(v, t);
    VehiclePlacement placement;
    double p = skitSmoothstep((t - D) * 2.25 / 3.975);
    placement.x = WHEEL_STOP[v] + 1250 * p;
    placement.roll = placement.x + 180;
    placement.exhaust = p < 1;
    return placement;
}

struct Person {
    QPointF point;
    FigureKind kind;
    double facing = 1;
    double scale = SCALE;
    bool seated = false;
};

// Works out where a driver is from t alone, so it can be asked for any moment in any order. The
// branches run in time order and rely on the earlier ones having returned. Drivers sit, climb out
// 4.2 seconds after their vehicle's start, stand beside it and, except for driver 0, get back in.
Person wheelPerson(int v, double t) {
    const bool truck = v == 3;
    const QPointF seat = truck ? QPointF(18.9, -15.3) : QPointF(6.75, -10.35);
    const double seatScale = truck ? 0.18 : 0.16;
    const double S = WHEEL_STOP[v];
    const QPointF standing(S + (truck ? 60 : 54), 970);
    const double R = 2.4 * v + 4.2;
    const VehiclePlacement car = wheelCar(v, t);
    auto seated = [&] {
        return Person{{car.x + seat.x() * car.facing, car.y + seat.y()},
                      FigureKind::still(Still::stand),
                      car.facing,
                      seatScale,
                      true};
    };
    auto moving = [&](QPointF from, QPointF to, double p, double fromScale, double toScale,
                      double facing) {
        // The figure grows or shrinks between seat size and standing size as it moves. Dividing
        // the distance by the current scale converts it to the figure's own units for the walk.
        double scale = fromScale + (toScale - fromScale) * p;
        double distance = std::hypot(to.x() - from.x(), to.y() - from.y());
        return Person{from + (to - from) * p, FigureKind::walk(p * distance / scale), facing,
                      scale};
    };
    const QPointF seatAtStop(S + seat.x(), 960 + seat.y());
    if (t < R)
        return seated();
    if (t < R + 2) {
        return moving(seatAtStop, standing, skitSmoothstep((t - R) / 2), seatScale, SCALE, 1);
    }
    if (v == 0) {
        // This is driver 0's standing place, 870 + 54, so the step out of the car ends here
        // without a jump.
        const QPointF spot(924, 970);
        if (t < 22)
            return {spot, FigureKind::still(Still::photograph), -1};
        if (t < 23.5)
            return {spot, FigureKind::still(Still::handOnHead), 1};
        if (t < 27) {
            StageBlocking run{{{23.5, spot}, {24, {924, 1006}}, {27, {449, 1006}}}};
            auto at = run.sample(t);
            FigureKind kind = t < 24 ? FigureKind::walk(at.travelled / SCALE)
                                     : FigureKind::run(at.travelled / SCALE);
            return {at.point, kind, -1};
        }
        if (t < 28) {
            double p = skitSmoothstep(skitClamp01(t - 27));
            // The leap ends at (486.6, 940.2), which is the waiting pickup's (510, 960) less 23.4
            // and 19.8. The lines below use the same offsets, so he stays on board when it pulls
            // away at 28.
            QPointF from(449, 1006), to(486.6, 940.2);
            QPointF at = from + (to - from) * p - QPointF(0, 60 * p * (1 - p));
            return {at, FigureKind::still(Still::sit), 1};
        }
        VehiclePlacement pickup = wheelCar(3, t);
        return {{pickup.x - 23.4 * pickup.facing, pickup.y - 19.8},
                FigureKind::wave(0.45 * t),
                pickup.facing};
    }
    // The times are tied to the departures in wheelCar: drivers 1 and 2 sit 0.2 seconds before
    // their cars leave at 52 and 52.35, and driver 3 sits at 28, just as the pickup goes.
    double inStart = v == 1 ? 50.7 : v == 2 ? 51.05 : 26;
    double inEnd = v == 1 ? 51.8 : v == 2 ? 52.15 : 28;
    if (t >= inEnd)
        return seated();
    if (t >= inStart) {
        return moving(standing, seatAtStop, skitSmoothstep((t - inStart) / (inEnd - inStart)),
                      SCALE, seatScale, -1);
    }
    // Driver 1 photographs the stolen car on its rightward pass. At 41.3798, the flash time in
    // personFlash, the car is at about 804, which is his own x of 750 + 54.
    if (v == 1 && t >= 40.7298 && t < 41.9298) {
        return {standing, FigureKind::still(Still::photograph), -1};
    }
    if (t < 22)
        return {standing, FigureKind::still(Still::photograph), -1};
    double facing = wheelCar(0, t).x < standing.x() ? -1 : 1;
    return {standing, FigureKind::still(Still::handOnHead), facing};
}

void drawPerson(QPainter& painter, TheatreTheme theme, const Person& person) {
    figure(painter, theme, person.kind, person.point.x(), person.point.y(), person.facing,
           person.scale);
}

void personFlash(QPainter& painter, TheatreTheme theme, int v, const Person& person, double t) {
    if (person.kind.motion != FigureKind::Motion::still || person.kind.pose != Still::photograph) {
        return;
    }
    // The camera of the photographing pose is 33 units ahead and 79 up in the figure's own units,
    // about 11 and 27 on the canvas at full size.
    QPointF at(person.point.x() + person.facing * person.scale * 33,
               person.point.y() - person.scale * 79);
    if (t < 22) {
        quickFlash(painter, theme, at, {15.4 + 0.19 * v, 19.05 + 0.17 * v, 21.1}, t);
    } else if (v == 1) {
        quickFlash(painter, theme, at, {41.3798}, t);
    }
}

QPointF wheelBearPoint(double t) {
    if (t < 18) {
        StageBlocking walk{{{9, {1605, 1004}}, {18, {930, 1004}}}};
        return walk.sample(t).point;
    }
    if (t < 20) {
        // The climb ends at (852, 956), which is the parked car's (870, 960) less 18 and 4, so the
        // formula below takes over at 20 without a jump. The arc adds 18 units of height halfway.
        double a = skitSmoothstep(skitClamp01((t - 18) * 0.5));
        return {930 + a * (852 - 930), 1004 + a * (956 - 1004) - 72 * a * (1 - a)};
    }
    VehiclePlacement car = wheelCar(0, t);
    return {car.x - 18 * car.facing, car.y - 4};
}

double wheelBearFacing(double t) {
    if (t < 18)
        return -1;
    if (t < 18.65)
        return -std::cos(M_PI * skitSmoothstep((t - 18) / 0.65));
    if (t < 20)
        return 1;
    return wheelCar(0, t).facing;
}

void drawBearAtTheWheel(QPainter& painter, TheatreTheme theme, double t) {
    if (t < 18.8)
        return;
    painter.save();
    // The head fades in from 18.8 to 19.3, and the whole bear in bearTakesTheWheel fades out from
    // 19.3 to 20. Both use the same point, facing and tilt, so the one seems to turn into the
    // other.
    painter.setOpacity(painter.opacity() * skitClamp01((t - 18.8) * 2));
    QPointF at = wheelBearPoint(t);
    double facing = wheelBearFacing(t);
    painter.translate(at);
    if (t < 20)
        painter.rotate(12 * std::sin(M_PI * std::min((t - 18) * 0.5, 1.0)));
    painter.scale(0.38 * facing, 0.38);
    QColor fur = SkitCast::bearFur(theme);
    QPainterPath ear;
    ear.addEllipse(QRectF(38, -101, 13, 17));
    SkitCast::fill(painter, ear, fur);
    SkitCast::strokeOutline(painter, ear, theme, 2.6);
    QPainterPath head = SkitCast::bearHead();
    head.closeSubpath();
    SkitCast::fill(painter, head, fur);
    // The closed copy is used for the fill only. The outline follows the path as supplied, so the
    // closing edge gets no stroke.
    SkitCast::strokeOutline(painter, SkitCast::bearHead(), theme, 3.1);
    SkitCast::fill(painter, SkitCast::bearMuzzle(), SkitCast::lightFill(theme));
    QPainterPath nose;
    nose.addEllipse(QRectF(88, -64, 7, 5));
    SkitCast::fill(painter, nose, SkitCast::darkFill(theme));
    QPainterPath eye;
    eye.addEllipse(QRectF(66, -81, 4.2, 4.2));
    SkitCast::fill(painter, eye, SkitCast::lightFill(theme));
    painter.restore();
    if (t >= 20) {
        VehiclePlacement car = wheelCar(0, t);
        painter.save();
        painter.setOpacity(painter.opacity() * skitClamp01((t - 18.8) * 2));
        painter.translate(car.x, car.y);
        painter.scale(car.facing, 1);
        QPainterPath wheel;
        wheel.addEllipse(QPointF(13, -20), 3.5, 3.5);
        SkitCast::fill(painter, wheel, SkitCast::darkFill(theme));
        SkitCast::strokeOutline(painter, wheel, theme, 1.1);
        SkitCast::strokeLine(painter, {{3, -21}, {10, -19}}, theme, 2.5);
        painter.restore();
    }
}

}  // namespace

void bearTakesTheWheel(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    // Written as a negated range so that a time that is not a number also draws nothing.
    if (!(t >= 0 && t < 55))
        return;
    painter.save();
    Person people[4];
    // All four are computed once, since the same result is needed twice: for drawing people behind
    // the vehicles and for drawing drivers inside the windows.
    for (int v = 0; v < 4; ++v)
        people[v] = wheelPerson(v, t);
    for (int v = 0; v < 4; ++v) {
        drawPerson(painter, theme, people[v]);
        personFlash(painter, theme, v, people[v], t);
    }
    if (t >= 9 && t < 20) {
        painter.save();
        painter.setOpacity(painter.opacity() * (1 - skitClamp01((t - 19.3) / 0.7)));
        StageBlocking walk{{{9, {1605, 1004}}, {18, {930, 1004}}}};
        QPointF at = wheelBearPoint(t);
        double rotation = t >= 18 ? 12 * std::sin(M_PI * std::min((t - 18) * 0.5, 1.0)) : 0;
        SkitCast::drawBear(painter, theme, false, at.x(), at.y(),
                           walk.sample(std::min(t, 18.0)).travelled, 0, rotation,
                           wheelBearFacing(t));
        painter.restore();
    }
    // Vehicles 0 and 3 come last, so they pass in front of the two parked cars.
    for (int v : {1, 2, 0, 3}) {
        VehiclePlacement car = wheelCar(v, t);
        bool truck = v == 3;
        painter.save();
        painter.translate(car.x, car.y);
        painter.scale(car.facing, 1);
        double exhaust = car.exhaust ? (truck ? 1.6 : 0.6) : 0.025;
        SkitCast::drawCar(painter, theme, patriotic, truck, false, 0, 0, car.roll, t, exhaust, 0);
        painter.restore();
        bool showDriver = people[v].seated && (v != 0 || t < 18);
        if (showDriver) {
            painter.save();
            QTransform windows;
            windows.translate(car.x, car.y);
            windows.scale(0.45 * car.facing, 0.45);
            // The window outline is mapped to the vehicle's place and facing and used as a clip,
            // so only the part of the driver behind the glass shows on top of the body. The
            // restore that follows removes the clip before the next vehicle is drawn.
            QPainterPath clip =
                windows.map(truck ? SkitCast::pickupWindows() : SkitCast::carWindows());
            painter.setClipPath(clip, Qt::IntersectClip);
            drawPerson(painter, theme, people[v]);
            painter.restore();
        }
    }
    drawBearAtTheWheel(painter, theme, t);
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
