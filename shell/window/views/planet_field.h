#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "shell/compose/watch_row.h"
#include "shell/window/planet_looks.h"

class QPainter;

namespace tarnbell {

// Draws one planet without captions: Saturn's ring behind, the body, its markings, a rim of
// light on the left and, unless dimmed, a glint as strong as the shimmer.
void drawPlanet(QPainter& painter, const PlanetAppearance& appearance, const QPointF& center,
                double shimmer, bool dimmed);
// The markings of a kind at a strength (the opacity of its bands and spots).
void planetSurfaceDetails(QPainter& painter, PlanetKind kind, const QPointF& center, double radius,
                          double strength);

// One planet alone, as the composer shows it beside a composed search; it takes no clicks.
class PlanetGlyph : public QWidget {
  public:
    PlanetGlyph(PlanetAppearance appearance, double shimmer = 0, bool dimmed = false,
                QWidget* parent = nullptr);

    void setAppearance(const PlanetAppearance& appearance);
    void setShimmer(double shimmer);
    void setDimmed(bool dimmed);
    const PlanetAppearance& appearance() const { return appearance_; }
    QSize sizeHint() const override { return {18, 18}; }
    // The canvas drawing: the planet at the centre of `size`, at its own diameter.
    void draw(QPainter& painter, const QSizeF& size) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    PlanetAppearance appearance_;
    double shimmer_;
    bool dimmed_;
};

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
    static constexpr QPointF defaultPushDirection{1, -0.4};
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
