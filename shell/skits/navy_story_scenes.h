/*
 * Small helpers that let the story scenes place people and bears on the vista canvas with one
 * common scale and baseline. A scene builds a blocking with marks(), samples it, and passes the
 * sample to walker() or bearOn(), which turn position and distance travelled into a drawn figure.
 */
#pragma once

// Shared by the small-story scene files: the conventions every story scene follows.

#include <QPainter>

#include <initializer_list>

#include "shell/skits/navy_anatomy.h"
#include "shell/skits/navy_skit_cast.h"
#include "shell/skits/navy_skit_scenes.h"

namespace tarnbell::NavySkitScenes::story {

using Still = NavyFigureKind::Still;
inline constexpr double kScale = 0.34;
inline constexpr double kWalk = 1006;
inline constexpr double kRoad = 960;

// Marks keep the order of the list; nothing is sorted here.
inline NavyBlocking marks(std::initializer_list<std::pair<double, QPointF>> list) {
    NavyBlocking blocking;
    for (const auto& [time, point] : list)
        blocking.marks.push_back({time, point});
    return blocking;
}

inline QPointF walkway(double x) {
    return {x, kWalk};
}

inline void figure(QPainter& p, TheatreTheme theme, NavyFigureKind kind, QPointF at, double facing,
                   double scale = kScale, double rotation = 0) {
    NavySkitCast::drawFigure(p, theme, kind, std::nullopt, at.x(), at.y(), facing, scale, rotation);
}

// A figure on a blocking: walking while it moves, else the given still kind and facing.
inline void walker(QPainter& p, TheatreTheme theme, const NavyBlocking::Sample& at,
                   NavyFigureKind still, double facing, bool carrying = false) {
    if (at.moving) {
        // Distance is converted to the figure's own unscaled units so that the stride matches the
        // ground covered: 34 canvas units become 100. A moving figure takes its facing from the
        // sample, and the facing argument applies only at rest.
        double d = at.travelled / kScale;
        figure(p, theme, carrying ? NavyFigureKind::walkCarrying(d) : NavyFigureKind::walk(d),
               at.point, at.facing);
    } else {
        figure(p, theme, still, at.point, facing);
    }
}

inline void bearOn(QPainter& p, TheatreTheme theme, const NavyBlocking::Sample& at, double facing,
                   double headDrop = 0) {
    NavySkitCast::drawBear(p, theme, false, at.point.x(), at.point.y(), at.travelled, headDrop, 0,
                           facing);
}

inline NavyFigureKind still(Still pose) {
    return NavyFigureKind::still(pose);
}

}  // namespace tarnbell::NavySkitScenes::story
