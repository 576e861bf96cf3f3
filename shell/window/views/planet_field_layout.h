#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "shell/common/watch_row.h"
#include "shell/window/planet_launch.h"

namespace tarnbell {

// Where things stand on the watch sky, in the watch view's own points (origin top left, y down).

// One of the six stars whose places in the sky give the planets their homes.
struct ChartStar {
    const char* name;
    double rightAscension;  // hours
    double declination;     // degrees
};
extern const std::array<ChartStar, 6> STAR_CHART;

// A faint background star: its place as fractions of the view, its radius and its opacity.
struct SkyStar {
    double x;
    double y;
    double radius;
    double opacity;
};
// The 46 background stars, made once.
const std::vector<SkyStar>& skyStars();

// The lowest y a planet centre may take at an x of the view.
using GroundLine = std::function<double(double x)>;
// From the view's frame and the landscape's frame in the window (zero until known) and the view's
// size: 58 points above the landscape's skyline, never lower than 114 points above the bottom.
GroundLine makeGroundLine(const QRectF& viewFrame, const QRectF& vistaFrame, const QSizeF& size);

// Pushes points apart until no two are closer than the distance (at most 24 passes), then
// keeps them inside the width and height.
std::vector<QPointF> relaxSpacing(std::vector<QPointF> points, double minimumDistance, double width,
                                  double height);

// A watched search's planet home: the row, its hue and its home point.
struct PlanetHome {
    WatchRow row;
    QColor hue;
    QPointF home;
};
// One home per row, in row order: the star of the row's launch slot, spread over the sky below
// the chrome, pushed 96 points apart and kept inside the margins and above the ground.
std::vector<PlanetHome> planetHomes(const std::vector<WatchRow>& rows, const PlanetLaunch& launch,
                                    const QSizeF& size, double chromeBottom,
                                    const GroundLine& groundLine);

}  // namespace tarnbell
