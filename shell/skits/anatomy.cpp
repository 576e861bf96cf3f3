/*
 * Supplies the motion and joint geometry of stick figures. StageBlocking turns a time into an
 * eased position and the distance walked so far; the gait rigs take a distance in figure units and
 * place the feet so that they stay planted while the body moves on. Climber poses go another way:
 * a Rig solves the joints from hand and foot targets, and draw strokes the result.
 */
#include "shell/skits/anatomy.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarnbell {

double skitClamp01(double u) {
    // std::clamp would hand NaN straight through, since each comparison with it is false.
    if (std::isnan(u))
        return 0;
    return std::clamp(u, 0.0, 1.0);
}

double skitSmoothstep(double u) {
    u = skitClamp01(u);
    return u * u * (3 - 2 * u);
}

namespace {

double length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

double frac(double x) {
    double f = x - std::trunc(x);
    return f < 0 ? f + 1 : f;
}

}  // namespace

StageBlocking::Sample StageBlocking::sample(double t) const {
    Sample result;
    if (marks.empty())
        return result;
    result.point = marks.front().point;
    if (marks.size() == 1 || !(t > marks.front().time))
        return result;
    double facing = 1;
    double travelled = 0;
    for (size_t k = 0; k + 1 < marks.size(); ++k) {
        const Mark& a = marks[k];
        const Mark& b = marks[k + 1];
        QPointF delta = b.point - a.point;
        double len = length(delta);
        // A leg with almost no sideways travel keeps the facing of the leg before it.
        if (std::abs(delta.x()) > 0.01)
            facing = delta.x() > 0 ? 1 : -1;
        double span = b.time - a.time;
        // A zero-length span counts as finished instead of dividing by zero.
        double f = span > 0 ? (t - a.time) / span : (t >= b.time ? 1.0 : 0.0);
        f = skitClamp01(f);
        double e = f * f * (3 - 2 * f);
        // Eased like the position, so a gait driven by this distance slows and stops with the
        // figure.
        travelled += len * e;
        bool last = k + 2 == marks.size();
        // The leg ending exactly at t is still returned, with f = 1 and moving false; times past
        // the last mark stay at its point.
        if (t < b.time || last || !(marks[k + 1].time < t)) {
            result.point = a.point + delta * e;
            result.travelled = travelled;
            result.facing = facing;
            result.moving = f > 0 && len > 0.01 && f < 1;
            return result;
        }
    }
    return result;
}

StageBlocking::Sample StageBlocking::hurriedSample(double t) const {
    for (size_t k = 1; k < marks.size(); ++k) {
        const Mark& a = marks[k - 1];
        const Mark& b = marks[k];
        if (a.time <= t && t < b.time && a.point != b.point) {
            // A 9 s leg from 10 to 19 is over at 14, when 10 + 4 * 2.25 = 19; the cap keeps later
            // times out of the next leg.
            return sample(std::min(a.time + (t - a.time) * 2.25, b.time));
        }
    }
    return sample(t);
}

namespace FigureAnatomy {

namespace {

Limb solve(QPointF root, QPointF target, bool arm) {
    QPointF d = target - root;
    double r = length(d);
    // Two bones of 7.8 span at most 15.6, so the reach stops just short of that, and a target
    // farther away is approached along the same line. The 60.84 below is 7.8 squared, which puts
    // the joint at the right height over the midpoint.
    double reach = r < 0.001 ? 0.001 : std::min(r, 15.599);
    QPointF direction = d / std::max(r, 0.001);
    QPointF tip = root + direction * reach;
    QPointF mid = (root + tip) / 2;
    double offset = std::sqrt(std::max(60.84 - reach * reach / 4, 0.0));
    // For a limb hanging straight down, elbows bend towards +x and knees towards -x.
    QPointF normal =
        arm ? QPointF(direction.y(), -direction.x()) : QPointF(-direction.y(), direction.x());
    return {root, mid + normal * offset, tip, r};
}

}  // namespace

Rig::Rig(const Pose& pose) {
    double u = pose.uprightness;
    hip = pose.hip;
    shoulder = QPointF(hip.x() - 4 * (1 - u), hip.y() - 9 + 1.56 * u);
    head = QPointF(shoulder.x() - (1 - u), hip.y() - 13.5 + 1.5 * u);
    limbs = {solve(shoulder, pose.trailHand, true), solve(hip, pose.trailFoot, false),
             solve(shoulder, pose.leadHand, true), solve(hip, pose.leadFoot, false)};
}

Pose Pose::easingLeadHand(double fraction) const {
    Rig rig(*this);
    Pose eased = *this;
    eased.leadHand = leadHand + (rig.shoulder + QPointF(12, 7) - leadHand) * skitClamp01(fraction);
    return eased;
}

void draw(const Pose& pose, TheatreTheme theme, QPainter& painter) {
    Rig rig(pose);
    QPainterPath path;
    for (int i = 0; i < 4; ++i) {
        const Limb& limb = rig.limbs[i];
        QPointF mid = (limb.root + limb.tip) / 2;
        QPointF bend = limb.joint - mid;
        double cap = i < 2 ? 1.5 : 3;
        // Joints are pulled in to 1.5 off the straight line for the trailing limbs, which Rig
        // stores first, and to 3 for the leading ones.
        QPointF drawn = mid + bend * std::min(cap / std::max(length(bend), 0.001), 1.0);
        path.moveTo(limb.root);
        path.lineTo(drawn);
        path.lineTo(limb.tip);
    }
    path.moveTo(rig.head);
    path.lineTo(rig.shoulder);
    path.lineTo(rig.hip);
    QColor ink = theatre::ink(theme);
    drawCliffClipped(painter, theme, [&] {
        QPen pen(ink, 1.15, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.strokePath(path, pen);
        QPainterPath head;
        head.addEllipse(rig.head, 1.7, 1.7);
        painter.fillPath(head, ink);
    });
}

void clipToCliff(QPainter& painter, bool inside) {
    static const QPainterPath cliff = [] {
        QPainterPath path;
        const QPointF points[] = {{0, 515},   {260, 551}, {270, 608}, {280, 664}, {294, 721},
                                  {331, 771}, {401, 831}, {456, 851}, {0, 851}};
        path.moveTo(points[0]);
        for (size_t i = 1; i < std::size(points); ++i)
            path.lineTo(points[i]);
        path.closeSubpath();
        return path;
    }();
    // With odd-even filling, the cliff inside the big rectangle becomes a hole.
    static const QPainterPath outside = [] {
        QPainterPath path;
        path.addRect(-2000, -2000, 6000, 6000);
        path.addPath(cliff);
        path.setFillRule(Qt::OddEvenFill);
        return path;
    }();
    painter.setRenderHint(QPainter::Antialiasing);
    if (inside) {
        QPainterPath path = cliff;
        path.setFillRule(Qt::WindingFill);
        painter.setClipPath(path, Qt::IntersectClip);
    } else {
        painter.setClipPath(outside, Qt::IntersectClip);
    }
}

QPointF walkFoot(double w, double p) {
    double c = frac(p + w / 56);
    // On the ground the foot moves back 56 per cycle, exactly as far as the body advances, so it
    // stays put on the stage: 14 at c = 0, 0 at 0.25 and -14 at 0.5.
    if (c < 0.5)
        return {14 - 56 * c, 0};
    double s = (c - 0.5) / 0.5;
    return {-14 + 28 * skitSmoothstep(s), -11 * std::sin(M_PI * s)};
}

QPointF runFoot(double e) {
    if (e < 0.22)
        return {18 - 176 * e, 0};
    struct Key {
        double phase;
        QPointF point;
        QPointF tangent;
    };
    // The end tangents of -176 match the ground speed, so the foot leaves and lands without a
    // jerk. The phase is expected in 0...1.
    static const Key keys[] = {{0.22, {-20.72, 0}, {-176, 0}},
                               {0.39, {-29, -28}, {30, -100}},
                               {0.58, {-5, -35}, {190, 35}},
                               {0.79, {27, -15}, {35, 145}},
                               {1, {18, 0}, {-176, 0}}};
    size_t i = 1;
    while (i < std::size(keys) - 1 && keys[i].phase < e)
        ++i;
    const Key& a = keys[i - 1];
    const Key& b = keys[i];
    double span = b.phase - a.phase;
    double v = (e - a.phase) / span;
    double v2 = v * v, v3 = v2 * v;
    // Cubic Hermite blend; the tangents are per unit of phase, hence the factor span.
    return a.point * (2 * v3 - 3 * v2 + 1) + a.tangent * (span * (v3 - 2 * v2 + v)) +
           b.point * (3 * v2 - 2 * v3) + b.tangent * (span * (v3 - v2));
}

namespace {

Limb solveLeg(QPointF hip, QPointF foot, double bone) {
    QPointF v = foot - hip;
    double r = length(v);
    QPointF u = v / std::max(r, 0.001);
    double reach = r < 0.001 ? 0.001 : std::min(r, 2 * bone - 0.001);
    QPointF tip = hip + u * reach;
    double k = std::sqrt(std::max(bone * bone - reach * reach / 4, 0.0));
    return {hip, (hip + tip) / 2 + QPointF(u.y(), -u.x()) * k, tip, r};
}

// Angles count from straight down, positive towards +x; the joints follow from them, with no
// target to reach.
Limb swingArm(QPointF shoulder, double angle, double upper, double lower, double bend) {
    QPointF elbow = shoulder + QPointF(std::sin(angle), std::cos(angle)) * upper;
    QPointF hand = elbow + QPointF(std::sin(angle + bend), std::cos(angle + bend)) * lower;
    return {shoulder, elbow, hand, length(hand - shoulder)};
}

}  // namespace

GaitFrame walkingRig(double w) {
    double theta = 2 * M_PI * w / 56;
    GaitFrame frame;
    // Highest at w = 14, where the planted foot is under the hip.
    frame.hip = QPointF(0, -40 - 0.65 * std::abs(std::sin(theta)));
    frame.neck = QPointF(2.5, frame.hip.y() - 39);
    frame.head = QPointF(2.5, frame.hip.y() - 50);
    frame.shoulder = QPointF(2.5, frame.hip.y() - 31);
    // Half a cycle separates the legs, and each arm swings against the leg of the same number.
    frame.limbs = {solveLeg(frame.hip, walkFoot(w, 0), 22),
                   solveLeg(frame.hip, walkFoot(w, 0.5), 22),
                   swingArm(frame.shoulder, -0.18 * std::cos(theta), 16, 16, 0.12),
                   swingArm(frame.shoulder, -0.18 * std::cos(theta + M_PI), 16, 16, 0.12)};
    return frame;
}

GaitFrame runningRig(double w) {
    double e = frac(w / 176);
    GaitFrame frame;
    // Lowest at e = 0.11, the middle of the first foot's contact, and again half a cycle later for
    // the other.
    frame.hip = QPointF(0, -43 + 3.5 * std::cos(4 * M_PI * (e - 0.11)));
    frame.neck = QPointF(7.3, frame.hip.y() - 37.3);
    frame.shoulder = QPointF(7.3, frame.neck.y() + 8);
    frame.head = QPointF(9.3, frame.neck.y() - 11);
    frame.limbs = {solveLeg(frame.hip, runFoot(e), 26),
                   solveLeg(frame.hip, runFoot(frac(w / 176 + 0.5)), 26),
                   swingArm(frame.shoulder, -0.85 * std::cos(2 * M_PI * e), 22, 20, 1.95),
                   swingArm(frame.shoulder, -0.85 * std::cos(2 * M_PI * (e + 0.5)), 22, 20, 1.95)};
    return frame;
}

}  // namespace FigureAnatomy

}  // namespace tarnbell
