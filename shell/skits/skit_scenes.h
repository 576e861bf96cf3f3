#pragma once

#include <QPointF>

#include <initializer_list>
#include <optional>
#include <utility>

#include "shell/common/theatre_palette.h"
#include "shell/skits/anatomy.h"

class QPainter;

namespace tarnbell {

// The per-skit scene drawers. Each is a pure function of the painter, the theme, a few flags and
// the scene time, draws in the 1536 x 1024 vista canvas and leaves the painter as it found it.
namespace SkitScenes {

// --- Cliff climbs (a 420-second story played in 234.5 event seconds) ---
double climbPlaybackTime(double storyTime, double duration);
double climbStoryTime(double playbackTime, double duration);
double climberStoryTime(double playbackTime, double duration, bool second);
double showerClock(double playbackTime, double duration);
void climb(QPainter& painter, TheatreTheme theme, int scene, double duration, double time,
           double cliffAttention);
FigureAnatomy::Pose climbingPose(bool second, const CliffOutline& outline, double storyTime,
                               double duration);
// Nothing before the climber starts and once it stands on top.
std::optional<FigureAnatomy::Pose> climberPose(bool second, const CliffOutline& outline,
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

// --- Shared pieces ---
// A figure bolting from rest: reaches one unit a second by 0.36 s.
double runOff(double a);
// A four-pointed camera flash during short windows after the listed times.
void flashStar(QPainter& painter, TheatreTheme theme, QPointF center, double arm,
               std::initializer_list<double> times, double duration, double hold, double time);
void skunkSpray(QPainter& painter, TheatreTheme theme, QPointF origin, double time);

// --- Skunk and slingshot ---
// Tourist x and skunk x.
std::pair<double, double> skunkBlocking(double t);
void skunk(QPainter& painter, TheatreTheme theme, double time);
void allWeatherSkunk(QPainter& painter, TheatreTheme theme, double time);
struct HatPlacement {
    QPointF point;
    double rotation = 0;
};
HatPlacement sunHatPlacement(double t);
void drawSunHat(QPainter& painter, TheatreTheme theme, QPointF at, double rotation);
void slingshot(QPainter& painter, TheatreTheme theme, std::optional<QPointF> target,
               bool missedShot, double time, double groundOffset);
struct BearPlacement {
    double x = 0, y = 0, distance = 0, headDrop = 0, facing = 1;
};
std::optional<BearPlacement> slingshotBear(double t, double ground, double facing);
struct FelledPlacement {
    QPointF point;
    double rotation = 0, scale = 0.34;
};
std::optional<FelledPlacement> felledShooter(double t, double ground, double facing);
void drawSlingStone(QPainter& painter, TheatreTheme theme, QPointF at);

// --- Photographers' queue ---
double pulse(std::initializer_list<double> times, double t);
void queue(QPainter& painter, TheatreTheme theme, bool patriotic, int variant, double time);
void pickupBowling(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void bearTakesTheWheel(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
double bowlingCarX(int car, double t);
double brakeNod(int car, double t);
double bowlingPickupX(double t);

// --- Campsite ---
struct CampsiteTimes {
    double carStruck, camperStruck, camperUnder, riseStart, retreatStart, retreatEnd, fadeStart,
        camperGone;
};
// Solved once from the motorhome's motion.
const CampsiteTimes& campsiteTimes();
double campsiteMotorhomeX(double t);
QPointF campsiteCar(double t);
void campsite(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void scenicDrive(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void drawTent(QPainter& painter, TheatreTheme theme, QPointF at, double pitch, double collapse);
void drawCampfire(QPainter& painter, TheatreTheme theme, QPointF at, double time, double flame,
                  double smoke);
void drawSitter(QPainter& painter, TheatreTheme theme, QPointF at, double seated);
void drawFoldingChair(QPainter& painter, TheatreTheme theme, double opening);

// --- Photo stop and right of way ---
double hornPulse(double t);
double shoveProgress(double t, double from);
double photoStopLateCarX(double t);
void photoStop(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
QPointF rightOfWayPickup(double t);
QPointF rightOfWayBear(double t);
void rightOfWay(QPainter& painter, TheatreTheme theme, bool patriotic, double time);

// --- Small stories (story seconds) ---
void drawCameraTripod(QPainter& painter, TheatreTheme theme, bool folded, double x, double y);
void drawCooler(QPainter& painter, TheatreTheme theme, double x, double y);
void drawCap(QPainter& painter, TheatreTheme theme, double x, double y, double rotation);
void drawCup(QPainter& painter, TheatreTheme theme, double x, double y, double rotation);
void selfTimer(QPainter& painter, TheatreTheme theme, double time);
void selfTimerLunch(QPainter& painter, TheatreTheme theme, double time);
void hitchhiker(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void hitchhikerTwo(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void coolerHeist(QPainter& painter, TheatreTheme theme, double time);
void hatChase(QPainter& painter, TheatreTheme theme, bool patriotic, bool motorhome, double time);
void hatChaseMyHat(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void afterYou(QPainter& painter, TheatreTheme theme, double time);
void afterYouHighRoad(QPainter& painter, TheatreTheme theme, double time);
void perfectParking(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void litterRebound(QPainter& painter, TheatreTheme theme, bool patriotic, double time);
void litterInspector(QPainter& painter, TheatreTheme theme, double time);
void tailgate(QPainter& painter, TheatreTheme theme, bool patriotic, double time);

}  // namespace SkitScenes

}  // namespace tarnbell
