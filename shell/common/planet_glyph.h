#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "shell/common/planet_looks.h"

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

}  // namespace tarnbell
