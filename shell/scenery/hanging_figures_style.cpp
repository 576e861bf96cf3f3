/*
 * Builds, poses and places a pair of small figures hanging from the top edge of a window. Their
 * shapes are fixed tables of points between 0 and 1, stretched over a rectangle into a filled
 * outline and a set of short strokes. Painting takes colours and size from the style, sets one
 * combined transform on the painter, then fills the outline and draws the strokes over it.
 * Placement is separate and keeps no state: it builds its own style for the plate and returns a
 * centre point, not a top-left corner.
 */
#include "shell/scenery/hanging_figures_style.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPen>

#include "shell/common/hex_color.h"

namespace tarnbell {

namespace {

struct UnitPoint {
    double u;
    double v;
};

// One step of an outline in unit coordinates: a move, a line, or a cubic with two controls.
struct OutlineStep {
    // A move or a line leaves both controls at zero, and they are not read. The end point comes
    // before the controls here, whereas cubicTo takes it last.
    enum Kind { move, line, curve } kind;
    UnitPoint to;
    UnitPoint c1{};
    UnitPoint c2{};
};

// Starts and ends on v = 0, so closing the path draws a straight edge along the top, where the
// figures hang.
constexpr OutlineStep ROUND_OUTLINE[] = {
    {OutlineStep::move, {0.40, 0}},
    {OutlineStep::curve, {0.33, 0.22}, {0.40, 0.08}, {0.37, 0.16}},
    {OutlineStep::curve, {0.19, 0.55}, {0.22, 0.31}, {0.16, 0.43}},
    {OutlineStep::curve, {0.38, 0.74}, {0.20, 0.67}, {0.30, 0.75}},
    {OutlineStep::curve, {0.49, 0.59}, {0.44, 0.73}, {0.48, 0.65}},
    {OutlineStep::curve, {0.69, 0.82}, {0.53, 0.76}, {0.61, 0.83}},
    {OutlineStep::curve, {0.84, 0.55}, {0.80, 0.81}, {0.87, 0.68}},
    {OutlineStep::curve, {0.62, 0.25}, {0.85, 0.42}, {0.69, 0.34}},
    {OutlineStep::curve, {0.57, 0.08}, {0.59, 0.19}, {0.58, 0.13}},
    {OutlineStep::line, {0.56, 0}},
};

constexpr OutlineStep CUT_PAPER_OUTLINE[] = {
    {OutlineStep::move, {0.37, 0}},
    {OutlineStep::line, {0.33, 0.19}},
    {OutlineStep::curve, {0.16, 0.56}, {0.21, 0.30}, {0.13, 0.43}},
    {OutlineStep::curve, {0.40, 0.72}, {0.18, 0.69}, {0.32, 0.74}},
    {OutlineStep::line, {0.50, 0.61}},
    {OutlineStep::curve, {0.72, 0.76}, {0.56, 0.72}, {0.64, 0.77}},
    {OutlineStep::curve, {0.86, 0.55}, {0.82, 0.76}, {0.88, 0.66}},
    {OutlineStep::line, {0.64, 0.23}},
    {OutlineStep::line, {0.60, 0}},
};

struct Stroke {
    UnitPoint from;
    UnitPoint to;
};

constexpr Stroke ROUND_STUBBLE[] = {
    {{0.21, 0.46}, {0.15, 0.42}}, {{0.18, 0.59}, {0.11, 0.62}}, {{0.35, 0.72}, {0.32, 0.80}},
    {{0.69, 0.78}, {0.71, 0.87}}, {{0.82, 0.59}, {0.89, 0.63}},
};

constexpr Stroke CUT_PAPER_STUBBLE[] = {
    {{0.19, 0.47}, {0.12, 0.43}}, {{0.17, 0.59}, {0.10, 0.63}}, {{0.36, 0.70}, {0.33, 0.79}},
    {{0.71, 0.73}, {0.74, 0.82}}, {{0.84, 0.57}, {0.91, 0.61}},
};

QPointF at(const QRectF& r, UnitPoint p) {
    return {r.left() + p.u * r.width(), r.top() + p.v * r.height()};
}

// QTransform products apply the left factor first: the anchor goes to the origin, t acts there,
// and the anchor goes back. Swapping the two translations would pivot about the wrong point.
QTransform about(const QTransform& t, QPointF anchor) {
    return QTransform::fromTranslate(-anchor.x(), -anchor.y()) * t *
           QTransform::fromTranslate(anchor.x(), anchor.y());
}

QTransform rotation(double degrees) {
    QTransform t;
    t.rotate(degrees);
    return t;
}

}  // namespace

HangingFiguresStyle::HangingFiguresStyle(ComposePlate plate) {
    // The plate decides only the two colours; the shape, sizes and opacities are the same for
    // each.
    const bool mineral = plate == ComposePlate::mineral;
    silhouette = HangingFiguresSilhouette::round;
    bodyHex = mineral ? QStringLiteral("#A3AFB5") : QStringLiteral("#17344B");
    detailHex = mineral ? QStringLiteral("#D0CDC3") : QStringLiteral("#B95632");
    bodyOpacity = 0.24;
    detailOpacity = 0.46;
    width = 56;
    height = 52;
    leadingInset = 136;
    restingTilt = -1.2;
}

QPainterPath hangingFiguresBodyPath(HangingFiguresSilhouette silhouette, const QRectF& rect) {
    QPainterPath path;
    // Generic because the two outlines have different lengths (10 and 9 steps) and so different
    // array types.
    auto add = [&](const auto& steps) {
        for (const OutlineStep& step : steps) {
            switch (step.kind) {
                case OutlineStep::move:
                    path.moveTo(at(rect, step.to));
                    break;
                case OutlineStep::line:
                    path.lineTo(at(rect, step.to));
                    break;
                case OutlineStep::curve:
                    path.cubicTo(at(rect, step.c1), at(rect, step.c2), at(rect, step.to));
                    break;
            }
        }
        path.closeSubpath();
    };
    if (silhouette == HangingFiguresSilhouette::round) {
        add(ROUND_OUTLINE);
    } else {
        add(CUT_PAPER_OUTLINE);
    }
    return path;
}

QPainterPath hangingFiguresStubblePath(HangingFiguresSilhouette silhouette, const QRectF& rect) {
    QPainterPath path;
    // Binding one reference to either table works only while both hold the same number of strokes.
    const auto& strokes =
        silhouette == HangingFiguresSilhouette::round ? ROUND_STUBBLE : CUT_PAPER_STUBBLE;
    for (const Stroke& s : strokes) {
        // Bends the stroke by moving its midpoint slightly right and up. The first round stroke
        // has its midpoint at (0.18, 0.44), so its control is (0.195, 0.428).
        const UnitPoint control{(s.from.u + s.to.u) / 2 + 0.015, (s.from.v + s.to.v) / 2 - 0.012};
        path.moveTo(at(rect, s.from));
        path.quadTo(at(rect, control), at(rect, s.to));
    }
    return path;
}

QTransform hangingFiguresTransform(const HangingFiguresStyle& style,
                                   const HangingFiguresFlexPose& flex,
                                   const HangingFiguresSpinPose& spin) {
    // The laid-out frame never moves, so every turn and scale keeps the middle of its top edge.
    const double frameWidth = std::max(style.width, 44.0);
    const QPointF anchor(frameWidth / 2, 0);
    // The drawing sits centred at the top of the frame.
    const QTransform place = QTransform::fromTranslate((frameWidth - style.width) / 2, 0);
    QTransform t = place * about(rotation(style.restingTilt), anchor);
    // Applied left to right, after the resting tilt. The drop follows the flex tilt, so it goes
    // straight down the frame.
    t = t * about(QTransform::fromScale(flex.width, flex.height), anchor) *
        about(rotation(flex.tilt), anchor) * QTransform::fromTranslate(0, flex.drop);
    // The spin pivots on the frame's fixed anchor even when the figures have dropped. Stretch
    // comes after lift and scales it too: a lift of 10 with a stretch of 1.2 moves them 12.
    t = t * about(rotation(spin.angle), anchor) * QTransform::fromTranslate(0, spin.lift) *
        about(QTransform::fromScale(1, spin.stretch), anchor);
    return t;
}

void paintHangingFigures(QPainter& painter, const HangingFiguresStyle& style,
                         const HangingFiguresFlexPose& flex, const HangingFiguresSpinPose& spin) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Combines with the painter's current transform, so the caller's origin and scaling still
    // hold.
    painter.setTransform(hangingFiguresTransform(style, flex, spin), true);
    const QRectF rect(0, 0, style.width, style.height);
    QColor body = colorFromHex(style.bodyHex);
    body.setAlphaF(static_cast<float>(style.bodyOpacity));
    QColor detail = colorFromHex(style.detailHex);
    detail.setAlphaF(static_cast<float>(style.detailOpacity));
    painter.fillPath(hangingFiguresBodyPath(style.silhouette, rect), body);
    QPen pen(detail, 0.9, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(hangingFiguresStubblePath(style.silhouette, rect), pen);
    painter.restore();
}

QPointF hangingFiguresAnchorPoint(ComposePlate plate, double position, bool resting,
                                  const std::vector<QRectF>& avoiding, double width) {
    const HangingFiguresStyle style(plate);
    const double w = style.width;
    const double h = style.height;
    // Puts the top of the figures 2 above the window's edge; the overlap test below uses the same
    // band, -2 to h - 2.
    const double y = h / 2 - 2;
    if (resting) {
        // Ignores position and chrome. At width 1000 the leading inset wins, min(892, 136) + 40 =
        // 176; at width 200 the right-hand limit does, 92 + 40 = 132.
        const double x = std::min(std::max(std::max(width - 80, 0.0) - w / 2, w / 2),
                                  std::max(style.leadingInset, w / 2));
        return {x + 40, y};
    }
    struct Interval {
        double a;
        double b;
    };
    // These bound the centre. At width 1000 it may lie from 130 to 850; at 270 or less the range
    // shrinks to a single point.
    const double lo = std::min(width / 2, 130.0);
    const double hi = std::max(lo, width - 150);
    std::vector<Interval> free{{lo, hi}};
    for (const QRectF& frame : avoiding) {
        // Only chrome in the figures' band pushes them aside.
        if (!(frame.bottom() > -2 && frame.top() < h - 2))
            continue;
        // The margin applies to the centre: 40 less half the width of 56 leaves a gap of 12 beside
        // the frame.
        const double m = frame.left() - 40;
        const double n = frame.right() + 40;
        std::vector<Interval> next;
        for (const Interval& iv : free) {
            // Each frame cuts what earlier ones left, so overlapping frames need no merging. A
            // stretch may be trimmed, split in two or dropped.
            if (iv.a < n && m < iv.b) {
                if (iv.a < m)
                    next.push_back({iv.a, m});
                if (n < iv.b)
                    next.push_back({n, iv.b});
            } else {
                next.push_back(iv);
            }
        }
        free = std::move(next);
    }
    if (free.empty())
        return {width / 2, y};
    double total = 0;
    for (const Interval& iv : free)
        total += iv.b - iv.a;
    // NaN and both infinities go to the middle; finite values are clamped to 0 to 1.
    const double q = !std::isfinite(position) ? 0.5 : position < 0 ? 0.0 : std::min(position, 1.0);
    // With 130 to 360 and 540 to 850 free, the total is 540. Position 0.5 gives t = 270, which
    // passes the first 230 and lands at 540 + 40 = 580.
    double t = total * q;
    for (const Interval& iv : free) {
        if (t <= iv.b - iv.a)
            return {iv.a + t, y};
        t -= iv.b - iv.a;
    }
    // Reached only if rounding leaves t just past the last stretch.
    return {free.back().b, y};
}

}  // namespace tarnbell
