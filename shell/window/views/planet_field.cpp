/*
 * Draws the planets of one frame with their captions, and turns a click into a planet index and a
 * push direction. A click goes from handleTap through hitPlanet to the onTap callback, and
 * activate reaches the same callback without a point. Nothing changes after construction, so
 * drawing and hit testing work from the same centres.
 */
#include "shell/window/views/planet_field.h"

#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/scenery/vista_motion.h"

namespace tarnbell {

namespace {

// The captions' fonts: the dates at 12 medium, the second line at 10.
const QFont& datesFont() {
    // Made on the first call and then shared, since captions are drawn again in each frame.
    static const QFont font = [] {
        QFont made;
        made.setPixelSize(12);
        made.setWeight(QFont::Medium);
        return made;
    }();
    return font;
}
const QFont& secondLineFont() {
    static const QFont font = [] {
        QFont made;
        made.setPixelSize(10);
        return made;
    }();
    return font;
}

// A one-line text centred on a point.
void drawCentred(QPainter& painter, const QPointF& at, const QString& text, const QFont& font,
                 const QColor& color) {
    if (text.isEmpty()) {
        return;
    }
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    painter.setFont(font);
    painter.setPen(color);
    // The point given to drawText is the left end of the baseline, not the middle of the text.
    // With ascent 12 and descent 4 the baseline lies 4 below the centre, so the text reaches 8
    // above and 8 below it.
    painter.drawText(
        QPointF(at.x() - width / 2, at.y() + (metrics.ascent() - metrics.descent()) / 2), text);
}

}  // namespace

PlanetField::PlanetField(std::vector<Planet> planets, QSizeF size, double labelAlpha, OnTap onTap)
    : planets_(std::move(planets)),
      size_(size),
      labelAlpha_(labelAlpha),
      onTap_(std::move(onTap)) {}

void PlanetField::paint(QPainter& painter) const {
    for (const Planet& planet : planets_) {
        drawPlanet(painter, planet.appearance, planet.center, planet.shimmer,
                   planet.row.booked || planet.unwell);
        if (labelAlpha_ > 0) {
            painter.save();
            // Multiplies the opacity already set rather than replacing it: 0.8 with a label alpha
            // of 0.5 gives 0.4. The save and restore keep this from adding up over the planets.
            painter.setOpacity(painter.opacity() * std::min(labelAlpha_, 1.0));
            drawCaptions(painter, planet);
            painter.restore();
        }
    }
}

void PlanetField::drawCaptions(QPainter& painter, const Planet& planet) const {
    const QPointF c = planet.center;
    const bool quiet = planet.row.booked || planet.unwell;
    drawCentred(painter, QPointF(c.x(), c.y() + 24), QString::fromStdString(planet.row.dates),
                datesFont(), withOpacity(planet.hue, quiet ? 0.42 : 0.72));
    QString second;
    QColor color;
    // Booked is tested first, so a planet that is both booked and unwell reads "Booked".
    if (planet.row.booked) {
        second = QStringLiteral("Booked");
        color = withOpacity(planet.hue, 0.7);
    } else if (planet.unwell) {
        second = QStringLiteral("Waiting on Recreation.gov");
        color = withOpacity(Palette::mist(), 0.7);
    } else {
        // Places win over nights. With neither, the text stays empty and drawCentred draws
        // nothing.
        if (!planet.row.places.empty()) {
            second = QString::fromStdString(planet.row.places);
        } else if (planet.row.nights) {
            second = QString::fromStdString(*planet.row.nights);
        }
        color = withOpacity(Palette::mist(), 0.5);
    }
    drawCentred(painter, QPointF(c.x(), c.y() + 38), second, secondLineFont(), color);
}

std::optional<int> PlanetField::hitPlanet(const QPointF& point) const {
    std::optional<int> best;
    double bestDistance = 0;
    for (size_t i = 0; i < planets_.size(); ++i) {
        const QPointF d = planets_[i].center - point;
        const double distance = std::hypot(d.x(), d.y());
        // The edge counts as a hit, so a click exactly 16 away still finds the planet.
        if (distance <= HIT_RADIUS && (!best || distance < bestDistance)) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

void PlanetField::handleTap(const QPointF& point) const {
    const std::optional<int> hit = hitPlanet(point);
    if (!hit || !onTap_) {
        return;
    }
    // Runs from the click to the centre, so the planet moves away from the pointer. A click 3 left
    // of and 4 below the centre gives (3, -4), length 5, and the direction (0.6, -0.8), right and
    // up.
    const QPointF v = planets_[static_cast<size_t>(*hit)].center - point;
    const double n = std::hypot(v.x(), v.y());
    // Below a length of 1 the default direction is used, which also avoids dividing by zero at the
    // very centre.
    onTap_(*hit, n >= 1 ? v / n : DEFAULT_PUSH_DIRECTION);
}

QString PlanetField::accessibleName(const Planet& planet) {
    return QString::fromStdString(planet.row.label);
}

QString PlanetField::accessibleValue(const Planet& planet) {
    return planet.open ? QStringLiteral("Showing its activity") : QStringLiteral("Activity hidden");
}

QString PlanetField::accessibleHint() {
    return QStringLiteral(
        "Shows what the watch has seen for this search. Click the panel to close it.");
}

QRectF PlanetField::accessibleRect(const Planet& planet) {
    return {planet.center.x() - ELEMENT_SIDE / 2, planet.center.y() - ELEMENT_SIDE / 2,
            ELEMENT_SIDE, ELEMENT_SIDE};
}

void PlanetField::activate(int index) const {
    // The index comes from the caller, so it is checked against the planets of this frame.
    if (onTap_ && index >= 0 && static_cast<size_t>(index) < planets_.size()) {
        onTap_(index, DEFAULT_PUSH_DIRECTION);
    }
}

}  // namespace tarnbell
