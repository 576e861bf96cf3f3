// The stick figures of the skits: gaits, movements and still poses.

#include <QPainter>

#include <cmath>

#include "shell/skits/anatomy.h"
#include "shell/skits/skit_cast.h"

namespace tarnbell::SkitCast {

namespace {

// Positions in the figure's own units: the origin is on the ground between the feet, up is
// negative, and positive x is the way the figure faces.
struct Joints {
    QPointF neck, hip, foot1, foot2, elbow1, hand1, elbow2, hand2;
};

using Motion = FigureKind::Motion;
using Still = FigureKind::Still;

// Indexed by the numeric value of Still, so the rows must stay in the order of that enum, and a
// new pose needs its row at the matching place.
constexpr Joints STILL_POSES[] = {
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {-8, -58}, {-7, -44}, {9, -58}, {12, -44}},
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {10, -57}, {24, -76}, {19, -62}, {25, -78}},
    {{0, -79}, {0, -40}, {-18, 0}, {18, 0}, {-9, -61}, {6, -78}, {21, -61}, {20, -82}},
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {-18, -91}, {-26, -107}, {18, -91}, {26, -107}},
    {{-8, -79}, {0, -40}, {-9, 0}, {9, 0}, {-8, -58}, {-7, -44}, {12, -65}, {-3, -79}},
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {13, -52}, {10, -40}, {16, -53}, {12, -41}},
    {{0, -79}, {0, -40}, {-24, -8}, {27, -11}, {-17, -84}, {-32, -95}, {23, -69}, {35, -84}},
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {-8, -58}, {-7, -44}, {19, -69}, {36, -71}},
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {-17, -58}, {-29, -70}, {17, -58}, {29, -70}},
    {{0, -79}, {0, -40}, {-9, 0}, {9, 0}, {-8, -58}, {-7, -44}, {14, -58}, {21, -43}},
    {{22, -46}, {-3, -29}, {-9, 0}, {9, 0}, {7, -23}, {13, -12}, {24, -21}, {25, -7}},
    {{8, -50}, {-3, -36}, {-28, -4}, {28, -4}, {-9, -20}, {-12, 5}, {18, -18}, {23, 6}},
};

// Rises from 0 to 1 at p = 0.5 and returns to 0 at 1, staying there for later values, so a
// movement built on it ends where it began.
double outAndBack(double p) {
    return p >= 0 ? std::sin(M_PI * std::min(p, 1.0)) : 0;
}

// What kind.value means depends on the motion. Thrust, cower and toss go out and back over 0 to 1,
// recoil and stoop ease in and hold at 1, while wave and draw use the raw value, so draw keeps
// moving past 1 unless the caller limits it.
Joints jointsFor(const FigureKind& kind) {
    double v = kind.value;
    double s = outAndBack(v);
    double c = skitClamp01(v);
    switch (kind.motion) {
        case Motion::wave:
            // The waving hand swings 3 units either way at 11 radians per unit of value, about
            // 0.57 from one peak to the next.
            return {{0, -79},   {0, -40},  {-9, 0},   {9, 0},
                    {-15, -56}, {-6, -49}, {18, -69}, {21, -88 + 3 * std::sin(11 * v)}};
        case Motion::thrust:
            // At v = 0.5 the front hand is at its furthest, (56, -77), against (15, -80) at rest.
            return {{6 * s, -79}, {-3, -40}, {-18, 0},           {18, 0},
                    {-8, -62},    {10, -78}, {17 + 16 * s, -72}, {15 + 41 * s, -80 + 3 * s}};
        case Motion::cower:
            return {
                {-13 * s, -79 + 29 * s}, {0, -40 + 12 * s}, {-19, 0},           {16, 0},
                {-16, -59 + 17 * s},     {0, -77 + 29 * s}, {14, -61 + 17 * s}, {10, -80 + 29 * s}};
        case Motion::recoil:
            return {{-13 * c, -79}, {-3 * c, -40}, {-18, 0},  {18, 0},
                    {-18, -58},     {-12, -75},    {12, -63}, {5, -81}};
        case Motion::draw:
            // The second hand travels from x = 16 to x = -16 as v goes from 0 to 1, while the
            // first stays forward.
            return {{0, -79},  {0, -40},           {-9, 0},           {9, 0}, {13, -68},
                    {20, -86}, {-18 - 7 * v, -68}, {16 - 32 * v, -84}};
        case Motion::stoop:
            return {{22 * c, -79 + 19 * c},
                    {0, -40 + 2 * c},
                    {-9, 0},
                    {9, 0},
                    {-8 + 12 * c, -58 + 7 * c},
                    {-7 + 16 * c, -44 + 8 * c},
                    {9 + 11 * c, -58 + 7 * c},
                    {12 + 16 * c, -44 + 8 * c}};
        case Motion::toss:
            // Starts from the same arm position that walkCarrying draws, so a carried thing can be
            // tossed without the arm jumping.
            return {{0, -79},
                    {0, -40},
                    {-9, 0},
                    {9, 0},
                    {-8, -58},
                    {-7, -44},
                    {14 + 8 * s, -58 - 12 * s},
                    {21 + 10 * s, -43 - 42 * s}};
        default:
            // Walks and runs do not come through here, as drawFigure builds them from the rigs.
            return STILL_POSES[int(kind.pose)];
    }
}

// Chooses between two looks: with a colour, everything is drawn flat in it; without one, the
// theme's own strokes and fills are used. It refers to the caller's painter and must not outlive
// it.
struct Liner {
    QPainter& painter;
    TheatreTheme theme;
    std::optional<QColor> color;

    // At least one point is needed, since the path starts at the first. The width is in figure
    // units and shrinks with the figure: 4 at a scale of 0.24 comes out just under 1.
    void line(std::initializer_list<QPointF> points, double width = 4) const {
        if (!color) {
            strokeLine(painter, points, theme, width);
            return;
        }
        QPainterPath path(*points.begin());
        for (auto it = points.begin() + 1; it != points.end(); ++it)
            path.lineTo(*it);
        QPen pen(*color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(path, pen);
    }

    void limb(const FigureAnatomy::Limb& limb) const { line({limb.root, limb.joint, limb.tip}); }

    void head(QPointF centre) const {
        QPainterPath circle;
        circle.addEllipse(centre, 9, 9);
        if (color) {
            fill(painter, circle, *color);
            return;
        }
        fill(painter, circle, darkFill(theme));
        strokeOutline(painter, circle, theme, 4);
    }
};

}  // namespace

// Draws any figure with its ground point at (x, y). For walks and runs kind.value is a distance in
// unscaled figure units, so callers divide the ground covered by scale.
void drawFigure(QPainter& painter, TheatreTheme theme, FigureKind kind, std::optional<QColor> color,
                double x, double y, double facing, double scale, double rotation) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(x, y);
    painter.rotate(rotation);
    // Scaling comes last in the code and so acts first on the points: the mirror for facing is
    // applied in the figure's own axes, and the rotation turns the same way on screen for either
    // facing.
    painter.scale(facing * scale, scale);
    Liner liner{painter, theme, color};

    if (kind.motion == Motion::walk || kind.motion == Motion::walkCarrying) {
        auto frame = FigureAnatomy::walkingRig(kind.value);
        // Later strokes cover earlier ones, so the order of limbs and body sets which limbs pass
        // behind the body and which in front.
        liner.limb(frame.limbs[1]);
        liner.limb(frame.limbs[3]);
        liner.limb(frame.limbs[0]);
        liner.line({frame.neck, frame.hip});
        if (kind.motion == Motion::walkCarrying) {
            // The carrying arm is fixed in place of limb 2, while the legs and the other arm keep
            // their stride.
            liner.line({frame.shoulder, {14, -58}, {21, -43}});
        } else {
            liner.limb(frame.limbs[2]);
        }
        liner.head(frame.head);
    } else if (kind.motion == Motion::run || kind.motion == Motion::runArmBack) {
        auto frame = FigureAnatomy::runningRig(kind.value);
        liner.limb(frame.limbs[1]);
        liner.limb(frame.limbs[3]);
        liner.line({frame.neck, frame.hip});
        liner.limb(frame.limbs[0]);
        if (kind.motion == Motion::runArmBack) {
            liner.line({frame.shoulder, {-15, -62}, {-20, -43}});
        } else {
            liner.limb(frame.limbs[2]);
        }
        liner.head(frame.head);
    } else {
        Joints j = jointsFor(kind);
        QPointF shoulder = j.neck + QPointF(0, 8);
        // The knee is the middle of hip and foot, pushed 8 forward, and raised further by 0.3 of
        // the foot's height. A foot at (9, 0) under a hip at (0, -40) gives (12.5, -20); a foot at
        // (-24, -8) gives (-4, -26.4).
        auto knee = [&](QPointF foot) {
            return QPointF((foot.x() + j.hip.x()) / 2 + 8,
                           (foot.y() + j.hip.y()) / 2 + 0.3 * foot.y());
        };
        liner.line({j.hip, knee(j.foot1), j.foot1});
        liner.line({shoulder, j.elbow1, j.hand1});
        liner.line({j.hip, knee(j.foot2), j.foot2});
        liner.line({j.neck, j.hip});
        liner.line({shoulder, j.elbow2, j.hand2});
        // The centre is 11 above the neck and the radius 9, so the head sits just clear of the end
        // of the body line.
        liner.head(j.neck + QPointF(0, -11));
        if (kind.motion == Motion::still && kind.pose == Still::holdUp) {
            liner.line({j.hand2, j.hand2 + QPointF(0, -9)}, 3);
        }
        if (kind.motion == Motion::still && kind.pose == Still::photograph) {
            QPainterPath camera;
            // The camera has fixed coordinates and does not follow the joints, so changing the
            // hands of this pose means moving it as well.
            camera.addRoundedRect(QRectF(19, -85, 18, 12), 2, 2);
            fill(painter, camera, propFill(theme));
            strokeOutline(painter, camera, theme, 3);
            QPainterPath lens;
            lens.addEllipse(QRectF(31, -81, 4, 4));
            if (color) {
                fill(painter, lens, *color);
            } else {
                fill(painter, lens, darkFill(theme));
                strokeOutline(painter, lens, theme, 2);
            }
        }
    }
    painter.restore();
}

}  // namespace tarnbell::SkitCast
