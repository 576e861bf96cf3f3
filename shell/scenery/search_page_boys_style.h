#pragma once

#include <vector>

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTransform>

#include "shell/compose/compose_plate.h"

class QPainter;

namespace tarnbell {

enum class SearchPageBoysSilhouette { round, cutPaper };

// The look of the two figures for one compose plate.
struct SearchPageBoysStyle {
    SearchPageBoysSilhouette silhouette = SearchPageBoysSilhouette::round;
    QString bodyHex;
    QString detailHex;
    double bodyOpacity = 0;
    double detailOpacity = 0;
    double width = 0;
    double height = 0;
    double leadingInset = 0;
    double restingTilt = 0;

    explicit SearchPageBoysStyle(ComposePlate plate);
    bool operator==(const SearchPageBoysStyle&) const = default;
};

// Squash and stretch of a tap; rest is 1, 1, 0, 0.
struct SearchPageBoysFlexPose {
    double width = 1;
    double height = 1;
    double drop = 0;
    double tilt = 0;
};

// A turn about the top edge; rest is 0, 0, 1.
struct SearchPageBoysSpinPose {
    double angle = 0;
    double lift = 0;
    double stretch = 1;
};

// The pair's filled outline in `rect`.
QPainterPath searchPageBoysBodyPath(SearchPageBoysSilhouette silhouette, const QRectF& rect);
// The five stubble strokes in `rect`, each its own open subpath.
QPainterPath searchPageBoysStubblePath(SearchPageBoysSilhouette silhouette, const QRectF& rect);

// Where a point of the still figure's frame (origin at its top-left) is drawn under the resting
// tilt and the two poses; all turn about the middle of the frame's top edge.
QTransform searchPageBoysTransform(const SearchPageBoysStyle& style,
                                   const SearchPageBoysFlexPose& flex = {},
                                   const SearchPageBoysSpinPose& spin = {});

// Draws the figures in the frame whose top-left is the painter's origin.
void paintSearchPageBoys(QPainter& painter, const SearchPageBoysStyle& style,
                         const SearchPageBoysFlexPose& flex = {},
                         const SearchPageBoysSpinPose& spin = {});

// Where the figures' centre goes in the window: along the top band, clear of every chrome frame
// that shares it, at `position` (0 to 1) of the free stretches taken end to end.
QPointF searchPageBoysAnchorPoint(ComposePlate plate, double position, bool resting,
                                  const std::vector<QRectF>& avoiding, double width);

}  // namespace tarnbell
