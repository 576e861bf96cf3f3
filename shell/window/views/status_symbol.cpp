/*
 * Draws small one-colour symbols from outlines on a 24-unit grid. paintStatusSymbol moves and
 * scales the painter so that the grid fills the box, sets a shared round pen and draws the chosen
 * symbol; statusSymbolPixmap runs it on a transparent pixmap. The seal's tick erases what is
 * already painted, so that symbol needs a target with an alpha channel.
 */
#include "shell/window/views/status_symbol.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace tarnbell {

namespace {

// Outlines on a 24 × 24 grid, scaled to the box.
QPainterPath basket() {
    // One open stroke: the handle, down the side, along the bottom, up the far side and back along
    // the rim.
    QPainterPath p;
    p.moveTo(2, 4);
    p.lineTo(5, 4);
    p.lineTo(7.5, 15);
    p.lineTo(18.5, 15);
    p.lineTo(21, 7);
    p.lineTo(6, 7);
    return p;
}

void wheels(QPainter& painter, const QColor& colour) {
    // The current pen outlines the discs too, so each wheel reaches 1.7 + 0.95 = 2.65 from its
    // centre. The brush is cleared afterwards so that later outlines stay hollow.
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(9, 19.5), 1.7, 1.7);
    painter.drawEllipse(QPointF(17, 19.5), 1.7, 1.7);
    painter.setBrush(Qt::NoBrush);
}

QPainterPath seal() {
    QPainterPath p;
    const int bumps = 10;
    for (int i = 0; i <= bumps * 2; ++i) {
        // Steps by 18 degrees from the top, with outer and inner points in turn. Point 0 is (12,
        // 1), and point 20 falls on it again.
        const double angle = std::numbers::pi * i / bumps - std::numbers::pi / 2;
        const double r = i % 2 == 0 ? 11 : 9.4;
        const QPointF at(12 + r * std::cos(angle), 12 + r * std::sin(angle));
        i == 0 ? p.moveTo(at) : p.lineTo(at);
    }
    p.closeSubpath();
    return p;
}

}  // namespace

void paintStatusSymbol(QPainter& painter, StatusSymbol symbol, const QRectF& box,
                       const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The pen scales with the grid, so a width of 1.9 comes out as 0.95 in a box of 12.
    painter.scale(box.width() / 24, box.height() / 24);
    QPen pen(colour, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
        case StatusSymbol::cart:
        case StatusSymbol::cartPlus:
            painter.drawPath(basket());
            wheels(painter, colour);
            if (symbol == StatusSymbol::cartPlus) {
                painter.drawLine(QPointF(13.5, 0.8), QPointF(13.5, 5.2));
                painter.drawLine(QPointF(11.3, 3), QPointF(15.7, 3));
            }
            break;
        case StatusSymbol::cartFill: {
            QPainterPath body = basket();
            painter.drawPath(body);
            // The body without its handle. Filling the basket path itself would close it from the
            // rim to the handle's end and fill that corner too.
            QPainterPath fill;
            fill.moveTo(6, 7);
            fill.lineTo(21, 7);
            fill.lineTo(18.5, 15);
            fill.lineTo(7.5, 15);
            fill.closeSubpath();
            painter.fillPath(fill, colour);
            wheels(painter, colour);
            break;
        }
        case StatusSymbol::sealCheck: {
            painter.fillPath(seal(), colour);
            // The tick is cut out of the seal.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            // This mode uses only the source's alpha, so any opaque colour would cut the same
            // tick. The final restore brings back the normal mode.
            painter.setPen(QPen(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(
                QPolygonF({QPointF(7.5, 12.2), QPointF(10.8, 15.4), QPointF(16.5, 8.8)}));
            break;
        }
        case StatusSymbol::personCircle:
            painter.drawEllipse(QPointF(12, 12), 10, 10);
            painter.drawEllipse(QPointF(12, 9.5), 3.4, 3.4);
            // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock; 20 to
            // 160 degrees is the upper curve, the shoulders.
            painter.drawArc(QRectF(5.8, 14.2, 12.4, 9), 20 * 16, 140 * 16);
            break;
        case StatusSymbol::exclamationCircle:
            painter.drawEllipse(QPointF(12, 12), 10, 10);
            painter.drawLine(QPointF(12, 6.5), QPointF(12, 13.5));
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(12, 17.2), 0.6, 0.6);
            break;
        case StatusSymbol::wrench: {
            // A wrench from the top left, a screwdriver from the top right, crossed.
            painter.drawLine(QPointF(7.5, 7.5), QPointF(20, 20));
            painter.drawArc(QRectF(1.5, 1.5, 9, 9), 100 * 16, 250 * 16);
            // A thicker pen for the handle, put back to 1.9 for the shaft.
            pen.setWidthF(3.2);
            painter.setPen(pen);
            painter.drawLine(QPointF(4.5, 19.5), QPointF(8.5, 15.5));
            pen.setWidthF(1.9);
            painter.setPen(pen);
            painter.drawLine(QPointF(8.5, 15.5), QPointF(19, 5));
            painter.drawLine(QPointF(19, 5), QPointF(21, 3));
            break;
        }
    }
    painter.restore();
}

QPixmap statusSymbolPixmap(StatusSymbol symbol, double pixels, const QColor& colour) {
    // Rounds up so that the symbol isn't cut off: 12.5 gives a side of 13 and a pixmap of 26 × 26.
    // With the pixel ratio of 2 the painter still works in a 13 × 13 box.
    const int side = static_cast<int>(std::ceil(pixels));
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined contents, so it must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintStatusSymbol(painter, symbol, QRectF(0, 0, side, side), colour);
    return pixmap;
}

}  // namespace tarnbell
