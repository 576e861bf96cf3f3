#pragma once

#include <QPainterPath>
#include <QSizeF>

class QPainter;

namespace tarnbell {

// One moment of the day-to-night change on the orange plate: the night picture, the day picture
// fading out over it, and, while the change is a celebration, nine fireworks bursts.
namespace FireworksVistaStage {

// The day picture's opacity at progress p: whole up to 0.18, gone from 0.30, smoothstep between.
double dayOpacity(double progress);

// Whether the fireworks are drawn at all: only while celebrating and strictly between 0 and 1.
bool showsFireworks(bool celebrating, double progress);

// Draws every burst alight at `progress` into a canvas of `size`; nothing else, no background.
void drawFireworks(QPainter& painter, const QSizeF& size, double progress);

// Adds a five-pointed star of radius r at (x, y), its first point straight above the centre.
void fireworkStar(QPainterPath& path, double radius, double x, double y);

// How far burst i (0...8) has gone at progress p; it is alight strictly between 0 and 1.
double burstAge(int burst, double progress);

}  // namespace FireworksVistaStage

}  // namespace tarnbell
