/*
 * Gives story scenes a common figure scale, road and walkway heights, and short drawing helpers. A
 * scene builds a blocking with marks, samples it at the current time and hands the sample to
 * walker or bearOn, which draw through SkitCast. The helpers keep no state, so a frame depends
 * only on the arguments passed.
 */
#pragma once

// Shared by the small-story scene files: the conventions every story scene follows.

#include <QPainter>

#include <initializer_list>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell::SkitScenes::story {

using Still = FigureKind::Still;
inline constexpr double SCALE = 0.34;
inline constexpr double WALK = 1006;
inline constexpr double ROAD = 960;

inline StageBlocking marks(std::initializer_list<std::pair<double, QPointF>> list) {
    StageBlocking blocking;
    for (const auto& [time, point] : list)
        blocking.marks.push_back({time, point});
    return blocking;
}

inline QPointF walkway(double x) {
    return {x, WALK};
}

inline void figure(QPainter& p, TheatreTheme theme, FigureKind kind, QPointF at, double facing,
                   double scale = SCALE, double rotation = 0) {
    SkitCast::drawFigure(p, theme, kind, std::nullopt, at.x(), at.y(), facing, scale, rotation);
}

// A figure on a blocking: walking while it moves, else the given still kind and facing.
inline void walker(QPainter& p, TheatreTheme theme, const StageBlocking::Sample& at,
                   FigureKind still, double facing, bool carrying = false) {
    if (at.moving) {
        // Dividing by SCALE turns stage distance into the figure's own units, so the stride
        // matches the ground covered. At 0.34, 34 stage units count as 100.
        double d = at.travelled / SCALE;
        figure(p, theme, carrying ? FigureKind::walkCarrying(d) : FigureKind::walk(d), at.point,
               at.facing);
    } else {
        figure(p, theme, still, at.point, facing);
    }
}

inline void bearOn(QPainter& p, TheatreTheme theme, const StageBlocking::Sample& at, double facing,
                   double headDrop = 0) {
    SkitCast::drawBear(p, theme, false, at.point.x(), at.point.y(), at.travelled, headDrop, 0,
                       facing);
}

inline FigureKind still(Still pose) {
    return FigureKind::still(pose);
}

}  // namespace tarnbell::SkitScenes::story
