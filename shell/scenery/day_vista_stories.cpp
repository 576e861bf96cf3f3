/*
 * Paints two animated scenes, one of four vehicles and three people, the other of two roped
 * climbers and a helper, each as a function of a progress from 0 to 1. Nothing is remembered
 * between frames: keyframe tables are interpolated for the requested moment, and poses, effects
 * and opacities follow from the samples. The vehicle scene stretches progress to a timeline of 216
 * units, while the climbers' tables are keyed by progress, warped into separate pulls. Related
 * events sit in different tables and agree only through matching times and coordinates, so moving
 * one usually means moving others.
 */
#include "shell/scenery/day_vista_stories.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "shell/scenery/vista_motion.h"

namespace tarnbell {

namespace {

// Story colours.
const QColor navy(16, 45, 70);
const QColor tyre(7, 29, 48);
const QColor glass(243, 223, 181);
const QColor lamp(234, 211, 159);
const QColor dust(218, 211, 190);

// Replaces the colour's alpha rather than scaling it. The clamp lets callers pass products and
// pulses without checking their range.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

double smoothstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

QPen roundPen(const QColor& c, double width) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// --- Traffic -------------------------------------------------------------------------------

struct Vehicle {
    QColor body;
    // Scene units per local unit. The sizes and offsets below are local, so a length of 64 at 1.35
    // covers 86.4 in the scene.
    double scale;
    double length;
    double wheels[2];
    double headLamp;
    // The x of the door's hinge.
    double door;
    // How far the door is open, 0 to 1, over the timeline. An empty track keeps it shut, because
    // keyframeScalar() returns 0 for it.
    std::vector<ScalarKey> doorTrack;
    // Places the body's unrotated top left corner. The times must ascend.
    std::vector<TrackKey> track;
};

const std::vector<Vehicle>& vehicles() {
    static const std::vector<Vehicle> list = {
        {navy,
         1.35,
         64,
         {13, 51},
         61,
         36,
         {{0, 0},
          {10.7, 0},
          {11.2, 1},
          {14.2, 1},
          {14.8, 0},
          {186.5, 0},
          {187.2, 1},
          {190, 1},
          {190.7, 0}},
         {{0, -100, 895, 0, 0},
          {5.9, -100, 895, 0, 0},
          {6, -100, 895, 0, 1},
          {10.6, 646, 895, 0, 1},
          {196, 646, 895, 0, 1},
          {200.7, 1600, 895, 0, 1},
          {200.8, 1600, 895, 0, 0},
          {216, 1600, 895, 0, 0}}},
        {QColor(202, 99, 53),
         1.35,
         68,
         {13, 55},
         65,
         43,
         {{0, 0},
          {49.3, 0},
          {49.8, 1},
          {53.2, 1},
          {54, 0},
          {184.5, 0},
          {185.2, 1},
          {190.5, 1},
          {191.1, 0}},
         {{0, -120, 892, 0, 0},
          {44.9, -120, 892, 0, 0},
          {45, -120, 892, 0, 1},
          {49.2, 530, 892, 0, 1},
          {196.3, 530, 892, 0, 1},
          {201.55, 1600, 892, 0, 1},
          {201.65, 1600, 892, 0, 0},
          {216, 1600, 892, 0, 0}}},
        {QColor(49, 90, 112),
         1.35,
         60,
         {12, 48},
         57,
         34,
         {{0, 0}, {96, 0}, {96.5, 1}, {100, 1}, {100.7, 0}},
         {{0, -100, 899, 0, 0},
          {90.9, -100, 899, 0, 0},
          {91, -100, 899, 0, 1},
          {96, 414, 899, 0, 1},
          {137.95, 414, 899, 0, 1},
          {138.3, 474, 824, 38, 1},
          {139.1, 650, 684, 105, 1},
          {139.9, 900, 621, 190, 1},
          {140.7, 1210, 718, 286, 1},
          {141.4, 1600, 850, 375, 0},
          {216, 1600, 850, 375, 0}}},
        {QColor(184, 88, 50),
         1.42,
         82,
         {15, 66},
         79,
         60,
         {},
         {{0, -150, 897, 0, 0},
          {134.7, -150, 897, 0, 0},
          {134.8, -150, 897, 0, 1},
          {137.95, 330, 897, 0, 1},
          {138.25, 311, 898, -1.5, 1},
          {139.1, 326, 897, 0, 1},
          {196.6, 326, 897, 0, 1},
          {202.85, 1600, 897, 0, 1},
          {202.95, 1600, 897, 0, 0},
          {216, 1600, 897, 0, 0}}},
    };
    return list;
}

// A stretch of the timeline in which one vehicle raises dust; strength scales the puffs' alpha.
struct DustWindow {
    int vehicle;
    double start;
    double end;
    double strength;
};
// These times follow the vehicle tracks: vehicle 1 drives in from 45 to 49.2, and its window runs
// from 45 to 49.5. A drive that is retimed needs its window moved too.
constexpr DustWindow DUST_WINDOWS[] = {{0, 195.8, 200.8, 0.42},
                                       {1, 45, 49.5, 0.52},
                                       {1, 196.1, 201.7, 0.52},
                                       {3, 134.7, 138.6, 0.86},
                                       {3, 196.4, 203, 0.86}};

// People: A, B and C.
const std::vector<TrackKey>& personTrack(int who) {
    // Each person fades in as a vehicle door opens. A appears between 10.9 and 11.3 while vehicle
    // 0's door swings open from 10.7 to 11.2; B goes with vehicle 1 at 49.3 and C with vehicle 2
    // at 96.
    static const std::vector<TrackKey> a = {
        {0, 690, 968, 0, 0},      {10.9, 690, 968, 0, 0},  {11.3, 690, 968, 0, 1},
        {14.5, 708, 968, 0, 1},   {22, 750, 968, 0, 1},    {27, 750, 968, 0, 1},
        {31, 714, 968, 0, 1},     {39, 714, 968, 0, 1},    {43, 742, 968, 0, 1},
        {51, 742, 968, 0, 1},     {60, 730, 968, 0, 1},    {141.7, 730, 968, 0, 1},
        {142.8, 730, 981, 88, 1}, {167, 730, 981, 88, 1},  {172, 733, 968, 0, 1},
        {188, 685, 968, 0, 1},    {190.6, 685, 968, 0, 1}, {191, 685, 968, 0, 0},
        {216, 685, 968, 0, 0}};
    static const std::vector<TrackKey> b = {
        {0, 584, 968, 0, 0},     {49.3, 584, 968, 0, 0},  {49.8, 584, 968, 0, 1},
        {54, 603, 968, 0, 1},    {60, 704, 968, 0, 1},    {111.5, 704, 968, 0, 1},
        {114.5, 640, 968, 0, 1}, {134, 640, 968, 0, 1},   {166, 640, 968, 0, 1},
        {186, 577, 968, 0, 1},   {190.5, 577, 968, 0, 1}, {191, 577, 968, 0, 0},
        {216, 577, 968, 0, 0}};
    // C ends at (368, 911), which nearly meets the seat in the parked truck, (326 + 43, 897 + 14)
    // = (369, 911). From 193 drawPeople() takes the place from the truck, so a larger gap would
    // show as a jump.
    static const std::vector<TrackKey> c = {
        {0, 458, 968, 0, 0},    {96, 458, 968, 0, 0},   {96.5, 458, 968, 0, 1},
        {100, 474, 968, 0, 1},  {104, 615, 968, 0, 1},  {124, 615, 968, 0, 1},
        {129, 620, 981, 82, 1}, {164, 620, 981, 82, 1}, {169, 620, 968, 0, 1},
        {177, 604, 968, 0, 1},  {188, 384, 968, 0, 1},  {193, 368, 911, 0, 1},
        {216, 368, 911, 0, 1}};
    return who == 0 ? a : who == 1 ? b : c;
}

// The end is excluded, so two windows that touch do not overlap: at 22 A's walk is over and the
// photographing has begun.
bool within(double t, double a, double b) {
    return t >= a && t < b;
}

// The largest of the pulses max(0, 1 - |t - peak| / width).
double pulse(double t, std::initializer_list<double> peaks, double width) {
    // Starting from 0 supplies the floor, so moments far from the peaks give 0 and not a negative
    // strength.
    double best = 0;
    for (double peak : peaks)
        best = std::max(best, 1 - std::abs(t - peak) / width);
    return best;
}

// A figure's gesture at one moment.
struct Pose {
    double stride = -1;  // walking: the distance walked so far; -1 stands
    double wave = -1;    // waving: the arm's phase in turns; -1 keeps it down
    double flash = -1;   // photographing: the camera's flash strength; -1 no camera
    bool seated = false;
    // Alters the front arm when the figure neither waves nor holds a camera: 1 raises the hand, 2
    // lowers it.
    int variant = 0;
    // Used as a horizontal scale factor, so -1 mirrors the figure.
    double facing = 1;
};

// The x must be the track's own at the same t. Strides come from the distance covered and not from
// time, so the legs keep pace with the movement at whatever speed the keys give.
Pose poseOf(int who, double t, double x) {
    Pose pose;
    if (who == 0) {
        // Each from repeats the track's x at the start of that walk, so the stride begins at 0. At
        // 29 A has gone from 750 to 732, a stride of 18.
        const struct {
            double a, b, from;
        } walks[] = {{11.3, 22, 690}, {27, 31, 750}, {39, 43, 714}, {172, 188, 733}};
        for (const auto& w : walks) {
            if (within(t, w.a, w.b))
                pose.stride = std::abs(x - w.from);
        }
        pose.facing = within(t, 11.3, 22) || within(t, 39, 43) ? 1 : -1;
        if (within(t, 22, 27) || within(t, 31, 39) || within(t, 43, 51)) {
            // Between flashes the result is 0, not -1, so the camera stays up without rays. With a
            // width of 0.24, a moment 0.12 from a peak gives 0.5.
            pose.flash = pulse(t, {23.1, 26, 33.2, 37.2, 44.1, 48}, 0.24);
        }
        if (within(t, 51, 60))
            pose.wave = (t - 51) * 2.2;
        // The phase uses the plain time, and B has the same windows and rate, so the two wave in
        // step.
        if (within(t, 68, 73) || within(t, 81, 85))
            pose.wave = t * 1.4;
        // The last variant covers the time in which A's track tips the figure over by 88 degrees
        // and rights it again.
        pose.variant = within(t, 91, 141.7) ? 1 : within(t, 141.7, 172) ? 2 : 0;
    } else if (who == 1) {
        if (within(t, 49.3, 60))
            pose.stride = std::abs(x - 584);
        if (within(t, 166, 186))
            pose.stride = std::abs(x - 640);
        // The factor quickens the steps: the 64 units from 704 to 640 count as a stride of 89.6.
        if (within(t, 111.5, 114.5))
            pose.stride = std::abs(x - 704) * 1.4;
        if (within(t, 68, 73) || within(t, 81, 85))
            pose.wave = t * 1.4;
        // The bool becomes 0 or 1, so B does not take variant 2.
        pose.variant = within(t, 91, 111.5) || within(t, 120.5, 123) || within(t, 129, 166);
        pose.facing = within(t, 111.5, 186) ? -1 : 1;
    } else {
        if (within(t, 96.5, 104))
            pose.stride = std::abs(x - 458);
        if (within(t, 177, 188))
            pose.stride = std::abs(x - 604);
        if (within(t, 188, 193))
            pose.stride = std::abs(x - 384);
        if (within(t, 104, 112))
            pose.wave = (t - 104) * 2.4;
        pose.facing = t >= 177 ? -1 : 1;
        // From here on drawPeople() ignores C's own track and places the figure in the truck.
        pose.seated = t >= 193;
    }
    return pose;
}

// A navy line figure in its own units: feet on y = 0, head centred at (0, -13).
void drawFigure(QPainter& p, const Pose& pose, const QColor& colour) {
    const QPen pen = roundPen(colour, 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The feet swing in opposite directions by up to 3. A stride of 0 gives no swing, so a walk
    // starts from the standing pose.
    const double swing = pose.stride >= 0 ? std::sin(pose.stride / 4.5) * 3 : 0;
    if (pose.seated) {
        p.drawLine(QPointF(0, -5), QPointF(4, -5));
        p.drawLine(QPointF(4, -5), QPointF(4.5, 0));
    } else {
        p.drawLine(QPointF(0, -5), QPointF(-2 + swing, 0));
        p.drawLine(QPointF(0, -5), QPointF(2 - swing, 0));
    }
    p.drawLine(QPointF(0, -5), QPointF(0, -9.5));
    // Arms: one may wave, both may hold a camera up to the face.
    if (pose.flash >= 0) {
        p.drawLine(QPointF(0, -9), QPointF(3.5, -11));
        p.fillRect(QRectF(3, -12.8, 3.2, 2.4), colour);
        if (pose.flash > 0) {
            p.setPen(roundPen(withOpacity(lamp, pose.flash), 1));
            // Eight rays start 1.5 from the camera's front and reach 5.5 at full flash.
            for (int k = 0; k < 8; ++k) {
                const double a = k * M_PI / 4;
                const QPointF c(6.5, -11.6);
                p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * 1.5,
                           c + QPointF(std::cos(a), std::sin(a)) * (1.5 + 4 * pose.flash));
            }
            // The back arm below is still to be drawn and needs the figure's pen, not the flash's.
            p.setPen(pen);
        }
    } else if (pose.wave >= 0) {
        // With y growing downwards, -90 degrees points straight up; the arm rocks half a radian to
        // either side, one full swing for each whole unit of phase.
        const double a = -M_PI / 2 + 0.5 * std::sin(2 * M_PI * pose.wave);
        p.drawLine(QPointF(0, -9), QPointF(0, -9) + QPointF(std::cos(a), std::sin(a)) * 5);
    } else {
        // Lift is subtracted because y grows downwards: 1.2 puts the hand at -6.7, and -0.8 puts
        // it at -4.7.
        const double lift = pose.variant == 1 ? 1.2 : pose.variant == 2 ? -0.8 : 0;
        p.drawLine(QPointF(0, -9), QPointF(2.2, -5.5 - lift));
    }
    p.drawLine(QPointF(0, -9), QPointF(-2.2 + swing * 0.4, -5.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(0, -13), 3.0, 3.0);
}

// The sample places the vehicle, while t is needed separately for the door, which has its own
// track.
void drawVehicle(QPainter& painter, int index, const TrackSample& at, double t) {
    if (at.opacity <= 0.001)
        return;
    const Vehicle& v = vehicles()[static_cast<size_t>(index)];
    const double s = v.scale;
    const double L = v.length;
    painter.save();
    // Multiplied into the painter's opacity, so a fade set by the caller still counts.
    painter.setOpacity(painter.opacity() * at.opacity);
    // Together these four transforms turn the body about its local point (L / 2, 16) and still put
    // its unrotated top left corner at the sample. For vehicle 0 at x 646 the pivot lies at 646 +
    // 1.35 * 32 = 689.2.
    painter.translate(at.x + s * L / 2, at.y + 16 * s);
    painter.rotate(at.rotation);
    painter.scale(s, s);
    painter.translate(-L / 2, -16);
    painter.setPen(Qt::NoPen);
    if (index == 3) {
        // The truck: a low bed and a cab up front.
        painter.fillRect(QRectF(0, 14, L * 0.62, 13), v.body);
        painter.fillRect(QRectF(0, 10, 3, 5), v.body);
        QPainterPath cab;
        cab.moveTo(L * 0.6, 27);
        cab.lineTo(L * 0.6, 3);
        cab.lineTo(L * 0.86, 3);
        cab.lineTo(L, 14);
        cab.lineTo(L, 27);
        cab.closeSubpath();
        painter.fillPath(cab, v.body);
        painter.fillRect(QRectF(L * 0.65, 6, L * 0.17, 7), glass);
    } else {
        QPainterPath body;
        body.moveTo(0, 27);
        body.lineTo(0, 13);
        body.lineTo(L * 0.22, 12);
        body.lineTo(L * 0.32, 1);
        body.lineTo(L * 0.72, 1);
        body.lineTo(L * 0.84, 12);
        body.lineTo(L, 14);
        body.lineTo(L, 27);
        body.closeSubpath();
        painter.fillPath(body, v.body);
        painter.setBrush(glass);
        if (index == 1) {
            painter.drawRoundedRect(QRectF(L * 0.34, 3.5, L * 0.16, 7), 2, 2);
            painter.drawRoundedRect(QRectF(L * 0.53, 3.5, L * 0.16, 7), 2, 2);
        } else {
            QPolygonF window({QPointF(L * 0.34, 11), QPointF(L * 0.38, 3.5), QPointF(L * 0.68, 3.5),
                              QPointF(L * 0.76, 11)});
            painter.drawPolygon(window);
        }
    }
    painter.fillRect(QRectF(-3, 21, 6, 4), lamp);
    painter.fillRect(QRectF(v.headLamp, 21, 6, 4), lamp);
    // The tyre brush is set inside the loop because the hub leaves the lamp colour behind for the
    // next wheel.
    for (double wx : v.wheels) {
        painter.setBrush(tyre);
        painter.drawEllipse(QPointF(wx, 27), 6, 6);
        painter.setBrush(lamp);
        painter.drawEllipse(QPointF(wx, 27), 2, 2);
    }
    if (index == 1) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tyre, 3));
        painter.drawEllipse(QPointF(3.5, 20.5), 6.5, 6.5);
        painter.setPen(Qt::NoPen);
    }
    // The panel stands on its hinge, 14 below the body's top, and turns by up to 28 degrees. The
    // threshold skips a door that is shut.
    const double open = keyframeScalar(v.doorTrack, t);
    if (open > 0.001) {
        painter.save();
        painter.translate(v.door, 14);
        painter.rotate(28 * open);
        painter.setBrush(withOpacity(v.body, 0.96));
        painter.setPen(QPen(withOpacity(tyre, 0.72), 1));
        painter.drawRect(QRectF(-6, -14, 13, 14));
        painter.restore();
    }
    painter.restore();
}

// Four puffs for each active window trail from the vehicle's left edge, which is its rear as it
// drives right. Over a cycle a puff grows from radius 3.5 to 10.5, drifts back 42, rises 12 and
// fades. Halfway it has radius 7 and half its alpha.
void drawDust(QPainter& painter, double t) {
    painter.setPen(Qt::NoPen);
    for (const DustWindow& w : DUST_WINDOWS) {
        if (!within(t, w.start, w.end))
            continue;
        const TrackSample v = trafficVehicle(w.vehicle, t);
        if (v.opacity <= 0.001)
            continue;
        // A cycle lasts 1 / 0.72, about 1.39 time units. The alpha reaches 0 as a cycle ends,
        // which hides the puff's return to the start.
        const double w0 = 0.72 * (t - w.start);
        for (int k = 0; k < 4; ++k) {
            const double f = fract(w0 + 0.23 * k);
            const double r = 3.5 + 7 * f;
            const QPointF c(v.x - 3 - 42 * f, v.y + 30 - 12 * f + 2 * std::sin(2 * M_PI * f + k));
            painter.setBrush(withOpacity(dust, (1 - f) * w.strength * v.opacity));
            painter.drawEllipse(c, r, r);
        }
    }
}

// Rays are spread evenly over the full circle. The pen is left changed on the painter, so what is
// drawn next has to set its own.
void drawRays(QPainter& painter, QPointF centre, int count, double inner, double outer,
              double width, double opacity) {
    if (opacity <= 0)
        return;
    painter.setPen(roundPen(withOpacity(lamp, opacity), width));
    for (int k = 0; k < count; ++k) {
        const double a = 2 * M_PI * k / count;
        const QPointF d(std::cos(a), std::sin(a));
        painter.drawLine(centre + d * inner, centre + d * outer);
    }
}

void drawTrafficEffects(QPainter& painter, double t) {
    // Two flashes, at 49.55 and 50.05, while vehicle 1's door is opening. The strokes start at
    // 622, just ahead of the parked body, whose right end is at 530 + 68 * 1.35 = 621.8.
    static const std::vector<ScalarKey> slam = {{0, 0},    {49.3, 0},     {49.55, 0.72},
                                                {49.8, 0}, {50.05, 0.72}, {50.3, 0}};
    const double s = keyframeScalar(slam, t);
    if (s > 0) {
        painter.setPen(roundPen(withOpacity(lamp, s), 2));
        painter.drawLine(QPointF(622, 907), QPointF(631, 901));
        painter.drawLine(QPointF(624, 911), QPointF(635, 911));
        painter.drawLine(QPointF(622, 915), QPointF(631, 921));
    }
    if (within(t, 137.7, 138.7)) {
        // The burst enters at a third of its strength, peaks at 138.1 with an outer radius of 18
        // and has faded to 0 by 138.7. It sits near the truck's front, which reaches about 446 at
        // 137.95, the moment vehicle 2 is thrown up.
        const double c = std::max(0.0, 1 - std::abs(t - 138.1) / 0.6);
        const double r = 8 + 10 * c;
        drawRays(painter, QPointF(442, 920), 8, 0.42 * r, r, 4, c);
    }
    // The loose wheel comes to rest at (730, 916) at 141.78. The burst at that point peaks at
    // 141.8, and A starts to tip over at 141.7, so these times belong together.
    static const std::vector<TrackKey> wheel = {
        {137.95, 449, 926, 0, 0},   {138.15, 466, 900, 60, 1}, {139, 526, 824, 240, 1},
        {139.9, 615, 792, 480, 1},  {140.8, 694, 846, 720, 1}, {141.78, 730, 916, 940, 1},
        {142.15, 730, 916, 1020, 0}};
    if (within(t, 137.95, 142.15)) {
        const TrackSample w = keyframeSample(wheel, t);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(tyre, w.opacity));
        painter.drawEllipse(QPointF(w.x, w.y), 9, 9);
        painter.setBrush(withOpacity(lamp, w.opacity));
        painter.save();
        painter.translate(w.x, w.y);
        painter.rotate(w.rotation);
        // The dot sits off the wheel's centre so that the rotation can be seen.
        painter.drawEllipse(QPointF(1.5, 0), 3, 3);
        painter.restore();
    }
    if (within(t, 141.5, 142.3)) {
        drawRays(painter, QPointF(730, 916), 6, 0, 11, 2.2,
                 std::max(0.0, 1 - std::abs(t - 141.8) / 0.42));
    }
    // Sparkles of the two pairs' exchanges.
    if (within(t, 60, 91)) {
        // The sparkles lie midway between the two people: A at 730 and B at 704 give 717. The
        // second place, 628, is the rounded middle of C at 615 and B at 640. Between peaks c is 0
        // and drawRays() draws nothing.
        const double c = pulse(t, {63, 66.7, 75.8, 79.3, 87, 90}, 0.34);
        drawRays(painter, QPointF(717, 951), 8, 2 + 2 * c, 8 + 8 * c, 2.2, c);
    }
    if (within(t, 114.5, 129)) {
        const double c = pulse(t, {117.4, 120, 124.9, 128}, 0.34);
        drawRays(painter, QPointF(628, 951), 8, 2 + 2 * c, 8 + 8 * c, 2.2, c);
    }
}

// The pair's lean towards each other while they talk.
double meetShift(int who, double t) {
    const struct {
        double a, b;
        int left, right;
    } windows[] = {{60, 68, 0, 1}, {73, 81, 0, 1}, {85, 91, 0, 1}, {114.5, 129, 2, 1}};
    for (const auto& w : windows) {
        if (!within(t, w.a, w.b))
            continue;
        // Half a sine wave is 0 at both ends of the window, so a figure leaves and rejoins its
        // track without a jump. The shift is largest, 10, midway, as at 64 in the first window.
        const double k = std::sin(M_PI * (t - w.a) / (w.b - w.a));
        if (who == w.left)
            return 10 * k;
        if (who == w.right)
            return -10 * k;
    }
    return 0;
}

void drawPeople(QPainter& painter, double t) {
    for (int who = 0; who < 3; ++who) {
        TrackSample at = keyframeSample(personTrack(who), t);
        // The pose is taken from the track's x before the conversation shift is added, so the
        // shift does not set the legs walking.
        const Pose pose = poseOf(who, t, at.x);
        if (pose.seated) {
            // Riding off in the truck.
            const TrackSample truck = trafficVehicle(3, t);
            // The offset is the seat within the truck. Taking over its rotation and opacity makes
            // the rider tilt and fade with it.
            at = {truck.x + 43, truck.y + 14, truck.rotation, truck.opacity};
        }
        if (at.opacity <= 0.001)
            continue;
        painter.save();
        painter.setOpacity(painter.opacity() * at.opacity);
        painter.translate(at.x + meetShift(who, t), at.y);
        painter.rotate(at.rotation);
        // Scaling comes inside the rotation, so mirroring a figure does not reverse the direction
        // in which it falls.
        painter.scale(pose.facing * 1.22, 1.22);
        drawFigure(painter, pose, navy);
        painter.restore();
    }
}

// --- Climb ---------------------------------------------------------------------------------

struct Segment {
    // Bounds in progress, both included.
    double start;
    double end;
    // How many separate pulls the stretch is divided into.
    int moves;
};
// These stretches match the moving parts of the climbers' keys: the first covers the rise from 760
// to 675. The two mostly take turns, one climbing while the other holds.
constexpr Segment CLIMBER_ONE_MOVES[] = {
    {0.07, 0.16, 4}, {0.27, 0.38, 4}, {0.49, 0.6, 4}, {0.71, 0.82, 4}, {0.91, 0.94, 2}};
constexpr Segment CLIMBER_TWO_MOVES[] = {
    {0.17, 0.24, 3}, {0.39, 0.46, 3}, {0.61, 0.68, 3}, {0.83, 0.9, 3}, {0.94, 0.96, 2}};

// Times are progress from 0 to 1, not the vehicles' timeline. The argument 1 selects the first
// climber, and other values give the second.
const std::vector<TrackKey>& climberKeys(int climber) {
    static const std::vector<TrackKey> one = {
        {0, 278, 760, 0, 0},       {0.03, 278, 760, 0, 0},   {0.04, 278, 760, 0, 0.9},
        {0.07, 278, 760, 0, 0.9},  {0.11, 274, 718, 5, 0.9}, {0.16, 270, 675, -3, 0.9},
        {0.27, 270, 675, -3, 0.9}, {0.33, 275, 622, 5, 0.9}, {0.38, 269, 575, -3, 0.9},
        {0.49, 269, 575, -3, 0.9}, {0.55, 263, 523, 4, 0.9}, {0.6, 258, 475, -4, 0.9},
        {0.71, 258, 475, -4, 0.9}, {0.77, 251, 422, 5, 0.9}, {0.82, 246, 375, -3, 0.9},
        {0.91, 246, 375, -3, 0.9}, {0.94, 242, 337, 0, 0.9}, {0.97, 242, 337, 0, 0.9},
        {0.99, 242, 337, 0, 0},    {1, 242, 337, 0, 0}};
    // The last keys are the fall: between 0.96 and 0.99 the second climber drops from 340 to 940,
    // turns through 690 degrees and fades out.
    static const std::vector<TrackKey> two = {
        {0, 292, 770, 0, 0},         {0.04, 292, 770, 0, 0},    {0.05, 292, 770, 0, 0.9},
        {0.17, 292, 770, 0, 0.9},    {0.2, 286, 738, -5, 0.9},  {0.24, 280, 705, 3, 0.9},
        {0.39, 280, 705, 3, 0.9},    {0.42, 278, 658, -5, 0.9}, {0.46, 274, 610, 3, 0.9},
        {0.61, 274, 610, 3, 0.9},    {0.64, 270, 560, -4, 0.9}, {0.68, 265, 510, 3, 0.9},
        {0.83, 265, 510, 3, 0.9},    {0.86, 261, 460, -5, 0.9}, {0.9, 257, 410, 3, 0.9},
        {0.94, 263, 340, 0, 0.9},    {0.96, 263, 340, 0, 0.9},  {0.97, 278, 372, 75, 0.9},
        {0.985, 324, 875, 590, 0.8}, {0.99, 337, 940, 690, 0},  {1, 337, 940, 690, 0}};
    return climber == 1 ? one : two;
}

// A climber in figure units: arms up on the rock, or reaching, or spread in a fall.
void drawClimber(QPainter& p, double reach, bool falling) {
    p.setPen(roundPen(navy, 1.8));
    p.drawLine(QPointF(0, -9), QPointF(0, -1));
    if (falling) {
        p.drawLine(QPointF(0, -8), QPointF(-6, -13));
        p.drawLine(QPointF(0, -8), QPointF(6, -13));
        p.drawLine(QPointF(0, -1), QPointF(-6, 5));
        p.drawLine(QPointF(0, -1), QPointF(6, 5));
    } else {
        // At a reach of 1 the raised hand goes from (-3, -16) to (-1, -19), while the other drops
        // from -13 to -8.
        const QPointF up(-3 + 2 * reach, -16 - 3 * reach);
        p.drawLine(QPointF(0, -8), up);
        p.drawLine(QPointF(0, -8), QPointF(4, -13 + 5 * reach));
        p.drawLine(QPointF(0, -1), QPointF(-3, 5));
        p.drawLine(QPointF(0, -1), QPointF(3, 4));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(navy);
    p.drawEllipse(QPointF(0, -13), 4.2, 4.2);
}

}  // namespace

// Interpolates linearly between the keys around the time and holds the end keys outside them. At
// 8.3, halfway between the keys at 6 and 10.6, vehicle 0 stands at -100 + 746 * 0.5 = 273. The
// track must be sorted by time; an empty one gives a default sample.
TrackSample keyframeSample(std::span<const TrackKey> track, double time) {
    if (track.empty())
        return {};
    auto sample = [](const TrackKey& k) { return TrackSample{k.x, k.y, k.rotation, k.opacity}; };
    if (time <= track.front().time)
        return sample(track.front());
    if (time >= track.back().time)
        return sample(track.back());
    size_t i = 1;
    // The scan stops inside the track because the time is already known to lie before the last
    // key. Two keys that share a time make a cut: the first value holds at that time, the second
    // just after it.
    while (track[i].time < time)
        ++i;
    const TrackKey& a = track[i - 1];
    const TrackKey& b = track[i];
    if (b.time <= a.time)
        return sample(b);
    const double f = (time - a.time) / (b.time - a.time);
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f,
            a.rotation + (b.rotation - a.rotation) * f, a.opacity + (b.opacity - a.opacity) * f};
}

// Works like keyframeSample() for a single number, with 0 for an empty track.
double keyframeScalar(std::span<const ScalarKey> track, double time) {
    if (track.empty())
        return 0;
    if (time <= track.front().time)
        return track.front().value;
    if (time >= track.back().time)
        return track.back().value;
    size_t i = 1;
    while (track[i].time < time)
        ++i;
    const ScalarKey& a = track[i - 1];
    const ScalarKey& b = track[i];
    if (b.time <= a.time)
        return b.value;
    return a.value + (b.value - a.value) * (time - a.time) / (b.time - a.time);
}

// Progress 0.5 gives 108. Values outside 0 to 1 hold the first or last moment.
double trafficTime(double progress) {
    return std::clamp(progress, 0.0, 1.0) * 216;
}

// The index is not checked and must be 0 to 3. Vehicles, dust and the truck's rider share this
// lookup, which keeps them together.
TrackSample trafficVehicle(int index, double t) {
    return keyframeSample(vehicles()[static_cast<size_t>(index)].track, t);
}

// Turns steady progress into a climb by pulls: within a stretch the time stands still, advances,
// then stands still again for each move. A stretch maps its own ends to themselves, so entering or
// leaving it causes no jump.
double climberTime(int climber, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    const std::span<const Segment> segments = climber == 1
                                                  ? std::span<const Segment>(CLIMBER_ONE_MOVES)
                                                  : std::span<const Segment>(CLIMBER_TWO_MOVES);
    for (const Segment& s : segments) {
        if (p < s.start || p > s.end)
            continue;
        const double local = (p - s.start) / (s.end - s.start) * s.moves;
        // At the end of a four-move stretch local is 4; the cap keeps k at 3, so the phase is 1
        // and the last move is complete.
        const double k = std::floor(std::min(local, s.moves - 0.000001));
        const double phase = local - k;
        // The first and last 22 percent of a move are rest, with the eased motion in the 56
        // percent between. In the stretch from 0.07 to 0.16, a progress of 0.0745 is 0.2 into the
        // first move and still returns 0.07.
        const double eased = smoothstep(std::clamp((phase - 0.22) / 0.56, 0.0, 1.0));
        return s.start + (s.end - s.start) * (k + eased) / s.moves;
    }
    return p;
}

TrackSample climberTrack(int climber, double progress) {
    return keyframeSample(climberKeys(climber), climberTime(climber, progress));
}

// The order sets the layers: dust behind the vehicles, people in front of them, effects on top.
// The helpers leave pens and brushes changed, which the save and restore keep from the caller.
void drawTrafficStory(QPainter& painter, double progress) {
    const double t = trafficTime(progress);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawDust(painter, t);
    for (int i = 0; i < 4; ++i)
        drawVehicle(painter, i, trafficVehicle(i, t), t);
    drawPeople(painter, t);
    drawTrafficEffects(painter, t);
    painter.restore();
}

void drawClimberStory(QPainter& painter, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const TrackSample one = climberTrack(1, p);
    const TrackSample two = climberTrack(2, p);
    // Both climbers are moved 40 to the right of their tracks. The rope, the lowered line and the
    // figures use these points, so they stay joined.
    const QPointF c1(one.x + 40, one.y);
    const QPointF c2(two.x + 40, two.y);

    // The rope goes at 0.95, before the second climber's fall begins at 0.96, and is also left out
    // while either climber is hidden.
    if (p < 0.95 && one.opacity > 0.001 && two.opacity > 0.001) {
        const QPointF from = c1 + QPointF(1, 5);
        const QPointF to = c2 + QPointF(-1, 3);
        // The curve's control points scale with this vertical gap, so the rope bows out more as
        // the climbers move apart.
        const double d = std::abs(to.y() - from.y());
        QPainterPath rope(from);
        rope.cubicTo(c1 + QPointF(9 + 0.035 * d, 5 + 0.36 * d),
                     c2 + QPointF(6 + 0.025 * d, 3 - 0.28 * d), to);
        QPen pen(withOpacity(navy, 0.34), 1.25, Qt::SolidLine, Qt::RoundCap);
        setCanvasDash(pen, 2.2, 2.8, 0);
        painter.strokePath(rope, pen);
    }

    // The partner on the ledge: walks out, lowers a glowing line, walks back.
    double f = 0;
    // The helper walks out until 0.495, stands, has the line down from 0.54 to 0.625, stands again
    // and walks back from 0.645. In each of these moving phases b runs from 0 to 1.
    if (p >= 0.43 && p < 0.7) {
        QPointF at(282, 352);
        double facing = 1;
        double b = 0;
        bool walking = false;
        if (p < 0.495) {
            b = (p - 0.43) / 0.065;
            at = QPointF(154, 330) + (QPointF(282, 352) - QPointF(154, 330)) * smoothstep(b);
            walking = true;
        } else if (p >= 0.645) {
            b = (p - 0.645) / 0.055;
            at = QPointF(282, 352) + (QPointF(154, 330) - QPointF(282, 352)) * smoothstep(b);
            facing = -1;
            walking = true;
        } else if (p >= 0.54 && p < 0.625) {
            b = (p - 0.54) / 0.085;
            // Fades in over the first 14 percent of the phase and out over the last 14, with 1
            // between them: b = 0.07 gives 0.5.
            f = std::min({b / 0.14, (1 - b) / 0.14, 1.0});
            QPainterPath line(at + QPointF(3, 1));
            line.cubicTo(at + QPointF(39, 24), c2 + QPointF(21, -93), c2 + QPointF(0, -11));
            // A wide dark stroke under a narrow bright one gives the glow. Both use the same dash
            // pattern and offset, so their dashes coincide while they travel along the line.
            QPen outer(withOpacity(QColor(190, 112, 26), 0.52 * f), 3.2, Qt::SolidLine,
                       Qt::RoundCap);
            setCanvasDash(outer, 7, 3.5, -118 * b);
            painter.strokePath(line, outer);
            QPen inner(withOpacity(QColor(252, 224, 132), 0.96 * f), 1.65, Qt::SolidLine,
                       Qt::RoundCap);
            setCanvasDash(inner, 7, 3.5, -118 * b);
            painter.strokePath(line, inner);
            painter.setPen(Qt::NoPen);
            // The sparks flicker nine times during the phase, with an alpha between 0.42 and 0.82
            // before the fade is applied.
            painter.setBrush(
                withOpacity(QColor(252, 224, 132), f * (0.62 + 0.2 * std::sin(18 * M_PI * b))));
            const QPointF end = c2 + QPointF(0, -11);
            for (QPointF o : {QPointF(-5, -5), QPointF(5, -7), QPointF(7, 1)}) {
                painter.drawEllipse(end + o, 1.8, 1.8);
            }
        }
        painter.save();
        painter.translate(at);
        painter.scale(0.74 * facing, 0.74);
        Pose pose;
        // The stride swings between 0 and 4.5 pi six times in a walk. Staying at 0 or above
        // matters, because a negative stride means standing.
        if (walking)
            pose.stride = 4.5 * (M_PI / 2) * std::sin(12 * M_PI * b) + 4.5 * M_PI / 2;
        drawFigure(painter, pose, navy);
        painter.restore();
    }

    // Rises to 1 just after the rope has gone and is back at 0 by 0.97. It drives both the first
    // climber's short line and the second one's reach.
    static const std::vector<ScalarKey> mark = {
        {0, 0}, {0.95, 0}, {0.954, 1}, {0.967, 1}, {0.97, 0}};
    const double stroke = keyframeScalar(mark, p);
    // The second climber's reach is the larger of the grasp for the lowered line, at most 0.82,
    // and the later stroke. The spread pose starts at 0.97, when the body is already turning.
    const struct {
        const TrackSample& track;
        QPointF at;
        double reach;
        bool falling;
    } climbers[] = {{one, c1, 0, false}, {two, c2, std::max(0.82 * f, stroke), p >= 0.97}};
    for (const auto& c : climbers) {
        if (c.track.opacity <= 0.001)
            continue;
        painter.save();
        painter.setOpacity(painter.opacity() * c.track.opacity);
        painter.translate(c.at);
        painter.rotate(c.track.rotation);
        painter.scale(0.56, 0.56);
        drawClimber(painter, c.reach, c.falling);
        // The first climber is recognised by address, which works because the table holds a
        // reference to the sample; a copy would not match. The line is drawn in that climber's
        // rotated and scaled units.
        if (&c.track == &one && stroke > 0) {
            QPainterPath mark(QPointF(2, -4));
            mark.lineTo(9, -6);
            mark.lineTo(16, -5);
            painter.strokePath(mark, roundPen(withOpacity(navy, stroke), 1.6));
        }
        painter.restore();
    }
    painter.restore();
}

}  // namespace tarnbell
