// The motorhome that does not slow down: the campsite and the scenic drive.

#include <QPainter>

#include <cmath>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell::SkitScenes {

namespace {

using Still = FigureKind::Still;
// Canvas units per figure unit; canvas distances are divided by it before they drive a gait.
constexpr double SCALE = 0.34;

// Finds the moment the motorhome's front, 118 to the right of its x, reaches a canvas x during its
// arrival. Bisection works because x never falls in that window, and it needs a target between
// -202 and 973. The 45 halvings shrink 6.2 s to far below a microsecond. campsiteTimes calls this
// while being initialised, so campsiteMotorhomeX must not read campsiteTimes itself.
double solveFront(double target) {
    double low = 52 - 14 / 2.25, high = 52;
    for (int i = 0; i < 45; ++i) {
        double mid = (low + high) / 2;
        if (campsiteMotorhomeX(mid) + 118 < target) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return (low + high) / 2;
}

// Starts where campsiteCamper leaves the car, (620, 1000) + (10, -11), and ends where the retreat
// begins. Two marks at one point make a stop.
const StageBlocking& camperBlocking() {
    static const StageBlocking blocking{{{7, {630, 989}},
                                         {9, {669, 1012}},
                                         {13, {892, 1012}},
                                         {20, {892, 1012}},
                                         {22, {814, 1012}},
                                         {24, {814, 1012}},
                                         {26, {836, 1012}},
                                         {27, {836, 1012}},
                                         {28.5, {810, 1012}}}};
    return blocking;
}

const StageBlocking& retreatBlocking() {
    static const StageBlocking blocking{
        {{campsiteTimes().retreatStart, {810, 1012}}, {campsiteTimes().retreatEnd, {776, 1018}}}};
    return blocking;
}

const StageBlocking& hostBlocking() {
    static const StageBlocking blocking{{{55, {925, 998}},
                                         {57, {952, 1012}},
                                         {61, {988, 1012}},
                                         {63, {988, 1012}},
                                         {64, {990, 1012}},
                                         {78, {990, 1012}},
                                         {80, {990, 1012}},
                                         {84.5, {952, 1012}},
                                         {87, {925, 998}}}};
    return blocking;
}

void figure(QPainter& p, TheatreTheme theme, FigureKind kind, QPointF at, double facing,
            double scale = SCALE, double rotation = 0) {
    SkitCast::drawFigure(p, theme, kind, std::nullopt, at.x(), at.y(), facing, scale, rotation);
}

// Joins three tracks that meet at the switches: riding in the car, making camp, and backing away.
QPointF campsiteCamper(double t) {
    const CampsiteTimes& c = campsiteTimes();
    if (t < 7)
        return campsiteCar(t) + QPointF(10, -11);
    if (t < c.retreatStart)
        return camperBlocking().sample(t).point;
    return retreatBlocking().sample(t).point;
}

QPointF campsiteTent(double t) {
    // The tent is carried at this offset until 13. Added to (892, 1012) it gives (899.14, 997.38),
    // the start of the lowering below, so nothing jumps.
    if (t < 13)
        return campsiteCamper(t) + QPointF(7.14, -14.62);
    QPointF from(899.14, 997.38), to(900, 1014);
    return from + (to - from) * skitSmoothstep((t - 13) / 1.5);
}

bool within(double t, double a, double b) {
    return t >= a && t < b;
}

void drawCamper(QPainter& painter, TheatreTheme theme, double t) {
    const CampsiteTimes& c = campsiteTimes();
    if (!(t >= 7 && t < c.camperGone))
        return;
    if (t < 28.5) {
        auto at = camperBlocking().sample(t);
        // Grows from 0.16 to the full 0.34 between 7 and 9, while the figure steps away from the
        // car.
        double scale = 0.16 + 0.18 * skitSmoothstep((t - 7) / 2);
        if (at.moving) {
            double d = at.travelled / SCALE;
            figure(painter, theme, t < 13 ? FigureKind::walkCarrying(d) : FigureKind::walk(d),
                   at.point, at.facing, scale);
        } else {
            // Kneels to put up the tent, the chair and the fire, in that order.
            bool kneel = within(t, 13, 20) || within(t, 22, 24) || within(t, 26, 27);
            figure(painter, theme, FigureKind::still(kneel ? Still::kneel : Still::handOnHead),
                   at.point, within(t, 22, 24) ? -1 : 1, scale);
        }
    } else if (t < c.retreatStart) {
        // Sits down over 1.5 s and rises over 0.8 s, which is exactly the gap between riseStart
        // and retreatStart, so the walk starts from full height.
        double seated =
            skitSmoothstep((t - 28.5) / 1.5) * (1 - skitSmoothstep((t - c.riseStart) / 0.8));
        drawSitter(painter, theme, campsiteCamper(t), seated);
    } else if (t < c.camperStruck) {
        auto at = retreatBlocking().sample(t);
        figure(
            painter, theme,
            at.moving ? FigureKind::walk(at.travelled / SCALE) : FigureKind::still(Still::armsOut),
            at.point, -1);
    } else {
        // The fall follows the motorhome, not the clock: front 766 is upright, 776 is -45 degrees
        // and 786, reached at camperUnder, is flat. The half-second fade ends at camperGone.
        double front = campsiteMotorhomeX(t) + 118;
        painter.save();
        painter.setOpacity(painter.opacity() * (1 - skitSmoothstep((t - c.fadeStart) / 0.5)));
        figure(painter, theme, FigureKind::still(Still::stand), {776, 1018}, 1, SCALE,
               -90 * std::min((front - 766) / 20, 1.0));
        painter.restore();
    }
}

void drawCampsiteHost(QPainter& painter, TheatreTheme theme, double t) {
    if (!(t >= 55 && t < 87))
        return;
    auto at = hostBlocking().sample(t);
    // His own folding chair first.
    QPointF chair;
    double opening = 0;
    // Carried until 61, lowered for a second, then unfolded until 63. From 75 on the same runs
    // backwards: folded from 77, lifted from 78 and held on the other side, because the host then
    // leaves to the left.
    if (t < 61) {
        chair = at.point + QPointF(7.14, -14.62);
    } else if (t < 75) {
        QPointF from(995.14, 997.38), to(995, 1012);
        chair = from + (to - from) * skitSmoothstep(t - 61);
        opening = skitSmoothstep(t - 62);
    } else {
        QPointF from(995, 1012), to = at.point - QPointF(7.14, 14.62);
        chair = from + (to - from) * skitSmoothstep(t - 78);
        opening = 1 - skitSmoothstep(t - 77);
    }
    painter.save();
    painter.translate(chair);
    drawFoldingChair(painter, theme, opening);
    painter.restore();

    painter.save();
    if (t < 64) {
        // Fades in as the host appears; the last branch fades him out again in the quarter second
        // before 87.
        painter.setOpacity(painter.opacity() * skitClamp01((t - 55) / 0.4));
        FigureKind kind = FigureKind::still(Still::kneel);
        if (at.moving) {
            double d = at.travelled / SCALE;
            kind = t < 61 ? FigureKind::walkCarrying(d) : FigureKind::walk(d);
        }
        figure(painter, theme, kind, at.point, 1);
    } else if (t < 76.5) {
        // Sits down from 64 to 65.5 and gets up from 75 to 76.5, when the kneeling pose takes
        // over.
        double seated =
            t < 75 ? skitSmoothstep((t - 64) / 1.5) : 1 - skitSmoothstep((t - 75) / 1.5);
        painter.translate(at.point);
        painter.scale(-1, 1);
        drawSitter(painter, theme, {0, 0}, seated);
    } else {
        painter.setOpacity(painter.opacity() * (1 - skitClamp01(4 * (t - 86.75))));
        FigureKind kind = FigureKind::still(t < 79 ? Still::kneel : Still::reachForward);
        if (at.moving)
            kind = FigureKind::walkCarrying(at.travelled / SCALE);
        figure(painter, theme, kind, at.point, t < 79 ? 1 : -1);
    }
    painter.restore();
}

}  // namespace

// The collision times, solved once from the motorhome's motion so that they follow any change to
// it. The car is hit at about 49.6, the camper at 50.3, and the fall ends at 50.4. The rise and
// retreat are counted back from the camper's hit, the fade forward from the end of the fall.
const CampsiteTimes& campsiteTimes() {
    static const CampsiteTimes times = [] {
        CampsiteTimes c{};
        c.carStruck = solveFront(584.9);
        c.camperStruck = solveFront(766);
        c.camperUnder = solveFront(786);
        c.riseStart = c.camperStruck - 2.7;
        c.retreatStart = c.camperStruck - 1.9;
        c.retreatEnd = c.camperStruck - 0.85;
        c.fadeStart = c.camperUnder + 0.85;
        c.camperGone = c.camperUnder + 1.35;
        return c;
    }();
    return times;
}

double campsiteMotorhomeX(double t) {
    // Each move is squeezed into 1/2.25 of its length. The 14 s arrival starts at 52 - 6.22 =
    // 45.78 and ends at 52, going from -320 to 855; the 9 s departure runs from 89 to 93 and ends
    // at 1955, beyond the canvas.
    double p1 = skitClamp01(1 + 2.25 * (t - 52) / 14);
    double p2 = skitClamp01(2.25 * (t - 89) / 9);
    return 1175 * skitSmoothstep(p1) - 320 + 1100 * skitSmoothstep(p2);
}

QPointF campsiteCar(double t) {
    double struck = campsiteTimes().carStruck;
    if (t < struck)
        return {720 * skitSmoothstep(2.25 * t / 7) - 100, 1000};
    double u = t - struck;
    // Thrown from where it stood at (620, 1000): 820 per second to the right, climbing at 240 per
    // second at first and 120 less with each second.
    return {620 + 820 * u, 1000 - 240 * u + 60 * u * u};
}

void drawFoldingChair(QPainter& painter, TheatreTheme theme, double m) {
    double o = 9 * m + 2;
    SkitCast::strokeLine(painter, {{-o, 0}, {o, -13}, {1 - o, -14}, {o, 0}}, theme, 1.2);
    SkitCast::strokeLine(painter, {{1 - o, -14}, {-1 - o, -26}, {7 * m + 4, -25}, {o, -13}}, theme,
                         1.2);
    SkitCast::strokeLine(painter, {{-1 - o, -22}, {7 * m + 3, -21}}, theme, 2);
}

void drawTent(QPainter& painter, TheatreTheme theme, QPointF at, double pitch, double collapse) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(at);
    // Half-width and height run from 8 and 4 as a bundle to 38 and 43 when pitched. A full
    // collapse leaves 6% of the height, about 2.6.
    double o = 30 * pitch + 8;
    double h = (1 - 0.94 * collapse) * (39 * pitch + 4);
    QPainterPath tent(QPointF(-o, 0));
    tent.lineTo(0, -h);
    tent.lineTo(o, 0);
    tent.closeSubpath();
    bool colour = theme == TheatreTheme::color;
    SkitCast::fill(painter, tent, colour ? SkitCast::burntOrange() : theatre::slate());
    SkitCast::strokeOutline(painter, tent, theme, 1.3);
    // At 0.2 the half-width is 14, just enough for the flap's foot, which reaches from -13 to 10.
    if (pitch > 0.2) {
        QPainterPath flap(QPointF(-3, -0.75 * h));
        flap.lineTo(-13, 0);
        flap.lineTo(10, 0);
        flap.closeSubpath();
        SkitCast::fill(painter, flap, colour ? theatre::plainSand() : theatre::slate());
        SkitCast::strokeOutline(painter, flap, theme, 0.9);
        SkitCast::strokeLine(painter, {{-5 - o, 0}, {8 - o, -0.3 * h}}, theme, 0.8);
        SkitCast::strokeLine(painter, {{o - 8, -0.3 * h}, {o + 5, 0}}, theme, 0.8);
    }
    painter.restore();
}

void drawCampfire(QPainter& painter, TheatreTheme theme, QPointF at, double t, double flame,
                  double smoke) {
    const double x = at.x(), y = at.y();
    SkitCast::strokeLine(painter, {{x - 6, y}, {x + 5, y - 2}}, theme, 2);
    SkitCast::strokeLine(painter, {{x - 4, y - 2}, {x + 6, y}}, theme, 2);
    if (flame > 0) {
        double f = flame * (7 + 1.2 * std::sin(7 * t));
        QPainterPath fire(QPointF(x - 4, y - 2));
        fire.lineTo(x - 1, y - f);
        fire.lineTo(x + 1, y - 5);
        fire.lineTo(x + 3, y - 0.8 * f);
        fire.lineTo(x + 4, y - 2);
        fire.closeSubpath();
        SkitCast::fill(painter, fire,
                       theme == TheatreTheme::color ? SkitCast::burntOrange() : theatre::chalk());
        SkitCast::strokeOutline(painter, fire, theme, 0.8);
    }
    if (smoke > 0) {
        // Two wisps half a cycle apart. Each rises 14 in about 2.9 s and has faded out by the time
        // it starts again at the bottom.
        for (double offset : {0.0, 0.5}) {
            double p = std::fmod(0.35 * t + offset, 1.0);
            if (p < 0)
                p += 1;
            QPainterPath curl(QPointF(x, y - 14 * p));
            curl.quadTo(x - 2, y - 14 * p - 3, x + 3, y - 14 * p - 4);
            SkitCast::strokePuff(painter, curl, theme, 0.9, smoke * (1 - p) * 0.5);
        }
    }
}

void drawSitter(QPainter& painter, TheatreTheme theme, QPointF at, double seated) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(at);
    painter.scale(SCALE, SCALE);
    const double s = skitClamp01(seated);
    // All joints slide linearly between standing (0) and seated (1): the hip goes from (0, -40) to
    // (-5, -31), while the feet stay on y = 0 and move forward.
    QPointF hip(-5 * s, 9 * s - 40), shoulder(-6 * s, 13 * s - 71), neck(-6 * s, 13 * s - 79);
    SkitCast::strokeLine(painter, {hip, {14.5 * s + 3.5, -20 - 8 * s}, {30 * s - 9, 0}}, theme, 4);
    SkitCast::strokeLine(painter, {shoulder, {17 * s - 8, 13 * s - 58}, {27 * s - 7, s - 44}},
                         theme, 4);
    SkitCast::strokeLine(painter, {hip, {12.5 * s + 12.5, -20 - 7 * s}, {20 * s + 9, 0}}, theme, 4);
    SkitCast::strokeLine(painter, {neck, hip}, theme, 4);
    SkitCast::strokeLine(painter, {shoulder, {5 * s + 9, 15 * s - 62}, {12 * s + 12, s - 44}},
                         theme, 4);
    QPainterPath head;
    head.addEllipse(QPointF(-6 * s, 13 * s - 90), 9, 9);
    SkitCast::fill(painter, head, SkitCast::darkFill(theme));
    SkitCast::strokeOutline(painter, head, theme, 4);
    painter.restore();
}

void campsite(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    if (!(t >= 0 && t < 98))
        return;
    const CampsiteTimes& c = campsiteTimes();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double rvX = campsiteMotorhomeX(t);
    const double front = rvX + 118;
    // Drawing order is depth here: tent, chair and fire lie behind the motorhome, while the thrown
    // car, the dust and the host come in front.
    if (t >= 7) {
        // The pitched tent spans 862 to 938, so it flattens just as the front passes over that
        // stretch. The chair (12 either side of 805) and the fire (9 either side of 844) below use
        // the same scheme.
        drawTent(painter, theme, campsiteTent(t), skitSmoothstep((t - 15.4) / 4.6),
                 skitClamp01((front - 862) / 76));
    }
    if (t >= 22) {
        double l = skitClamp01((front - 793) / 24);
        painter.save();
        painter.translate(805, 1012);
        painter.scale(1 + 0.18 * l, 1 - 0.9 * l);
        drawFoldingChair(painter, theme, skitSmoothstep((t - 22) / 2.5));
        painter.restore();
    }
    if (t >= 24) {
        double h = skitClamp01((front - 835) / 18);
        drawCampfire(painter, theme, {844, 1012}, t, skitSmoothstep(t - 26) * (1 - h), h);
    }
    // From camperUnder on the camper is drawn after the motorhome instead, further down, so the
    // two tests must not overlap.
    if (t < c.camperUnder)
        drawCamper(painter, theme, t);
    if (t < c.carStruck) {
        QPointF car = campsiteCar(t);
        SkitCast::drawCar(painter, theme, patriotic, false, false, car.x(), car.y(), car.x() + 100,
                          t, t < 3.111 ? 0.4 : 0, 0);
    }
    // Both are stowed by 88, before the departure at 89, and the step is fully out at 55, when the
    // host appears.
    double awning = skitSmoothstep((t - 52.5) / 3) * (1 - skitSmoothstep((t - 85) / 3));
    double step = skitSmoothstep((t - 53.5) / 1.5) * (1 - skitSmoothstep(t - 87));
    bool driving = (t > 52 - 14 / 2.25 && t < 52) || t >= 89;
    SkitCast::drawRV(painter, theme, patriotic, rvX, 1014, rvX + 320, t, 1, awning, step,
                     driving ? 0.35 : 0);
    if (t >= c.camperUnder && t < c.camperGone) {
        painter.save();
        // The clip confines the figure to the ground strip from y = 1006 down, so that it is not
        // painted over the motorhome above.
        painter.setClipRect(QRectF(0, 1006, 1536, 18), Qt::IntersectClip);
        drawCamper(painter, theme, t);
        painter.restore();
    }
    if (t >= c.carStruck) {
        QPointF car = campsiteCar(t);
        if (car.x() < 1636) {
            SkitCast::drawCar(painter, theme, patriotic, false, false, car.x(), car.y(),
                              car.x() + 100, t, 0, -190 * (t - c.carStruck));
        }
    }
    if (t >= c.camperStruck && t < c.camperUnder + 0.55) {
        double u = t - c.camperStruck;
        double opacity = 0.6 * std::max(1 - u / 0.8, 0.0);
        for (int i = 0; i < 4; ++i) {
            double G = 766 + u * (8 * i + 18), H = 1009 - u * (3 * i + 5);
            QPainterPath puff(QPointF(G - 3, H));
            puff.quadTo(G, H - 6, G + 4, H - 1);
            SkitCast::strokePuff(painter, puff, theme, 1.1, opacity);
        }
    }
    drawCampsiteHost(painter, theme, t);
    painter.restore();
}

void scenicDrive(QPainter& painter, TheatreTheme theme, bool patriotic, double t) {
    if (!(t >= 0 && t < 80))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (t >= 68) {
        double x = 810 * (t - 68) - 280;
        if (x < 1758) {
            SkitCast::drawRV(painter, theme, patriotic, x, 1014, x + 280, t, 1, 0, 0, 0.9);
        }
    }
    // All three tracks have come to rest before 68, which the hit times below rely on.
    static const StageBlocking bear{{{0, {-90, 1006}},
                                     {17, {470, 1006}},
                                     {24, {470, 1006}},
                                     {36, {510, 1006}},
                                     {41, {510, 1006}},
                                     {50, {480, 1006}},
                                     {80, {480, 1006}}}};
    static const StageBlocking skunk{{{0, {1660, 1006}},
                                      {24, {1040, 1006}},
                                      {31, {1040, 1006}},
                                      {45, {990, 1006}},
                                      {80, {990, 1006}}}};
    static const StageBlocking tourist{{{13, {1660, 1006}},
                                        {30, {1290, 1006}},
                                        {37, {1290, 1006}},
                                        {42, {1250, 1006}},
                                        {80, {1250, 1006}}}};
    // rear is the offset to the visitor's left edge, the side the motorhome comes from: -36.1 is
    // the bear's 95 * 0.38, facing left. rise is the upward launch speed.
    struct Visitor {
        const StageBlocking& blocking;
        double rear;
        double rise;
    };
    const Visitor visitors[] = {{bear, -36.1, 300}, {skunk, -12.42, 360}, {tourist, -6, 420}};
    for (int v = 0; v < 3; ++v) {
        const Visitor& visitor = visitors[v];
        double X = visitor.blocking.sample(68).point.x();
        // Solves 810 * (hit - 68) - 280 + 118 = X + rear, the front touching the visitor. The bear
        // at 480 gives 68 + 605.9 / 810 = 68.75.
        double hit = 68 + (X + visitor.rear + 162) / 810;
        if (t >= hit) {
            double u = t - hit;
            // After 3.4 s the visitor is some 2258 further right, off the canvas.
            if (u >= 3.4)
                continue;
            // The peak comes at rise / 150 seconds: 2 s and 300 units up for the bear.
            QPointF at(X + 664.2 * u, 1006 - visitor.rise * u + 75 * u * u);
            // The distance at the hit holds the legs in one pose during the flight.
            double frozen = visitor.blocking.sample(hit).travelled;
            if (v == 0) {
                SkitCast::drawBear(painter, theme, false, at.x(), at.y(), frozen, 0, -150 * u, -1);
            } else if (v == 1) {
                // drawSkunk takes no rotation, so the painter is moved and turned around it.
                painter.save();
                painter.translate(at);
                painter.rotate(430 * u);
                SkitCast::drawSkunk(painter, theme, 0, 0, frozen, -1, 0);
                painter.restore();
            } else {
                figure(painter, theme, FigureKind::still(Still::sprawl), at, -1, SCALE, 245 * u);
            }
            continue;
        }
        auto at = visitor.blocking.sample(t);
        if (v == 0) {
            double head = 0;
            if (t >= 17 && !at.moving) {
                // Squaring keeps the drop between 0 and 0.55, with one nod about every 7 s.
                double w = std::sin(0.45 * t);
                head = 0.55 * w * w;
            }
            SkitCast::drawBear(painter, theme, false, at.point.x(), at.point.y(), at.travelled,
                               head, 0, at.facing);
        } else if (v == 1) {
            SkitCast::drawSkunk(painter, theme, at.point.x(), at.point.y(), at.travelled, -1, 0);
        } else if (t >= 13) {
            // Each flash time passed below, 34.2, 46.2 and 59.3, falls inside one of these spans.
            bool photographing = within(t, 32, 37) || within(t, 44, 50) || within(t, 56, 64);
            if (at.moving) {
                figure(painter, theme, FigureKind::walk(at.travelled / SCALE), at.point, at.facing);
            } else {
                figure(painter, theme,
                       FigureKind::still(photographing ? Still::photograph : Still::handOnHead),
                       at.point, -1);
                if (photographing) {
                    flashStar(painter, theme, at.point + QPointF(-11, -27), 9, {34.2, 46.2, 59.3},
                              0.24, 0.048, t);
                }
            }
        }
    }
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
