#pragma once

#include <vector>

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTransform>

#include "shell/compose/compose_plate.h"

class QPainter;

namespace tarnbell {

enum class HangingFiguresSilhouette { round, cutPaper };

// The look of the two figures for one compose plate.
struct HangingFiguresStyle {
    HangingFiguresSilhouette silhouette = HangingFiguresSilhouette::round;
    QString bodyHex;
    QString detailHex;
    double bodyOpacity = 0;
    double detailOpacity = 0;
    double width = 0;
    double height = 0;
    double leadingInset = 0;
    double restingTilt = 0;

    explicit HangingFiguresStyle(ComposePlate plate);
    bool operator==(const HangingFiguresStyle&) const = default;
};

// Squash and stretch of a tap; rest is 1, 1, 0, 0.
struct HangingFiguresFlexPose {
    double width = 1;
    double height = 1;
    double drop = 0;
    double tilt = 0;
};

// A turn about the top edge; rest is 0, 0, 1.
struct HangingFiguresSpinPose {
    double angle = 0;
    double lift = 0;
    double stretch = 1;
};

// The pair's filled outline in `rect`.
QPainterPath hangingFiguresBodyPath(HangingFiguresSilhouette silhouette, const QRectF& rect);
// The five stubble strokes in `rect`, each its own open subpath.
QPainterPath hangingFiguresStubblePath(HangingFiguresSilhouette silhouette, const QRectF& rect);

// Where a point of the still figure's frame (origin at its top-left) is drawn under the resting
// tilt and the two poses; all turn about the middle of the frame's top edge.
QTransform hangingFiguresTransform(const HangingFiguresStyle& style,
                                   const HangingFiguresFlexPose& flex = {},
                                   const HangingFiguresSpinPose& spin = {});

// Draws the figures in the frame whose top-left is the painter's origin.
void paintHangingFigures(QPainter& painter, const HangingFiguresStyle& style,
                         const HangingFiguresFlexPose& flex = {},
                         const HangingFiguresSpinPose& spin = {});

// Where the figures' centre goes in the window: along the top band, clear of every chrome frame
// that shares it, at `position` (0 to 1) of the free stretches taken end to end.
QPointF hangingFiguresAnchorPoint(ComposePlate plate, double position, bool resting,
                                  const std::vector<QRectF>& avoiding, double width);

}  // namespace tarnbell
