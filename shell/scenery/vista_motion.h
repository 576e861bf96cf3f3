#pragma once

#include <optional>

#include "shell/common/canvas_dash.h"

class QPainter;
class QPainterPath;
class QPen;

namespace tarnbell {

// The light overlays of the landscapes, drawn in vista canvas units as pure functions of the
// timeline time t (seconds since 1 January 2001 UTC).

// x - floor(x).
double fract(double x);

// The day overlay: two dashed streaks running down the waterfall, then the traffic story when
// `trafficProgress` is set and the climber story when `climberProgress` is set.
struct DayVistaMotion {
    double t = 0;
    std::optional<double> trafficProgress;
    std::optional<double> climberProgress;

    void draw(QPainter& painter) const;
};

// The night overlay: the waterfall's shimmer, the campfire and two wisps of smoke.
struct NightVistaMotion {
    double t = 0;

    void draw(QPainter& painter) const;
};

// Dash phases of the two day streaks at time t, in canvas units (cool, warm).
double coolStreakDashPhase(double t);
double warmStreakDashPhase(double t);

// The night overlay's breathing opacity of the fall and its dash phase.
double nightFallOpacity(double t);
double nightFallDashPhase(double t);

// The campfire's flicker, sway and lift.
struct CampfireMotion {
    double flicker;
    double sway;
    double lift;
};
CampfireMotion campfireMotion(double t);

// A smoke plume's cycle position u and its opacity at t.
double smokeCycle(double t, double period, double phase);
double smokeOpacity(double u);

// The plume's path for points p0...pn-1 (p0 its base) at cycle position u.
QPainterPath smokePlumePath(const double (*points)[2], int count, double u);

// Canvas y of the landscape's upper edge at canvas x (the day picture's skyline).
double vistaSkylineY(double canvasX);

}  // namespace tarnbell
