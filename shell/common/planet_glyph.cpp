/*
 * Paints a small planet in layers and wraps that drawing in a click-through widget. The widget
 * keeps the look, shimmer and dimming; its setters store a changed value and schedule a repaint,
 * and painting passes all three to the free drawing function with the widget's centre. That
 * function fixes the layer order, since later strokes must land on top of the body, and hands the
 * kind-specific markings to a helper that can also be called alone.
 */
#include "shell/common/planet_glyph.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "shell/common/canvas_dash.h"
#include "shell/common/hex_color.h"
#include "shell/common/palette.h"

namespace tarnbell {

namespace {

// The markings' own colours, each parsed once.
const QColor& jupiterBand() {
    static const QColor colour = colorFromHex(QStringLiteral("#67596A"));
    return colour;
}
const QColor& jupiterSpot() {
    static const QColor colour = colorFromHex(QStringLiteral("#9E665A"));
    return colour;
}
const QColor& marsPatch() {
    static const QColor colour = colorFromHex(QStringLiteral("#493F4A"));
    return colour;
}
const QColor& venusStreak() {
    static const QColor colour = colorFromHex(QStringLiteral("#6E6470"));
    return colour;
}

// Filling a path leaves the painter's own pen and brush untouched, unlike the ellipse markings
// below.
void band(QPainter& painter, double x, double y, double width, double height, double radius,
          const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    painter.fillPath(path, color);
}

}  // namespace

// Widths mostly follow the radius while thicknesses and several offsets are fixed, so the markings
// suit bodies close to the diameters in use. Jupiter and Mars leave their pen and brush set on the
// painter; drawPlanet undoes that with its save and restore, and a direct caller has to do the
// same.
void planetSurfaceDetails(QPainter& painter, PlanetKind kind, const QPointF& c, double r,
                          double t) {
    switch (kind) {
        case PlanetKind::neptune:
            band(painter, c.x() - 0.62 * r, c.y() + 1.2, 1.24 * r, 0.65, 0.3,
                 withOpacity(Palette::paper(), t * 0.48));
            break;
        case PlanetKind::jupiter:
            band(painter, c.x() - 0.78 * r, c.y() - 2.2, 1.56 * r, 0.8, 0.4,
                 withOpacity(jupiterBand(), t));
            band(painter, c.x() - 0.78 * r, c.y() + 1.7, 1.56 * r, 0.8, 0.4,
                 withOpacity(jupiterBand(), t));
            painter.setPen(Qt::NoPen);
            // Slightly stronger than the bands, 0.32 against 0.28 when undimmed, so the spot
            // stands out where it overlaps the lower band.
            painter.setBrush(withOpacity(jupiterSpot(), t + 0.04));
            painter.drawEllipse(QRectF(c.x() + 1.8, c.y() + 0.7, 2.2, 1.2));
            break;
        // Saturn has no surface markings; its ring is drawn by drawPlanet, before the body.
        case PlanetKind::saturn:
            break;
        case PlanetKind::mars:
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(marsPatch(), t));
            painter.drawEllipse(QRectF(c.x() - 2.5, c.y() - 1.5, 2.7, 1.6));
            break;
        case PlanetKind::venus: {
            QPainterPath streak(QPointF(c.x() - 0.6 * r, c.y() + 0.1 * r));
            streak.cubicTo(QPointF(c.x() - 1, c.y() - 0.35 * r),
                           QPointF(c.x() + 1, c.y() + 0.05 * r),
                           QPointF(c.x() + 0.55 * r, c.y() - 0.25 * r));
            QPen pen(withOpacity(venusStreak(), t * 0.72), 0.65);
            pen.setCapStyle(Qt::FlatCap);
            painter.strokePath(streak, pen);
            break;
        }
        case PlanetKind::uranus:
            band(painter, c.x() - 0.52 * r, c.y() - 0.3, 1.04 * r, 0.6, 0.3,
                 withOpacity(Palette::paper(), t * 0.42));
            break;
    }
}

void drawPlanet(QPainter& painter, const PlanetAppearance& appearance, const QPointF& c,
                double shimmer, bool dimmed) {
    const double r = appearance.diameter / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The nested save keeps the move and tilt to the ring; without it the body and markings would
    // be shifted and rotated too.
    if (appearance.kind == PlanetKind::saturn) {
        // The ring goes first, so the body hides its middle.
        painter.save();
        painter.translate(c);
        painter.rotate(-12);
        QPen ring(appearance.color, 0.75);
        ring.setCapStyle(Qt::RoundCap);
        setCanvasDash(ring, 15, 3, 0);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The ring has a fixed size around the translated origin: it reaches 12 to either side,
        // twice the radius of a 12-point body, and does not grow with the diameter.
        painter.drawEllipse(QRectF(-12, -3.5, 24, 7));
        painter.restore();
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(appearance.color);
    painter.drawEllipse(c, r, r);

    planetSurfaceDetails(painter, appearance.kind, c, r, dimmed ? 0.12 : 0.28);

    // The rim light runs along the left edge, from lower left to just left of the top.
    const double rim = std::max(r - 0.45, 1.0);
    const QRectF rimRect(c.x() - rim, c.y() - rim, 2 * rim, 2 * rim);
    QPainterPath arc;
    // Qt counts angles counter-clockwise from three o'clock, so -145 is the lower left, and the
    // sweep of -110 runs clockwise to -255, which is 105, just past the top.
    arc.arcMoveTo(rimRect, -145);
    arc.arcTo(rimRect, -145, -110);
    QPen rimPen(withOpacity(Palette::paper(), dimmed ? 0.08 : 0.19), 0.65);
    rimPen.setCapStyle(Qt::FlatCap);
    painter.strokePath(arc, rimPen);

    const double glint = dimmed ? 0 : shimmer * 0.52;
    // A full shimmer of 1 gives an opacity of 0.52; below about 0.02 the cross would be invisible
    // and is skipped.
    if (glint > 0.01) {
        const QPointF g(c.x() - 0.63 * r, c.y() - 0.63 * r);
        QPen pen(withOpacity(Palette::paper(), glint), 0.65);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(g.x() - 1.7, g.y()), QPointF(g.x() + 1.7, g.y()));
        painter.drawLine(QPointF(g.x(), g.y() - 1.7), QPointF(g.x(), g.y() + 1.7));
    }
    painter.restore();
}

// The mouse attribute lets clicks fall through to whatever lies beneath, and the translucent
// background leaves the area around the planet unpainted.
PlanetGlyph::PlanetGlyph(PlanetAppearance appearance, double shimmer, bool dimmed, QWidget* parent)
    : QWidget(parent), appearance_(std::move(appearance)), shimmer_(shimmer), dimmed_(dimmed) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
}

// As in the other setters, an equal value returns early, so repeated calls with the same state
// cost no repaint.
void PlanetGlyph::setAppearance(const PlanetAppearance& appearance) {
    if (appearance == appearance_) {
        return;
    }
    appearance_ = appearance;
    update();
}

void PlanetGlyph::setShimmer(double shimmer) {
    if (shimmer == shimmer_) {
        return;
    }
    shimmer_ = shimmer;
    update();
}

void PlanetGlyph::setDimmed(bool dimmed) {
    if (dimmed == dimmed_) {
        return;
    }
    dimmed_ = dimmed;
    update();
}

void PlanetGlyph::draw(QPainter& painter, const QSizeF& size) const {
    drawPlanet(painter, appearance_, QPointF(size.width() / 2, size.height() / 2), shimmer_,
               dimmed_);
}

void PlanetGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, size());
}

}  // namespace tarnbell
