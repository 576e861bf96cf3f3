/*
 * Draws the cliff-climbing skits as a function of playback time and keeps no state of its own
 * between frames. climb() first turns playback time into story time, where the rests between
 * stretches of climbing pass quickly, and takes each climber's pose from that. The leader climbs
 * during pitches one to six of seven and the second follows one pitch behind. Once a climber is
 * up, time runs one to one, and the scene number picks what happens on the ledge. Coordinates are
 * those of the cliff outline, with y growing downwards.
 */
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell::SkitScenes {

namespace {

// A pitch is a seventh of the story: its climbing share plays 1.5 times fast, its rest share
// about 4.9 times fast.
constexpr double CLIMB_SHARE = 0.55;
constexpr double REST_SHARE = 0.45;
// The rates are playback seconds per story second, so story to playback multiplies by them and
// playback to story divides.
constexpr double CLIMB_RATE = 2.0 / 3.0;
constexpr double REST_RATE = 11.0 / 54.0;

// With these constants a pitch shrinks to 11/24 of its story length: 12 story seconds become 4.4 +
// 1.1 = 5.5 played.
double pitchInPlayback(double pitch) {
    return CLIMB_SHARE * pitch * CLIMB_RATE + REST_SHARE * pitch * REST_RATE;
}

}  // namespace

// Whole pitches are counted at their fixed played length and the remainder is split at the
// climb/rest boundary. For a duration of 84 and s = 20, one pitch gives 5.5, then 6.6 climbing
// seconds give 4.4 and 1.4 resting seconds about 0.29, so about 10.19.
double climbPlaybackTime(double s, double duration) {
    double p = duration / 7;
    double g = pitchInPlayback(p);
    // Times up to zero, and NaN, pass through unchanged; past the end the clock runs one to one
    // from 7 * g, so both ends join without a jump.
    if (!(s > 0))
        return s;
    if (s >= duration)
        return s - duration + 7 * g;
    double k = std::floor(s / p);
    double r = s - k * p;
    return k * g + std::min(r, CLIMB_SHARE * p) * CLIMB_RATE +
           std::max(r - CLIMB_SHARE * p, 0.0) * REST_RATE;
}

// Exact inverse of climbPlaybackTime, branch for branch. A change to the shares, the rates or the
// end handling has to keep the two in step, since the skits convert in both directions.
double climbStoryTime(double t, double duration) {
    double p = duration / 7;
    double g = pitchInPlayback(p);
    if (!(t > 0))
        return t;
    if (t >= 7 * g)
        return duration + (t - 7 * g);
    double k = std::floor(t / g);
    double r = t - k * g;
    double climbing = CLIMB_SHARE * p * CLIMB_RATE;
    return k * p + std::min(r, climbing) / CLIMB_RATE + std::max(r - climbing, 0.0) / REST_RATE;
}

// Each climber leaves the warped clock at the top of their own climb, so that topping out plays in
// real seconds even while the other still climbs. For a duration of 84 the leader's end is 72,
// reached at 33 played; at 35 this gives 74, where climbStoryTime would give 75.
double climberStoryTime(double t, double duration, bool second) {
    double end = second ? duration : 6 * duration / 7;
    double endPlayback = climbPlaybackTime(end, duration);
    if (t < endPlayback)
        return climbStoryTime(t, duration);
    return end + (t - endPlayback);
}

// Playback seconds since story time passed 0.47 of the duration; negative before that.
double showerClock(double t, double duration) {
    return t - climbPlaybackTime(0.47 * duration, duration);
}

}  // namespace tarnbell::SkitScenes

namespace tarnbell::SkitScenes {

namespace {

using Still = FigureKind::Still;

// Fractions of a pitch at which the eight moves of that pitch begin, with the ninth entry ending
// the last move. The leader's last value equals CLIMB_SHARE, so the leader is still for the whole
// rest share. Values must rise strictly, because climbingPose divides by their differences.
constexpr double LEADER_THRESHOLDS[9] = {0, 0.08, 0.125, 0.205, 0.26, 0.345, 0.4, 0.485, 0.55};
constexpr double SECOND_THRESHOLDS[9] = {0.055, 0.105, 0.18, 0.23, 0.315, 0.36, 0.425, 0.47, 0.52};
constexpr double SUMMIT_SCALE = 0.24;

double ledgeY(const CliffOutline& o, double x) {
    return keyframeValue(o.ledge, x);
}
double faceX(const CliffOutline& o, double y) {
    return keyframeTime(o.face, y);
}

QPointF lerp(QPointF a, QPointF b, double w) {
    return a + (b - a) * w;
}

QColor summitColor(TheatreTheme theme) {
    return theme == TheatreTheme::color ? QColor::fromRgbF(0.063f, 0.149f, 0.208f)
                                        : theatre::chalk();
}

// Summit figures are one colour; in the mineral theme they are drawn outside and then inside
// the cliff so that they read the same over both.
void summitFigure(QPainter& painter, TheatreTheme theme, FigureKind kind, QPointF at, double facing,
                  double scale = SUMMIT_SCALE, double rotation = 0) {
    QColor color = summitColor(theme);
    FigureAnatomy::drawCliffClipped(painter, theme, [&] {
        SkitCast::drawFigure(painter, theme, kind, color, at.x(), at.y(), facing, scale, rotation);
    });
}

// Standing figures are set one unit above the ledge line.
QPointF onLedge(const CliffOutline& o, double x) {
    return {x, ledgeY(o, x) - 1};
}

struct Placement {
    FigureKind kind;
    QPointF point;
    double facing;
};

// The leader's part in scene 7, with a in seconds after the climb. It starts at topX - 28, where
// climb() leaves the leader standing, so the handover at 7 shows no jump.
std::optional<Placement> summitLeader(const CliffOutline& o, double a) {
    double topX = o.top().x();
    if (a < 7)
        return std::nullopt;
    if (a < 12) {
        double x = topX - 28 - 74 * skitClamp01((a - 7) / 5);
        // Dividing by the scale turns ground distance into the figure's own units, which keeps the
        // stride matched to the distance covered.
        return Placement{FigureKind::walk(ledgeDistance(o, topX - 28, x) / SUMMIT_SCALE),
                         onLedge(o, x), -1};
    }
    if (a < 23.3) {
        return Placement{FigureKind::still(Still::handOnHead), onLedge(o, topX - 102), 1};
    }
    double r = a - 23.3;
    double d = r;
    if (r < 0.36) {
        double v = r / 0.36;
        // Integral of a smoothstep speed ramp. At v = 1 it gives 0.18 with a slope of one, which
        // is where the r - 0.18 branch takes over, so the run eases up to 42 units per second
        // without a jerk.
        d = 0.36 * (v * v * v - 0.5 * v * v * v * v);
    } else {
        d = r - 0.18;
    }
    double x = topX - 102 - 42 * d;
    if (!(x > -30))
        return std::nullopt;
    return Placement{FigureKind::run(ledgeDistance(o, topX - 102, x) / SUMMIT_SCALE), onLedge(o, x),
                     -1};
}

}  // namespace

// Poses a climber from story time alone. The height is cut into 48 steps, six pitches of eight
// moves, and each move raises one hand, then the hip, then the foot of the same side. Leader,
// duration 84, s = 39.48: pitch index 3, f = 0.29, four thresholds passed, h about 4.35, so m = 28
// with the lead hand already up at 30 and the hip still at 28.
FigureAnatomy::Pose climbingPose(bool second, const CliffOutline& o, double s, double duration) {
    const double p = duration / 7;
    const double* T = second ? SECOND_THRESHOLDS : LEADER_THRESHOLDS;
    const double B = o.climbStartY;
    const double topY = o.top().y();
    const double u = (B - topY) / 48;

    double e = std::max(s - (second ? p : 0), 0.0) / p;
    double n = std::floor(e);
    // Capping the pitch index at 5 and f at 1 holds the climber at the top of the last pitch for
    // later times.
    double m0 = std::min(n, 5.0);
    double f = std::min(e - m0, 1.0);
    int k = 0;
    // Stops at 7 so that T[k + 1] stays within the nine entries.
    for (int i = 1; i <= 7; ++i)
        k += f >= T[i];
    double h = k + skitClamp01((f - T[k]) / (T[k + 1] - T[k]));
    // At the end of a pitch h is 8; capping l at 7 makes that the finished eighth move with q = 1,
    // instead of the start of a ninth.
    int l = std::min(int(std::floor(h)), 7);
    int m = l + 8 * int(m0);
    double q = h - l;
    bool even = m % 2 == 0;
    // Lead limbs rest on even steps and trail limbs on odd ones. Each moves two steps at a time,
    // so where one move ends is where the next begins.
    int o2 = m + m % 2;

    FigureAnatomy::Pose pose;
    // The hip rises one step between q = 0.38 and 0.78, after the hand has its hold and before the
    // foot moves.
    double hipY = B - (skitSmoothstep((q - 0.38) / 0.4) + m) * u;
    pose.hip = QPointF(faceX(o, hipY) + 9, hipY);
    double a = 2 * skitSmoothstep(q / 0.3);
    double b = 2 * skitSmoothstep((q - 0.78) / 0.22);
    auto onFace = [&](double y) {
        // Near the top the reach goes past the cliff edge, so holds are kept no higher than the
        // edge.
        y = std::max(y, topY);
        return QPointF(faceX(o, y), y);
    };
    pose.leadHand = onFace(B - ((even ? a : 0) + o2) * u - 12);
    pose.trailHand = onFace(B - ((even ? 0 : a) + m + (even ? 1 : 0)) * u - 3.5);
    pose.leadFoot = onFace(B - ((even ? b : 0) + o2) * u + 7.5);
    pose.trailFoot = onFace(B - ((even ? 0 : b) + m + (even ? 1 : 0)) * u + 7.5);
    pose.uprightness = 0;
    return pose;
}

// Empty before the climber sets off and again four seconds after their end, when a standing figure
// takes over. Past the end, s must count real seconds, as climberStoryTime supplies it.
std::optional<FigureAnatomy::Pose> climberPose(bool second, const CliffOutline& o, double s,
                                               double duration) {
    const double p = duration / 7;
    const double end = second ? duration : 6 * duration / 7;
    if (second ? s < p : s < 0)
        return std::nullopt;
    if (s < end)
        return climbingPose(second, o, s, duration);
    double e = s - end;
    if (e >= 4)
        return std::nullopt;
    // Topping out starts from the frozen last climbing pose: hands to the ledge by 0.65, hip and
    // lead foot by 2, trail foot by 3, then upright by 4.
    FigureAnatomy::Pose pose = climbingPose(second, o, end, duration);
    double topX = o.top().x();
    double F = ledgeY(o, topX - 3) - 1;
    QPointF A(topX - 1, F - 4);
    QPointF C(topX - 5, F - 11);
    pose.hip = lerp(pose.hip, A, skitClamp01((e - 0.65) / 1.35));
    // The last hip height is that of a standing figure, 40 units at SUMMIT_SCALE, or 9.6, and topX
    // - 3 is where the summit walk begins.
    pose.hip = lerp(pose.hip, QPointF(topX - 3, F - 9.6), skitClamp01(e - 3));
    pose.leadHand = lerp(pose.leadHand, QPointF(topX - 1, F - 1), skitClamp01(e / 0.65));
    pose.leadHand = lerp(pose.leadHand, C, skitClamp01(e - 3));
    pose.trailHand = lerp(pose.trailHand, QPointF(topX - 5, F - 1), skitClamp01(e / 0.65));
    pose.trailHand = lerp(pose.trailHand, QPointF(topX - 7, F - 11), skitClamp01(e - 3));
    pose.leadFoot = lerp(pose.leadFoot, QPointF(topX - 1, F), skitClamp01((e - 0.65) / 1.35));
    pose.trailFoot = lerp(pose.trailFoot, QPointF(topX - 5, F), skitClamp01(e - 2));
    pose.uprightness = skitClamp01(e - 3);
    return pose;
}

// Length along the ledge's bends between two x values, in either order. The sum relies on the
// ledge points being stored with rising x.
double ledgeDistance(const CliffOutline& o, double from, double to) {
    double a = std::min(from, to), b = std::max(from, to);
    double total = 0;
    QPointF previous(a, ledgeY(o, a));
    for (const QPointF& point : o.ledge) {
        if (point.x() > a && point.x() < b) {
            QPointF here(point.x(), ledgeY(o, point.x()));
            total += std::hypot(here.x() - previous.x(), here.y() - previous.y());
            previous = here;
        }
    }
    QPointF last(b, ledgeY(o, b));
    return total + std::hypot(last.x() - previous.x(), last.y() - previous.y());
}

namespace {

// Measured over a 36 unit span so that small kinks do not tilt the bear abruptly. Positive means
// falling to the right, the same sense as QPainter::rotate.
double slopeDegrees(const CliffOutline& o, double x) {
    return std::atan2(ledgeY(o, x + 18) - ledgeY(o, x - 18), 36) * 180 / M_PI;
}

// Turns the head angle (28 degrees per unit) into an offset from the bear's standing point,
// mirrors it by facing, scales it, then tilts it with the ground. Level and facing right it is
// about 21.7 across and 13.5 up.
QPointF mouthAt(QPointF point, double head, double facing, double rotation) {
    double alpha = 28 * head * M_PI / 180;
    QPointF local(facing * (44 + 51 * std::cos(alpha) - 6 * std::sin(alpha)),
                  -65 + 6 * std::cos(alpha) + 51 * std::sin(alpha));
    local *= 0.228;
    QTransform rotate;
    rotate.rotate(rotation);
    return point + rotate.map(local);
}

}  // namespace

QPointF summitBearMouth(const SummitBear& bear) {
    return mouthAt(bear.point, bear.head, bear.facing, bear.rotation);
}

// Bisects for the place where the mouth comes to topX - 14.2, just short of the climber at topX -
// 13. The ground's slope shifts the mouth, so the position is searched for; 28 halvings of a 65
// unit range leave an error far below a pixel.
double summitBearStop(const CliffOutline& o) {
    double topX = o.top().x();
    double target = topX - 14.2;
    double low = topX - 85, high = topX - 20;
    for (int i = 0; i < 28; ++i) {
        double mid = (low + high) / 2;
        QPointF mouth = mouthAt(onLedge(o, mid), 0, 1, slopeDegrees(o, mid));
        if (mouth.x() < target) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return (low + high) / 2;
}

std::optional<SummitBear> summitBear(const CliffOutline& o, double a) {
    if (!(a >= 11 && a < 34.5))
        return std::nullopt;
    double topX = o.top().x();
    double R = summitBearStop(o);
    double O = topX - 76, L = topX - 70;
    double x, sink = 0;
    if (a < 14) {
        double rise = skitSmoothstep((a - 11) / 3);
        x = O + 6 * rise;
        sink = 42 * (1 - rise);
    } else if (a < 19) {
        x = L + skitClamp01((a - 14) / 5) * (R - L);
    } else if (a < 25.5) {
        x = R;
    } else {
        x = R + skitClamp01((a - 25.5) / 5) * (L - R);
        if (a >= 30.5)
            sink = 42 * skitSmoothstep((a - 30.5) / 4);
    }
    SummitBear bear;
    // The way back is added to the way in, so the distance keeps growing and the gait does not run
    // in reverse.
    bear.walked =
        a < 25.5 ? ledgeDistance(o, O, x) : ledgeDistance(o, O, R) + ledgeDistance(o, R, x);
    // Facing passes smoothly from 1 through 0 to -1, which shows the turn as a narrowing and
    // widening.
    bear.facing = a < 24.8 ? 1 : std::cos(M_PI * skitSmoothstep((a - 24.8) / 0.7));
    if (a >= 21 && a < 23) {
        double v = skitClamp01((a - 21) / 2);
        // Three shakes of the head under an envelope that is zero at both ends, so the head starts
        // and stops level.
        bear.head = 0.18 * std::sin(M_PI * v) * std::sin(6 * M_PI * v);
    }
    bear.point = QPointF(x, ledgeY(o, x) - 1 + sink);
    bear.rotation = slopeDegrees(o, x);
    return bear;
}

void bearAtTheSummit(QPainter& painter, TheatreTheme theme, double a) {
    if (a < 7)
        return;
    const CliffOutline& o = theatre::cliffOutline(theme);
    double topX = o.top().x();
    if (auto leader = summitLeader(o, a)) {
        summitFigure(painter, theme, leader->kind, leader->point, leader->facing);
    }
    auto bear = summitBear(o, a);
    if (a < 23) {
        QPointF standing = onLedge(o, topX - 13);
        if (a < 21) {
            summitFigure(painter, theme,
                         FigureKind::still(a < 10 ? Still::armsUp : Still::handOnHead), standing,
                         a < 10 ? 1 : -1);
        } else {
            double c = skitSmoothstep((a - 21) / 2);
            QPointF mouth = bear ? summitBearMouth(*bear) : standing;
            // The figure shrinks to nothing on its way to the mouth, lifted by an arc that peaks
            // at 3 units halfway.
            QPointF at = lerp(standing, mouth, c) - QPointF(0, 12 * c * (1 - c));
            summitFigure(painter, theme, FigureKind::still(Still::sprawl), at, -1,
                         SUMMIT_SCALE * (1 - c), -75 * c);
        }
    }
    if (!bear)
        return;
    painter.save();
    // Clips to the area above the ledge, so the sunken part of the bear is hidden by the rock. The
    // bear is drawn after the figures and covers them.
    QPainterPath sky(QPointF(-2000, -2000));
    sky.lineTo(2000, -2000);
    sky.lineTo(2000, o.ledge.back().y());
    for (auto it = o.ledge.rbegin(); it != o.ledge.rend(); ++it)
        sky.lineTo(*it);
    sky.lineTo(-2000, o.ledge.front().y());
    sky.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(sky, Qt::IntersectClip);
    painter.translate(bear->point);
    painter.rotate(bear->rotation);
    painter.scale(0.6, 0.6);
    SkitCast::drawBear(painter, theme, false, 0, 0, bear->walked / 0.6, bear->head, 0,
                       bear->facing);
    painter.restore();
}

void climb(QPainter& painter, TheatreTheme theme, int scene, double D, double t, double attention) {
    const CliffOutline& o = theatre::cliffOutline(theme);
    const double p = D / 7;
    const double topX = o.top().x(), topY = o.top().y();
    const double S = climbStoryTime(t, D);
    // Past the end story time runs one to one, so this counts real seconds since the second
    // climber reached the top.
    const double diff = S - D;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    if (scene == 3) {
        double w = showerClock(t, D);
        if (w >= 0 && w < 36) {
            // Walks from -15 to topX - 9 in 12 seconds, stays until 25, and is at -24 by 36,
            // beyond the left edge.
            double x =
                (topX + 6) * skitClamp01(w / 12) - 15 - (topX + 15) * skitClamp01((w - 25) / 11);
            QPointF at(x, ledgeY(o, x) - 1);
            if (w < 12 || w >= 25) {
                double distance = w < 25 ? (x + 15) / SUMMIT_SCALE : (topX - 9 - x) / SUMMIT_SCALE;
                summitFigure(painter, theme, FigureKind::walk(distance), at, w < 25 ? 1 : -1);
            } else {
                summitFigure(painter, theme, FigureKind::still(Still::holdAtWaist), at, 1);
            }
            if (w >= 13 && w < 24) {
                QPointF hip = climbingPose(false, o, S, D).hip;
                QPainterPath stream(QPointF(topX - 5, topY - 10));
                stream.quadTo(topX + 46, topY + 10, hip.x() + 2, hip.y() + 17);
                painter.save();
                painter.setOpacity(painter.opacity() * 0.8);
                bool colour = theme == TheatreTheme::color;
                painter.strokePath(stream,
                                   QPen(colour ? theatre::plainInk() : theatre::slate(), 1.7));
                QPen water(colour ? theatre::plainSand() : theatre::chalk(), 0.8,
                           Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
                // Qt measures dashes and their offset in pen widths, hence the division by 0.8.
                // The negative offset runs the dashes along the stream at 22 units per second.
                water.setDashPattern({3 / 0.8, 4 / 0.8});
                water.setDashOffset(-22 * w / 0.8);
                painter.strokePath(stream, water);
                painter.restore();
            }
        }
    }

    // The second climber is painted first, so the leader lies on top where they overlap.
    for (bool second : {true, false}) {
        double V = second ? p : 0;
        if (S < V)
            continue;
        painter.save();
        painter.setOpacity(painter.opacity() * std::min((S - V) / 1.5, 1.0));
        const double E = second ? D : 6 * D / 7;
        if (scene == 5 && second && S > 0.61 * D) {
            // The fall is timed in playback seconds, so the warped clock does not distort it.
            // After 2 seconds the figure is 60 across and 390 down from its start; the continue
            // keeps this climber from reaching the summit.
            double F = t - climbPlaybackTime(0.61 * D, D);
            QPointF P = climbingPose(true, o, 0.61 * D, D).hip;
            if (F < 4) {
                summitFigure(painter, theme, FigureKind::still(Still::sprawl),
                             QPointF(P.x() + 30 * F, P.y() + 10 + 95 * F * F), 1, SUMMIT_SCALE,
                             160 * F);
            }
            painter.restore();
            continue;
        }
        double own = climberStoryTime(t, D, second);
        // The start was checked above, so an empty pose here means that topping out is over.
        if (auto pose = climberPose(second, o, own, D)) {
            FigureAnatomy::draw(pose->easingLeadHand(attention), theme, painter);
        } else if (scene == 7 && diff >= 7) {
            // The bear's part draws both climbers from here on.
        } else if (scene == 4 && second && diff > 14) {
            double c = diff - 14;
            if (c < 4) {
                summitFigure(painter, theme, FigureKind::still(Still::sprawl),
                             QPointF(topX - 13 + 54 * c, topY - 1 + 95 * c * c), 1, SUMMIT_SCALE,
                             145 * c);
            }
        } else {
            double k = second ? 13 : 28;
            double j = skitClamp01((own - (E + 4)) / 3);
            // N is the second at which this climber walks off; in scene 0 the second leaves at 12
            // and the leader at 18.
            double N = (scene == 6 || (scene == 0 && second)) ? 12 : 18;
            double away = diff > N ? 14 * (diff - N) : 0;
            // First a three second walk from topX - 3 to the resting place k short of the edge,
            // then 14 units per second to the left once N has passed.
            double x = topX - 3 + j * (3 - k) - away;
            QPointF at(x, ledgeY(o, x) - 1);
            double facing = (j < 1 || diff >= N) ? -1 : 1;
            FigureKind kind = FigureKind::still(Still::handOnHead);
            if (j < 1) {
                kind = FigureKind::walk((topX - 3 - x) / SUMMIT_SCALE);
            } else if (scene == 6) {
                if (diff >= N)
                    kind = FigureKind::walk(away / SUMMIT_SCALE);
            } else if (scene == 4 && !second && diff >= 13 && diff < 14.3) {
                kind = FigureKind::thrust((diff - 13) / 1.3);
            } else if (scene == 0 && !second && diff >= 12 && diff < 16) {
                kind = FigureKind::still(Still::armsUp);
            } else if (scene == 0 && !second && diff >= 16 && diff < 18) {
                kind = FigureKind::still(Still::armsOut);
            } else if (diff >= N) {
                kind = FigureKind::walk(away / SUMMIT_SCALE);
            } else if (diff >= 7 && diff < 11) {
                kind = FigureKind::still(Still::armsUp);
            }
            summitFigure(painter, theme, kind, at, facing);
        }
        painter.restore();
    }

    if (scene == 7)
        bearAtTheSummit(painter, theme, diff);
    painter.restore();
}

}  // namespace tarnbell::SkitScenes
