#pragma once

#include <QImage>
#include <QPainterPath>

#include "brushes.h"

namespace vista {

inline constexpr int CANVAS_WIDTH = 1536;
inline constexpr int CANVAS_HEIGHT = 1024;

// The shapes every picture shares, in canvas units.
struct Valley {
    Valley();

    // The left granite wall: its top along the cliff ledge, its right side down the climbing face.
    QPainterPath elCapitan;
    // The right wall whose rim is the day skyline from x 1124 on, with the waterfall's notch.
    QPainterPath cathedral;
    // The dome in the middle distance, sheer on its left.
    QPainterPath halfDome;
    // Far ridges behind the right wall.
    Profile farRidge;
    // The skyline: the tips of the forest and the rim of the right wall.
    Profile skyline;
    // The tips of the trees at the foot of the right wall.
    Profile wallForest;
    // The waterfall from its lip to its pool.
    QPainterPath fall;
};

QImage paintDay(const Valley& valley);
QImage paintWelcome();

// Night layers, each to be stacked over the ones before it.
QImage paintNightSky(bool approved);
QImage paintValleyHaze(const Valley& valley);
QImage paintNightHalfDome(const Valley& valley);
QImage paintNightRidge(const Valley& valley);
QImage paintNightElCapitan(const Valley& valley);
QImage paintNightCathedral(const Valley& valley);
QImage paintElCapRim(const Valley& valley);
QImage paintDepthMist(const Valley& valley);
QImage paintNightFall(const Valley& valley);
QImage paintBackTreeline(const Valley& valley);
QImage paintFrontForest(const Valley& valley);
QImage paintCampfireAnchor();
QImage paintElCapSurface(const Valley& valley);

}  // namespace vista
