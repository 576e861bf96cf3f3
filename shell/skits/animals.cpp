// The bear and the skunk.

#include <QPainter>

#include <cmath>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"

namespace tarnbell::SkitCast {

namespace {

double fractional(double x) {
    // fmod keeps the sign of x, so a negative distance needs the shift into 0...1.
    double f = std::fmod(x, 1.0);
    return f < 0 ? f + 1 : f;
}

// Builds a path from command letters. Each list puts the end point first and the control points
// after it, and must hold 2 numbers for M and L, 4 for Q and 6 for C, because they are read by
// position.
QPainterPath outline(std::initializer_list<std::pair<char, std::initializer_list<double>>> parts) {
    QPainterPath path;
    for (const auto& [command, v] : parts) {
        const double* p = v.begin();
        switch (command) {
            case 'M':
                path.moveTo(p[0], p[1]);
                break;
            case 'L':
                path.lineTo(p[0], p[1]);
                break;
            case 'Q':  // end, control
                path.quadTo(p[2], p[3], p[0], p[1]);
                break;
            case 'C':  // end, control 1, control 2
                path.cubicTo(p[2], p[3], p[4], p[5], p[0], p[1]);
                break;
            case 'Z':
                path.closeSubpath();
                break;
        }
    }
    return path;
}

}  // namespace

// Closed shape for filling, in model units with the ground at y = 0 and the head towards +x.
const QPainterPath& bearBody() {
    static const QPainterPath path = outline({{'M', {32, -86}},
                                              {'C', {-29, -95, 11, -88, -10, -91}},
                                              {'C', {-72, -77, -53, -101, -68, -90}},
                                              {'C', {-66, -43, -78, -65, -76, -50}},
                                              {'C', {-22, -33, -56, -33, -40, -32}},
                                              {'C', {21, -40, -9, -31, 10, -33}},
                                              {'Q', {45, -40, 28, -37}},
                                              {'Z', {}}});
    return path;
}

// The body's upper and rear edge alone, left open so that stroking it draws no line along the
// belly or across the neck.
const QPainterPath& bearBack() {
    static const QPainterPath path = outline({{'M', {32, -86}},
                                              {'C', {-29, -95, 11, -88, -10, -91}},
                                              {'C', {-72, -77, -53, -101, -68, -90}},
                                              {'C', {-68, -44, -78, -65, -76, -50}}});
    return path;
}

// Starts at (32, -86) and ends at (45, -40), the two neck points of the body. It stays open, since
// closing it would ink a line across the neck; drawBear closes a copy for the fill.
const QPainterPath& bearHead() {
    static const QPainterPath path = outline({{'M', {32, -86}},
                                              {'Q', {48, -88, 40, -91}},
                                              {'C', {52, -105, 43, -96, 46, -104}},
                                              {'C', {60, -92, 59, -107, 64, -100}},
                                              {'Q', {71, -83, 66, -91}},
                                              {'L', {85, -68}},
                                              {'Q', {95, -62, 92, -66}},
                                              {'L', {95, -59}},
                                              {'Q', {91, -53, 96, -55}},
                                              {'L', {82, -52}},
                                              {'Q', {66, -41, 77, -41}},
                                              {'L', {45, -40}}});
    return path;
}

const QPainterPath& bearMuzzle() {
    static const QPainterPath path = outline({{'M', {78, -70}},
                                              {'Q', {94, -61, 85, -66}},
                                              {'L', {88, -57}},
                                              {'Q', {76, -52, 80, -54}},
                                              {'Q', {78, -70, 70, -59}},
                                              {'Z', {}}});
    return path;
}

void drawBear(QPainter& painter, TheatreTheme theme, bool patriotic, double x, double y,
              double distance, double headDrop, double rotation, double facing) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(x, y);
    painter.rotate(rotation);
    // The origin is the ground point under the bear, so rotation turns about (x, y) and facing -1
    // mirrors the animal in place.
    painter.scale(facing * 0.38, 0.38);
    const QColor fur = bearFur(theme);

    struct Leg {
        double hipX, hipY, offset;
        bool far;
        double width;
    };
    // Far legs come first so that the near ones cover them. The offsets spread the four footfalls
    // a quarter cycle apart.
    static const Leg legs[] = {{-40, -54, 0.5, true, 2.2},
                               {35, -64, 0.75, true, 2.2},
                               {-48, -54, 0, false, 3.1},
                               {27, -64, 0.25, false, 3.1}};
    // Back to model units, then 80 of them per cycle: one cycle takes 30.4 canvas units of
    // distance.
    double g = distance / 0.38 / 80;
    for (const Leg& leg : legs) {
        double c = fractional(g + leg.offset);
        double lift, h;
        // For 64% of the cycle the paw is down and moves from 25.6 to -25.6. That is 80 * 0.64 =
        // 51.2, which matches the body's advance, so the paw does not skid. The rest of the cycle
        // lifts it by up to 10 and brings it forward.
        if (c < 0.64) {
            lift = 0;
            h = 25.6 - 80 * c;
        } else {
            double u = (c - 0.64) / 0.36;
            lift = -10 * std::sin(M_PI * u);
            h = 51.2 * skitSmoothstep(u) - 25.6;
        }
        double px = leg.hipX + h;
        // Far paws sit 2 higher, which reads as depth.
        double py = lift - (leg.far ? 2 : 0);
        double hx = leg.hipX, hy = leg.hipY;
        QPainterPath path(QPointF(hx - 9, hy));
        path.cubicTo(hx - 12, hy + 20, px - 5, py - 20, px - 7, py - 8);
        path.quadTo(px - 12, py, px - 6, py);
        path.lineTo(px + 11, py);
        path.quadTo(px + 17, py - 1, px + 12, py - 6);
        path.lineTo(px + 6, py - 9);
        path.cubicTo(px + 4, py - 24, hx + 10, hy + 14, hx + 8, hy);
        path.closeSubpath();
        fill(painter, path, fur);
        strokeOutline(painter, path, theme, leg.width);
    }
    // Covers the tops of the legs, so it must follow them.
    fill(painter, bearBody(), fur);

    double theta = 28 * headDrop;
    QTransform turn;
    // Pivot of the head; a headDrop of 1 turns it 28 degrees, nose down.
    turn.translate(44, -65);
    turn.rotate(theta);
    auto R = [&](QPointF v) { return turn.map(v); };
    QPainterPath neck(QPointF(32, -86));
    // R takes points relative to the pivot: (-12, -21) is (32, -86) and (1, 25) is (45, -40) when
    // the head is level. The wedge is then flat, and it opens to fill the gap as the head turns.
    neck.lineTo(R({-12, -21}));
    neck.lineTo(R({1, 25}));
    neck.lineTo(45, -40);
    neck.closeSubpath();
    fill(painter, neck, fur);
    // A rim in fur colour hides the seam between the separately filled parts.
    painter.strokePath(neck, QPen(fur, 3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));

    QTransform body = painter.transform();
    QTransform head = turn;
    head.translate(-44, 65);
    // QTransform applies the left factor first, so points turn about the pivot and then go through
    // the body transform. setTransform replaces everything, which is why the body transform, with
    // the caller's share in it, is captured beforehand.
    auto inHead = [&] { painter.setTransform(head * body); };
    auto inBody = [&] { painter.setTransform(body); };

    inHead();
    QPainterPath ear;
    ear.addEllipse(QRectF(38, -101, 13, 17));
    fill(painter, ear, fur);
    strokeOutline(painter, ear, theme, 2.6);
    QPainterPath closedHead = bearHead();
    closedHead.closeSubpath();
    fill(painter, closedHead, fur);

    inBody();
    // Outlines come after the fills, or the head's fill would cover part of the back's line.
    strokeOutline(painter, bearBack(), theme, 3.1);
    strokeLine(painter, {QPointF(32, -86), R({-12, -21})}, theme, 3.1);
    inHead();
    strokeOutline(painter, bearHead(), theme, 3.1);
    inBody();
    QPainterPath belly(QPointF(-23, -33));
    belly.quadTo(-7, -30, 12, -36);
    strokeOutline(painter, belly, theme, 2.5);

    inHead();
    fill(painter, bearMuzzle(), lightFill(theme));
    QPainterPath nose;
    nose.addEllipse(QRectF(88, -64, 7, 5));
    fill(painter, nose, darkFill(theme));
    QPainterPath eye;
    eye.addEllipse(QRectF(66, -81, 4.2, 4.2));
    fill(painter, eye, lightFill(theme));

    // Head coordinates are still in force, so the pole stands at the mouth and tilts with the
    // head.
    if (patriotic && theme == TheatreTheme::color) {
        QPainterPath pole(QPointF(95, -59));
        pole.lineTo(95, -127);
        painter.strokePath(
            pole, QPen(theatre::plainInk(), 64.0 / 35, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        painter.translate(95, -127);
        painter.scale(-64, 64);
        drawWavingFlag(painter, distance / 30);
    }
    painter.restore();
}

void drawSkunk(QPainter& painter, TheatreTheme theme, double x, double y, double distance,
               double facing, double tailRaise) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(x, y);
    painter.scale(facing * 0.23, 0.23);
    const bool colour = theme == TheatreTheme::color;

    const double legX[] = {-25, -5, 20, 42};
    for (int i = 0; i < 4; ++i) {
        // A cycle takes 56 * 0.23 = 12.88 canvas units; neighbouring legs are half a cycle apart.
        double c = fractional(distance / 0.23 / 56 + (i % 2 ? 0.5 : 0));
        double lift, l;
        if (c < 0.5) {
            lift = 0;
            l = 14 - 56 * c;
        } else {
            double u = 2 * (c - 0.5);
            lift = -4.4 * std::sin(M_PI * u);
            l = 28 * skitSmoothstep(u) - 14;
        }
        // The drawn foot swings 0.45 * 14 = 6.3 units to either side of its hip.
        strokeLine(painter, {{legX[i], -28}, {legX[i] + 0.45 * l, lift}}, theme, 4);
    }

    painter.save();
    // Turns the tail about the body's rear end at (-44, -41), by 19 degrees at tailRaise 1; the
    // inner save keeps the body level.
    painter.translate(-44, -41);
    painter.rotate(-19 * tailRaise);
    painter.translate(44, 41);
    fill(painter, skunkTail(), darkFill(theme));
    strokeOutline(painter, skunkTail(), theme, 4);
    if (colour) {
        painter.strokePath(skunkTailStripe(), QPen(theatre::plainSand(), 12, Qt::SolidLine,
                                                   Qt::RoundCap, Qt::MiterJoin));
    } else {
        strokeOutline(painter, skunkTailStripe(), theme, 3);
    }
    painter.restore();

    auto ellipse = [](QRectF r) {
        QPainterPath p;
        p.addEllipse(r);
        return p;
    };
    // Each fill covers the outlines beneath it, so the head must follow the body and the ear the
    // head.
    QPainterPath body = ellipse(QRectF(-44, -64, 88, 42));
    fill(painter, body, darkFill(theme));
    strokeOutline(painter, body, theme, 4);
    QPainterPath head = ellipse(QRectF(26, -65, 32, 32));
    fill(painter, head, darkFill(theme));
    strokeOutline(painter, head, theme, 4);
    QPainterPath ear = ellipse(QRectF(31, -70, 10, 10));
    fill(painter, ear, darkFill(theme));
    strokeOutline(painter, ear, theme, 3);
    strokeLine(painter, {{54, -49}, {68, -43}, {54, -38}}, theme, 3);
    if (colour) {
        QPainterPath stripe(QPointF(-35, -56));
        stripe.quadTo(0, -70, 35, -57);
        painter.strokePath(
            stripe, QPen(theatre::plainSand(), 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    }
    fill(painter, ellipse(QRectF(45, -56, 5, 5)), lightFill(theme));
    painter.restore();
}

}  // namespace tarnbell::SkitCast
