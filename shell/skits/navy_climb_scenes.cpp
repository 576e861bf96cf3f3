/*
 * Converts between story time and playback time for a climb of seven equal pitches, whose climbing
 * and rest parts run at different speeds. climbPlaybackTime and climbStoryTime undo one another,
 * and the other two functions build on them.
 */
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "shell/skits/navy_skit_scenes.h"

namespace tarnbell::NavySkitScenes {

namespace {

// A pitch is a seventh of the story: its climbing share plays 1.5 times fast, its rest share
// about 4.9 times fast.
constexpr double kClimbShare = 0.55;
constexpr double kRestShare = 0.45;
constexpr double kClimbRate = 2.0 / 3.0;
constexpr double kRestRate = 11.0 / 54.0;

double pitchInPlayback(double pitch) {
    return kClimbShare * pitch * kClimbRate + kRestShare * pitch * kRestRate;
}

}  // namespace

double climbPlaybackTime(double s, double duration) {
    double p = duration / 7;
    double g = pitchInPlayback(p);
    // The negated test also returns NaN unchanged. Times outside the story run at normal speed.
    if (!(s > 0))
        return s;
    if (s >= duration)
        return s - duration + 7 * g;
    double k = std::floor(s / p);
    double r = s - k * p;
    // With a duration of 7 a pitch lasts 1 and plays in about 0.458: 0.55 * 2/3 plus 0.45 * 11/54.
    return k * g + std::min(r, kClimbShare * p) * kClimbRate +
           std::max(r - kClimbShare * p, 0.0) * kRestRate;
}

double climbStoryTime(double t, double duration) {
    double p = duration / 7;
    double g = pitchInPlayback(p);
    if (!(t > 0))
        return t;
    if (t >= 7 * g)
        return duration + (t - 7 * g);
    double k = std::floor(t / g);
    double r = t - k * g;
    double climbing = kClimbShare * p * kClimbRate;
    return k * p + std::min(r, climbing) / kClimbRate + std::max(r - climbing, 0.0) / kRestRate;
}

// The first climber finishes at 6/7 of the story; past the finish, time runs at playback speed.
double climberStoryTime(double t, double duration, bool second) {
    double end = second ? duration : 6 * duration / 7;
    double endPlayback = climbPlaybackTime(end, duration);
    if (t < endPlayback)
        return climbStoryTime(t, duration);
    return end + (t - endPlayback);
}

// Negative until 47 percent of the story has played.
double showerClock(double t, double duration) {
    return t - climbPlaybackTime(0.47 * duration, duration);
}

}  // namespace tarnbell::NavySkitScenes
