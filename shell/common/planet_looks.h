#pragma once

#include <QColor>

namespace tarnbell {

enum class PlanetKind { neptune, jupiter, saturn, mars, venus, uranus };

// How a watched search's planet looks: its kind, its diameter in points and its body colour.
struct PlanetAppearance {
    PlanetKind kind = PlanetKind::neptune;
    double diameter = 13;
    QColor color;
    friend bool operator==(const PlanetAppearance&, const PlanetAppearance&) = default;
};

// The planet of the watched search at a position; the looks repeat every six rows.
PlanetAppearance accentColorForRow(int row);
// The hue of the search at a position: its planet's captions and its activity panel.
QColor rowHue(int row);

}  // namespace tarnbell
