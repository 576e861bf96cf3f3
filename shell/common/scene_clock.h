#pragma once

#include <functional>

namespace tarnbell {

// A source of seconds. Scenery views read time only through one, so that a test or a benchmark
// can draw any moment and drive timers by hand.
using SceneClock = std::function<double()>;

// Seconds on the monotonic clock, which keeps counting across sleep: what timers and the
// figures' absences are measured in.
double continuousSeconds();

// Wall-clock seconds since 1 January 2001 00:00:00 UTC: the animation time of the landscape
// overlays, so that every window shows the same phase and nothing restarts.
double timelineSeconds();

// The two clocks an animated scenery view reads.
struct SceneClocks {
    SceneClock continuous = continuousSeconds;
    SceneClock timeline = timelineSeconds;
};

}  // namespace tarnbell
