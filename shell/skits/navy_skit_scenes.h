#pragma once

#include <QPointF>

#include <optional>

#include "shell/scenery/theatre_palette.h"
#include "shell/skits/navy_anatomy.h"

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
NavyAnatomy::Pose climbingPose(bool second, const CliffOutline& outline, double storyTime,
                               double duration);
// Nothing before the climber starts and once it stands on top.
std::optional<NavyAnatomy::Pose> climberPose(bool second, const CliffOutline& outline,
                                             double storyTime, double duration);
// Along the colour or mineral ledge between two x values.
double ledgeDistance(const CliffOutline& outline, double from, double to);

// "A bear at the summit": where the bear stands at `diff` seconds after the second top-out.
struct SummitBear {
    QPointF point;
    double walked = 0;
    double facing = 1;
    double head = 0;
    double rotation = 0;  // degrees, the ledge's slope
};
std::optional<SummitBear> summitBear(const CliffOutline& outline, double diff);
QPointF summitBearMouth(const SummitBear& bear);
double summitBearStop(const CliffOutline& outline);
void bearAtTheSummit(QPainter& painter, TheatreTheme theme, double diff);

}  // namespace NavySkitScenes

}  // namespace tarnbell
