// The cars, pickups and the motorhome of the skits.

#include <QPainter>

#include <cmath>

#include "shell/skits/skit_cast.h"

namespace tarnbell::SkitCast {

namespace {

const QColor& carBlue() {
    static const QColor value = QColor::fromRgbF(0.176f, 0.322f, 0.396f);
    return value;
}

// fmod keeps the sign of x, so a negative remainder is lifted by one: -0.25 gives 0.75, and the
// phase runs the same way on both sides of zero.
double fractional(double x) {
    double f = std::fmod(x, 1.0);
    return f < 0 ? f + 1 : f;
}

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

void flagOnPole(QPainter& painter, QPointF foot, QPointF top, double size, double poleWidth,
                double time) {
    QPainterPath pole(foot);
    pole.lineTo(top);
    QPen pen(theatre::plainInk(), poleWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    painter.strokePath(pole, pen);
    painter.save();
    // The flag is drawn in its own frame with the pole's top as origin, enlarged by size and
    // mirrored left to right. The save and restore around it keep that frame from reaching
    // whatever the caller paints next.
    painter.translate(top);
    painter.scale(-size, size);
    drawWavingFlag(painter, time);
    painter.restore();
}

}  // namespace

// Draws a car or pickup from a table of measures, in a frame with (x, y) near the bottom of the
// wheels and up as negative. The wheels end at -12 + 13 = 1 for the car and at -14 + 18 = 4 for
// the pickup. Nothing is kept between calls: roll, time and exhaust alone decide how the wheels,
// flag and smoke look.
void drawCar(QPainter& painter, TheatreTheme theme, bool patriotic, bool pickup, bool passenger,
             double x, double y, double roll, double time, double exhaust, double tilt) {
    struct Body {
        const QPainterPath& body;
        const QPainterPath& windows;
        const QPainterPath& trim;
        QPointF light[2];
        double wheelX[2];
        double wheelY;
        double radius;
        double poleX, poleFoot, poleTop, flagSize;
        int puffs;
        double rate, puffX, drift, growth;
    };
    static const Body car{carBody(), carWindows(), carTrim(), {{63, -29}, {75, -29}},
                          {-40, 50}, -12,          13,        -63,
                          -30,       -97,          40,        3,
                          0.48,      -79,          70,        11};
    static const Body truck{pickupBody(), pickupWindows(),
                            pickupTrim(), {{84, -29}, {101, -29}},
                            {-66, 68},    -14,
                            18,           -84,
                            -49,          -127,
                            70,           7,
                            0.85,         -100,
                            145,          24};
    const Body& b = pickup ? truck : car;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The order matters: tilt turns the vehicle about (x, y), and x and y stay in the caller's
    // units. Only what is drawn inside shrinks, so a point at 100 lands 45 from the origin.
    painter.translate(x, y);
    painter.rotate(tilt);
    painter.scale(0.45, 0.45);

    // The passenger is painted before the body, so the body covers whatever part of the figure
    // lies behind it.
    if (passenger) {
        drawFigure(painter, theme, FigureKind::still(FigureKind::Still::stand),
                   std::nullopt, -45, -52, 1, 0.56);
    }
    // The mineral theme overrides the vehicle kind; the pickup's own colour shows only outside it.
    QColor bodyFill = theme == TheatreTheme::mineral ? theatre::slate()
                      : pickup                       ? burntOrange()
                                                     : carBlue();
    fill(painter, b.body, bodyFill);
    strokeOutline(painter, b.body, theme, 4);
    if (theme == TheatreTheme::color) {
        fill(painter, b.windows, theatre::plainSand());
        strokeLine(painter, {b.light[0], b.light[1]}, theme, 3);
    }
    strokeOutline(painter, b.trim, theme, 2.5);

    // roll is a distance in the caller's units, so it is divided by the radius as it appears after
    // scaling. The car's is 0.45 * 13 = 5.85, so rolling 5.85 turns the wheel by one radian and it
    // doesn't seem to slip. With y pointing down, a growing angle turns clockwise, which suits
    // driving to the right.
    double angle = roll / (0.45 * b.radius);
    QPointF spoke = QPointF(std::cos(angle), std::sin(angle)) * (0.65 * b.radius);
    for (double wx : b.wheelX) {
        QPointF c(wx, b.wheelY);
        QPainterPath tyre = circle(c, b.radius);
        fill(painter, tyre, darkFill(theme));
        strokeOutline(painter, tyre, theme, 4);
        if (theme == TheatreTheme::color) {
            fill(painter, circle(c, 4), theatre::plainSand());
            QPainterPath line(c - spoke);
            line.lineTo(c + spoke);
            painter.strokePath(line, QPen(theatre::plainSand(), 1.4, Qt::SolidLine, Qt::FlatCap));
        } else {
            strokeLine(painter, {c - spoke, c + spoke}, theme, 2);
        }
    }

    // The pole thickens with the flag: 40 / 35 is about 1.14 for the car, and 70 / 35 is 2 for the
    // pickup.
    if (patriotic && theme == TheatreTheme::color) {
        flagOnPole(painter, {b.poleX, b.poleFoot}, {b.poleX, b.poleTop}, b.flagSize,
                   std::max(b.flagSize / 35, 1.0), time);
    }

    if (exhaust > 0) {
        for (int i = 0; i < b.puffs; ++i) {
            // Each puff runs the same cycle, shifted by an equal share of it: with three puffs the
            // offsets are 0, 1/3 and 2/3. The cast to double matters, as integer division would
            // make every offset 0.
            double a = fractional(b.rate * time + double(i) / b.puffs);
            double q = b.growth * a + 2;
            // Stronger exhaust carries the puffs further back, without a cap. At exhaust 1 the
            // car's puffs go from -79 to -149, while the square in the next line lifts them slowly
            // at first, from -23 to -73.
            double cx = b.puffX - exhaust * b.drift * a;
            double cy = -23 - 50 * a * a;
            QPainterPath puff(QPointF(cx + q, cy));
            puff.cubicTo(cx + q, cy - 1.8 * q, cx - q, cy - 1.6 * q, cx - q, cy - 0.2 * q);
            // The strength falls to zero as the phase nears 1, so a puff has faded out before it
            // starts again at the pipe.
            strokePuff(painter, puff, theme, 2.6, std::min(exhaust, 1.0) * (1 - a));
        }
    }
    painter.restore();
}

// Draws the motorhome at full size, without the scaling drawCar applies. facing is a horizontal
// scale about x: 1 puts the cab on the right and -1 mirrors the whole vehicle, flag, awning and
// smoke included.
void drawRV(QPainter& painter, TheatreTheme theme, bool patriotic, double x, double y, double roll,
            double time, double facing, double awning, double step, double exhaust) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(x, y);
    painter.scale(facing, 1);
    const bool colour = theme == TheatreTheme::color;

    QPainterPath body(QPointF(-118, -19));
    body.lineTo(-118, -61);
    body.quadTo(-118, -66, -112, -66);
    body.lineTo(102, -66);
    body.quadTo(113, -65, 113, -58);
    body.lineTo(118, -27);
    body.lineTo(118, -17);
    body.lineTo(-112, -14);
    body.closeSubpath();
    fill(painter, body, colour ? theatre::plainSand() : theatre::slate());
    strokeOutline(painter, body, theme, 1.8);

    for (double wx : {-98.0, -45.0, 7.0}) {
        QPainterPath window;
        window.addRoundedRect(QRectF(wx, -57, 37, 21), 2, 2);
        fill(painter, window, darkFill(theme));
        strokeOutline(painter, window, theme, 1.3);
        strokeLine(painter, {{wx + 5, -55}, {wx + 5, -37}}, theme, 0.8);
    }
    painter.fillRect(QRectF(-113, -30, 213, 6), colour ? burntOrange() : theatre::chalk());

    QPainterPath door;
    door.addRoundedRect(QRectF(55, -59, 25, 43), 1.5, 1.5);
    strokeOutline(painter, door, theme, 1.1);
    painter.fillRect(QRectF(59, -55, 17, 15), darkFill(theme));
    strokeLine(painter, {{73, -31}, {76, -31}}, theme, 1.3);

    QPainterPath cab(QPointF(85, -61));
    cab.lineTo(103, -61);
    cab.lineTo(112, -39);
    cab.lineTo(85, -39);
    cab.closeSubpath();
    fill(painter, cab, darkFill(theme));
    strokeOutline(painter, cab, theme, 1.2);

    strokeLine(painter, {{113, -34}, {120, -34}}, theme, 2);
    strokeLine(painter, {{-112, -22}, {-108, -22}}, theme, 2);

    // The wheel radius is 12 and the scale is 1, so rolling 12 turns the wheels by one radian.
    // Mirroring also flips the turn, so a growing roll drives towards the cab whichever way the
    // vehicle faces.
    double angle = roll / 12;
    QPointF spoke = QPointF(std::cos(angle), std::sin(angle)) * 7.0;
    for (double wx : {-80.0, 80.0}) {
        QPointF c(wx, -11);
        QPainterPath tyre = circle(c, 12);
        fill(painter, tyre, darkFill(theme));
        strokeOutline(painter, tyre, theme, 1.5);
        fill(painter, circle(c, 4), lightFill(theme));
        strokeLine(painter, {c - spoke, c + spoke}, theme, 1);
    }

    // The step drops by up to 7 as it comes out. At 1 its upper line runs from (61, -15) through
    // (83, -8) to (87, -8); larger values are held there.
    if (step > 0) {
        double u = std::min(step, 1.0);
        strokeLine(painter, {{61, -15}, {68 + 15 * u, -15 + 7 * u}, {87, -15 + 7 * u}}, theme, 1.5);
        strokeLine(painter, {{77, -8}, {93, -8 + 6 * u}}, theme, 1.5);
    }

    // Opening the awning lowers its front edge from -61 to -45 and moves its right corner from 78
    // to 160. Values above 1 are held at fully open.
    if (awning > 0) {
        double e = std::min(awning, 1.0);
        double z = -61 + 16 * e;
        QPainterPath canvas(QPointF(-109, -62));
        canvas.lineTo(77, -62);
        canvas.lineTo(78 + 82 * e, z);
        canvas.lineTo(-111, z);
        canvas.closeSubpath();
        fill(painter, canvas, colour ? burntOrange() : theatre::slate());
        strokeOutline(painter, canvas, theme, 1.3);
        for (double rx : {-76.0, -30.0, 16.0, 62.0}) {
            strokeLine(painter, {{rx, -61}, {rx + 15 * e, z}}, theme, 1);
        }
        for (double px : {-109.0, 75 + 82 * e}) {
            // The legs grow along with the canvas. Half open, z is -53 and they end at -53 + 0.5 *
            // 54 = -26; fully open they end at 1, level with the bottom of the wheels.
            strokeLine(painter, {{px, z}, {px, z + e * (1 - z)}}, theme, 1.3);
        }
    }

    if (patriotic && colour)
        flagOnPole(painter, {-108, -66}, {-108, -94}, 34, 1, time);

    if (exhaust > 0) {
        for (int k = 0; k < 3; ++k) {
            double a = fractional(0.7 * time + k / 3.0);
            // Unlike in drawCar, exhaust changes only the strength of the puffs, capped at 0.6;
            // their path and size stay the same.
            double cx = -121 - 28 * a;
            double cy = -19 - 14 * a * a;
            QPainterPath puff(QPointF(cx + 4, cy));
            puff.quadTo(cx, cy - 9, cx - 5, cy - 2);
            strokePuff(painter, puff, theme, 1.1, std::min(exhaust, 0.6) * (1 - a));
        }
    }
    painter.restore();
}

}  // namespace tarnbell::SkitCast
