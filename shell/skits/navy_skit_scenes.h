#pragma once

#include <QPointF>

#include <optional>

#include "shell/scenery/theatre_palette.h"

class QPainter;

namespace tarnbell {

// The per-skit scene drawers. Each is a pure function of the painter, the theme, a few flags and
// the scene time, draws in the 1536 x 1024 vista canvas and leaves the painter as it found it.
namespace NavySkitScenes {

// --- Cliff climbs (a 420-second story played in 234.5 event seconds) ---
double climbPlaybackTime(double storyTime, double duration);
double climbStoryTime(double playbackTime, double duration);
double climberStoryTime(double playbackTime, double duration, bool second);
double showerClock(double playbackTime, double duration);
void climb(QPainter& painter, TheatreTheme theme, int scene, double duration, double time,
           double cliffAttention);

}  // namespace NavySkitScenes

}  // namespace tarnbell
