#pragma once

#include <span>

class QPainter;

namespace tarnbell {

// Two scripted little stories the day overlay can play over the day picture, each driven by a
// progress from 0 to 1: a car-park comedy along the road (four vehicles, three people, a rear-end
// collision) and a roped climb up the cliff with a partner on the ledge and a final fall.

// One key of a track: time, position, rotation in degrees and opacity.
struct TrackKey {
    double time;
    double x;
    double y;
    double rotation;
    double opacity;
};
struct TrackSample {
    double x = 0;
    double y = 0;
    double rotation = 0;
    double opacity = 1;
};
struct ScalarKey {
    double time;
    double value;
};

// Linear between the keys around `time`; the end keys hold outside them; an empty track gives
// (0, 0, 0, 1), respectively 0.
TrackSample keyframeSample(std::span<const TrackKey> track, double time);
double keyframeScalar(std::span<const ScalarKey> track, double time);

// The traffic story's script time: 216 seconds over the progress.
double trafficTime(double progress);
// Where vehicle 0...3 is at script time t.
TrackSample trafficVehicle(int index, double t);
// A climber's own time (climber 1 or 2) at progress p: each move rests for the first and last
// 22 % of its share.
double climberTime(int climber, double progress);
// The climber's track point at progress p (drawn 40 units further right).
TrackSample climberTrack(int climber, double progress);

void drawTrafficStory(QPainter& painter, double progress);
void drawClimberStory(QPainter& painter, double progress);

}  // namespace tarnbell
