#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "shell/common/planet_glyph.h"
#include "shell/common/watch_row.h"

class QPainter;

namespace tarnbell {

// All planets of one frame of the watch sky, with two caption lines under each. It keeps
// nothing between frames: the watch view builds one per frame, draws it and asks it for hits.
class PlanetField {
  public:
    struct Planet {
        WatchRow row;
        QColor hue;
        PlanetAppearance appearance;
        QPointF center;
        double shimmer = 0;
        bool open = false;
        bool unwell = false;
    };
    // A planet's index and the direction it is pushed in.
    using OnTap = std::function<void(int index, const QPointF& direction)>;

    // The push of a click on a planet's very centre, and of the accessibility action.
    static constexpr QPointF DEFAULT_PUSH_DIRECTION{1, -0.4};
    // How near a click must come to a planet's centre.
    static constexpr double HIT_RADIUS = 16;
    // The side of a planet's accessibility element, centred on the planet.
    static constexpr double ELEMENT_SIDE = 32;

    PlanetField(std::vector<Planet> planets, QSizeF size, double labelAlpha, OnTap onTap);

    void paint(QPainter& painter) const;
    void drawCaptions(QPainter& painter, const Planet& planet) const;
    // The nearest planet within 16 points; the earlier one on a tie.
    std::optional<int> hitPlanet(const QPointF& point) const;
    // Pushes the hit planet away from the click: calls onTap with its index and direction.
    void handleTap(const QPointF& point) const;

    // What a screen reader says of a planet, and its element's frame.
    static QString accessibleName(const Planet& planet);
    static QString accessibleValue(const Planet& planet);
    static QString accessibleHint();
    static QRectF accessibleRect(const Planet& planet);
    // The element's default action.
    void activate(int index) const;

    const std::vector<Planet>& planets() const { return planets_; }
    const QSizeF& size() const { return size_; }
    double labelAlpha() const { return labelAlpha_; }

  private:
    std::vector<Planet> planets_;
    QSizeF size_;
    double labelAlpha_;
    OnTap onTap_;
};

}  // namespace tarnbell
