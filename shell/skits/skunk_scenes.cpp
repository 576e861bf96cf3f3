// The skunk encounters and the slingshot, and the flash and spray other scenes share.

#include <QPainter>

#include <cmath>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell::SkitScenes {

namespace {

using Still = FigureKind::Still;
constexpr double GROUND = 1006;
// Walked and run distances are divided by this, which turns canvas units into the figure's own
// units so that the stride fits the drawn size.
constexpr double SCALE = 0.34;

void figure(QPainter& p, TheatreTheme theme, FigureKind kind, double x, double y, double facing,
            double rotation = 0, double scale = SCALE) {
    SkitCast::drawFigure(p, theme, kind, std::nullopt, x, y, facing, scale, rotation);
}

}  // namespace

// Distance covered `a` seconds after the start. The first 0.36 s integrate a smoothstep speed,
// reaching 0.18 with speed 1 at a = 0.36, so the linear part a - 0.18 joins without a jump in
// place or speed. Zero or negative time gives 0, so callers need no start check.
double runOff(double a) {
    if (!(a > 0))
        return 0;
    if (a < 0.36) {
        double u = a / 0.36;
        return 0.36 * (u * u * u - u * u * u * u / 2);
    }
    return a - 0.18;
}

// Draws at most one star, for the first listed time whose window [f, f + duration) holds t. It
// keeps full opacity up to `hold` and then fades linearly: with 0.13 and 0.026, 0.078 s after the
// flash gives 1 - 0.052 / 0.104 = 0.5.
void flashStar(QPainter& painter, TheatreTheme theme, QPointF c, double a,
               std::initializer_list<double> times, double duration, double hold, double t) {
    for (double f : times) {
        double e = t - f;
        if (!(e >= 0 && e < duration))
            continue;
        double w = 0.23 * a;
        QPainterPath star(QPointF(c.x(), c.y() - a));
        star.lineTo(c.x() + w, c.y() - w);
        star.lineTo(c.x() + a, c.y());
        star.lineTo(c.x() + w, c.y() + w);
        star.lineTo(c.x(), c.y() + a);
        star.lineTo(c.x() - w, c.y() + w);
        star.lineTo(c.x() - a, c.y());
        star.lineTo(c.x() - w, c.y() - w);
        star.closeSubpath();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(painter.opacity() *
                           (e <= hold ? 1 : 1 - (e - hold) / (duration - hold)));
        bool colour = theme == TheatreTheme::color;
        painter.strokePath(star, QPen(colour ? theatre::plainInk() : theatre::slate(), 2));
        painter.fillPath(star, colour ? theatre::plainSand() : QColor(Qt::white));
        painter.restore();
        return;
    }
}

// Keeps no state: puff i starts 0.025 * i seconds in and lives 0.95 s, so the last one (i = 33) is
// gone at 0.825 + 0.95 = 1.775, inside the 2 s limit.
void skunkSpray(QPainter& painter, TheatreTheme theme, QPointF o, double s) {
    if (!(s >= 0 && s < 2))
        return;
    for (int i = 0; i < 34; ++i) {
        double d = s - i * 0.85 / 34;
        if (!(d >= 0 && d < 0.95))
            continue;
        double e = std::min(d / 0.52, 1.0);
        QPointF c(o.x() - 125 * e, o.y() - 15 * e + 21 * e * std::sin(2.39 * i));
        QPainterPath streak(c + QPointF(5, 1));
        streak.lineTo(c + QPointF(-2, -1));
        SkitCast::strokePuff(painter, streak, theme, 1.35,
                             (1 - d / 0.95) * std::min(d / 0.05, 1.0));
    }
}

// Each leg of the tourist starts where the one before it ended (-60, 560, 730, 755, 741).
// skunkScene and sunHatPlacement repeat some of these values, so a changed leg must be changed
// there too.
std::pair<double, double> skunkBlocking(double t) {
    double tourist;
    if (t < 14) {
        tourist = -60 + 620 * skitClamp01(t / 14);
    } else if (t < 17) {
        tourist = 560;
    } else if (t < 24) {
        tourist = 560 + 170 * skitClamp01((t - 17) / 7);
    } else if (t < 27) {
        tourist = 730;
    } else if (t < 28) {
        tourist = 730 + 25 * skitClamp01(t - 27);
    } else if (t < 30) {
        tourist = 755;
    } else if (t < 33) {
        tourist = 755 - 14 * skitSmoothstep(t - 30);
    } else {
        tourist = 741 - 100 * runOff(t - 33);
    }
    double skunkX = t < 8 ? 1640 - 790 * skitSmoothstep(t / 8) : 850 + 34 * std::max(t - 38, 0.0);
    return {tourist, skunkX};
}

namespace {

void skunkScene(QPainter& painter, TheatreTheme theme, double t, bool allWeather) {
    painter.save();
    auto [x, sx] = skunkBlocking(t);
    double distance = t < 8 ? 1640 - sx : std::max(sx - 850, 0.0);
    // Swings from -1 through 0 at 24.35 to 1 at 24.7, a turn that is over well before the spray
    // leaves to the left at 29.5.
    double facing = t < 24 ? -1 : -std::cos(M_PI * std::min((t - 24) / 0.7, 1.0));
    double tail = 0;
    if (t >= 24 && t < 33)
        tail = allWeather ? 1 : skitSmoothstep((t - 24) / 0.7);
    SkitCast::drawSkunk(painter, theme, sx, GROUND, distance, facing, tail);

    FigureKind kind = FigureKind::still(Still::handOnHead);
    double tf = 1, rotation = 0;
    if (t < 14) {
        kind = FigureKind::walk((x + 60) / SCALE);
    } else if (t >= 17 && t < 24) {
        // The all-weather walker counts from -60, so its stride carries on over the stops; the
        // other restarts at each stop. At x = 560 they pass 620 / 0.34 and 0.
        kind = FigureKind::walk((allWeather ? x + 60 : x - 560) / SCALE);
    } else if (t >= 27 && t < 28) {
        kind = FigureKind::walk((allWeather ? x + 60 : x - 730) / SCALE);
    } else if (t >= 33) {
        kind = FigureKind::run((741 - x) / SCALE);
        tf = -1;
    } else if (allWeather) {
        if (t >= 24 && t < 29.5) {
            kind = FigureKind::still(Still::photograph);
        } else if (t >= 31.2) {
            kind = FigureKind::cower(0.5);
        }
    } else {
        if (t >= 28 && t < 30)
            kind = FigureKind::still(Still::photograph);
        // Half a sine wave, so the recoil is 0 at both 30 and 31 and reaches -12 degrees halfway.
        if (t >= 30 && t < 31)
            rotation = -12 * std::sin(M_PI * (t - 30));
    }
    figure(painter, theme, kind, x, GROUND, tf, rotation);
    if (allWeather && t < 38) {
        HatPlacement hat = sunHatPlacement(t);
        drawSunHat(painter, theme, hat.point, hat.rotation);
    }
    if (!allWeather)
        flashStar(painter, theme, {x + 12, 979}, 6, {28.25}, 0.13, 0.026, t);
    skunkSpray(painter, theme, {sx - 11, 997}, t - 29.5);
    painter.restore();
}

}  // namespace

void skunk(QPainter& painter, TheatreTheme theme, double t) {
    skunkScene(painter, theme, t, false);
}

void allWeatherSkunk(QPainter& painter, TheatreTheme theme, double t) {
    skunkScene(painter, theme, t, true);
}

HatPlacement sunHatPlacement(double t) {
    double rotation = -12 * skitSmoothstep(t - 24) - 145 * std::max(t - 31.2, 0.0);
    // The hat rides on the tourist until 31.2. Its flight can start from 741 and 976 without a
    // jump because the tourist has rested at 741 since 31 and the hat has settled to 976 by 25.
    if (t < 31.2) {
        double x = skunkBlocking(std::min(t, 31.2)).first;
        return {{x, 972 + 4 * skitSmoothstep(t - 24)}, rotation};
    }
    double b = t - 31.2;
    return {{741 - 180 * b, 976 - 85 * b + 8 * b * b}, rotation};
}

void drawSunHat(QPainter& painter, TheatreTheme theme, QPointF at, double rotation) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(at);
    painter.rotate(rotation);
    QColor hat = theme == TheatreTheme::color ? QColor(0xAC, 0x95, 0x6C) : theatre::slate();
    QPainterPath crown(QPointF(-10, 0));
    for (QPointF p :
         {QPointF(-7, -8), QPointF(-3, -11), QPointF(3, -11), QPointF(8, -8), QPointF(10, 0)}) {
        crown.lineTo(p);
    }
    crown.closeSubpath();
    SkitCast::fill(painter, crown, hat);
    SkitCast::strokeOutline(painter, crown, theme, 1.3);
    SkitCast::strokeLine(painter, {{-3, -11}, {0, -6}, {3, -11}}, theme, 0.8);
    SkitCast::strokeLine(painter, {{-9, -4}, {9, -4}}, theme, 1.5);
    QPainterPath brim;
    brim.addEllipse(QRectF(-15, -1, 30, 3));
    SkitCast::fill(painter, brim, hat);
    SkitCast::strokeOutline(painter, brim, theme, 1.1);
    painter.restore();
}

namespace {

// Height of the felled head above the ground, equal to that of the bear's mouth at headDrop 2,
// where phi is 56 degrees: 0.38 * (65 - 51 sin phi - 6 cos phi). It must be recomputed when the
// numbers in bearMouth change.
constexpr double HEAD_RISE = 7.35829202396999;
// Horizontal reach from the bear's x to its mouth at the same headDrop: 0.38 * (51 * 0.5592 + 44 -
// 6 * 0.8290) = 25.667.
constexpr double GULP_REACH = 25.666952803837574;

// Where the shooter's head lies after the fall, on the side away from the target: about 115.4 for
// o = 1 and 184.6 for o = -1.
double headX(double o) {
    double theta = -80 * o * M_PI / 180;
    return 150 - 4 * o - 2.72 * o * std::cos(theta) + 30.6 * std::sin(theta);
}

QPointF bearMouth(const BearPlacement& b) {
    double phi = 28 * b.headDrop * M_PI / 180;
    return {b.x + b.facing * 0.38 * (51 * std::cos(phi) + 44 - 6 * std::sin(phi)),
            b.y + 0.38 * (51 * std::sin(phi) + 6 * std::cos(phi) - 65)};
}

}  // namespace

std::optional<BearPlacement> slingshotBear(double t, double G, double o) {
    if (!(t >= 23 && t < 44))
        return std::nullopt;
    double Hx = headX(o);
    double x0 = Hx - GULP_REACH;
    BearPlacement b;
    b.y = G;
    if (t < 32.2) {
        // 36.1 is 0.38 * (51 + 44), the mouth's reach with the head up, so the walk stops with the
        // mouth right above Hx.
        b.x = -110 + skitClamp01((t - 23) / 9.2) * (Hx - 36.1 + 110);
        b.distance = b.x + 110;
    } else if (t < 33.5) {
        double h = 2 * skitSmoothstep((t - 32.2) / 1.3);
        double phi = 28 * h * M_PI / 180;
        // Solves bearMouth for x, so the mouth stays at Hx while the head drops and the body
        // creeps forward from Hx - 36.1 to x0.
        b.x = Hx - 0.38 * (51 * std::cos(phi) + 44 - 6 * std::sin(phi));
        b.headDrop = h;
        b.distance = b.x + 110;
    } else if (t < 35.5) {
        double a = skitClamp01((t - 33.5) / 2);
        b.x = x0;
        // Chewing wobble: the slow sine is 0 at both ends, so headDrop starts and finishes at 2.
        b.headDrop = 2 + 0.14 * std::sin(M_PI * a) * std::sin(6 * M_PI * a);
        b.distance = x0 + 110;
    } else if (t < 36.2) {
        double s = skitSmoothstep((t - 35.5) / 0.7);
        b.x = x0;
        b.facing = std::cos(M_PI * s);
        b.headDrop = 2 * (1 - s);
        b.distance = x0 + 110;
    } else {
        // -110 is reached at 43.8, just before the bear ends at 44. The distance keeps growing on
        // the way back, so the gait does not run in reverse.
        b.x = x0 + skitClamp01((t - 36.2) / 7.6) * (-110 - x0);
        b.facing = -1;
        b.distance = (x0 + 110) + (x0 - b.x);
    }
    return b;
}

std::optional<FelledPlacement> felledShooter(double t, double G, double o) {
    if (!(t >= 20 && t < 35.5))
        return std::nullopt;
    double thetaDeg = -80 * o;
    double theta = thetaDeg * M_PI / 180;
    QPointF stand(150, G);
    // Places the feet so that the head, turned by theta, lands at (headX(o), G - HEAD_RISE), the
    // point the bear's mouth comes down to.
    QPointF F(150 - 4 * o, G - HEAD_RISE + 30.6 * std::cos(theta) + 2.72 * o * std::sin(theta));
    if (t < 20.85) {
        double k = skitSmoothstep((t - 20.08) / 0.77);
        return FelledPlacement{stand + (F - stand) * k, thetaDeg * k, SCALE};
    }
    if (t < 33.5)
        return FelledPlacement{F, thetaDeg, SCALE};
    // Shrinks the figure to nothing by 35.5 with its head pinned to the mouth: the head's offset
    // at size s is turned by theta and subtracted. At 33.5 the result equals F, so nothing jumps.
    double s = (1 - skitSmoothstep((t - 33.5) / 2)) * SCALE;
    auto bear = slingshotBear(t, G, o);
    QPointF mouth = bear ? bearMouth(*bear) : F;
    QPointF head(-8 * o * s, -90 * s);
    QPointF turned(head.x() * std::cos(theta) - head.y() * std::sin(theta),
                   head.x() * std::sin(theta) + head.y() * std::cos(theta));
    return FelledPlacement{mouth - turned, thetaDeg, s};
}

void drawSlingStone(QPainter& painter, TheatreTheme theme, QPointF at) {
    QPainterPath stone(at + QPointF(-4.5, -1.575));
    for (QPointF p : {QPointF(-0.9, -4.5), QPointF(3.6, -2.475), QPointF(4.5, 1.575),
                      QPointF(0.45, 4.5), QPointF(-3.6, 2.7)}) {
        stone.lineTo(at + p);
    }
    stone.closeSubpath();
    SkitCast::fill(painter, stone, theatre::sand(theme));
    SkitCast::strokeOutline(painter, stone, theme, 1.2);
}

void slingshot(QPainter& painter, TheatreTheme theme, std::optional<QPointF> target,
               bool missedShot, double t, double groundOffset) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double G = GROUND + groundOffset;
    const double o = (!target || target->x() >= 150) ? 1 : -1;
    const bool hit = target && !missedShot;

    if (hit && t >= 20) {
        // Nested rather than joined to the condition above, so once felledShooter is empty at 35.5
        // the shooter stays gone instead of reaching the run below.
        if (auto felled = felledShooter(t, G, o)) {
            figure(painter, theme, FigureKind::still(Still::handOnHead), felled->point.x(),
                   felled->point.y(), o, felled->rotation, felled->scale);
        }
    } else if (t < 6) {
        double x = t / 6 * 185 - 35;
        figure(painter, theme, FigureKind::walk((x + 35) / SCALE), x, G, 1);
    } else if (t < 10) {
        figure(painter, theme, FigureKind::still(Still::handOnHead), 150, G, o);
    } else if (t < 16) {
        figure(painter, theme, FigureKind::draw(skitSmoothstep((t - 10) / 4)), 150, G, o);
    } else if (t < 16.3) {
        figure(painter, theme, FigureKind::draw(1 - skitSmoothstep((t - 16) / 0.3)), 150, G, o);
    } else if (t < 20) {
        figure(painter, theme, FigureKind::still(Still::handOnHead), 150, G, o);
    } else if (t < 21) {
        figure(painter, theme, FigureKind::still(Still::handOnHead), 150, G, -o);
    } else {
        double run = 105 * runOff(t - 21);
        double x = 150 - run;
        if (x > -40)
            figure(painter, theme, FigureKind::run(run / SCALE), x, G, -1);
    }

    if (t >= 10 && t < 16.3) {
        painter.save();
        painter.translate(150, G);
        painter.scale(o * SCALE, SCALE);
        // Follows the same curves as the two draw poses above, so band and arm move together: full
        // at 14, held to 16, slack at 16.3.
        double pull = skitSmoothstep((t - 10) / 4) * (1 - skitSmoothstep((t - 16) / 0.3));
        SkitCast::strokeLine(painter, {{20, -86}, {20, -99}, {12, -112}}, theme, 3);
        SkitCast::strokeLine(painter, {{20, -99}, {29, -110}}, theme, 3);
        SkitCast::strokeLine(painter, {{12, -112}, {16 - 32 * pull, -84}, {29, -110}}, theme, 1.8);
        painter.restore();
    }

    if (hit) {
        const QPointF T = *target;
        if (t >= 16 && t < 18) {
            QPointF L(150 + 6.8 * o, G - 36.72);
            auto along = [&](double b) {
                return QPointF(L.x() + b * (T.x() - L.x()) - 45 * std::sin(M_PI * b),
                               L.y() + b * (T.y() - L.y()));
            };
            double b = skitClamp01((t - 16) / 2);
            double trail = skitClamp01((std::max(t - 0.028, 16.0) - 16) / 2);
            SkitCast::strokeLine(painter, {along(trail), along(b)}, theme, 1.3, 0.65);
            drawSlingStone(painter, theme, along(b));
        }
        if (t >= 18 && t < 20.08) {
            // The stone is back at 20 and stays there until 20.08, when the fall begins; the added
            // arc is 18 high at its middle.
            double a = skitClamp01((t - 18) / 2);
            QPointF E(150 + 2.625727265770299 * o, G - 35.945727265770299);
            QPointF at = T + (E - T) * a - QPointF(0, 72 * a * (1 - a));
            drawSlingStone(painter, theme, at);
        }
        // Drawn last, so the bear covers the shooter it swallows.
        if (auto bear = slingshotBear(t, G, o)) {
            SkitCast::drawBear(painter, theme, false, bear->x, bear->y, bear->distance,
                               bear->headDrop, 0, bear->facing);
        }
    }
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
