#pragma once

#include <QPointF>

#include <array>
#include <vector>

#include "shell/common/theatre_palette.h"

class QPainter;

namespace tarnbell {

double skitSmoothstep(double u);
double skitClamp01(double u);

// Timed stage directions that a figure walks through, eased between marks.
struct StageBlocking {
    struct Mark {
        double time = 0;
        QPointF point;
    };
    struct Sample {
        QPointF point;
        double travelled = 0;
        double facing = 1;
        bool moving = false;
    };

    std::vector<Mark> marks;

    Sample sample(double t) const;
    // Covers each moving leg in 1/2.25 of its time, then waits at its end.
    Sample hurriedSample(double t) const;
};

namespace FigureAnatomy {

constexpr double BONE_LENGTH = 7.8;

struct Pose {
    QPointF hip;
    QPointF leadHand;
    QPointF trailHand;
    QPointF leadFoot;
    QPointF trailFoot;
    double uprightness = 0;

    // A copy whose lead hand has moved toward the shoulder by the fraction.
    Pose easingLeadHand(double fraction) const;
};

struct Limb {
    QPointF root;
    QPointF joint;
    QPointF tip;
    double requestedReach = 0;
};

struct Rig {
    QPointF head;
    QPointF shoulder;
    QPointF hip;
    // Trailing arm, trailing leg, leading arm, leading leg.
    std::array<Limb, 4> limbs;

    explicit Rig(const Pose& pose);
};

// Draws the rig figure of a climber.
void draw(const Pose& pose, TheatreTheme theme, QPainter& painter);
// Clips the painter to the inside or the outside of the mineral landscape's cliff.
void clipToCliff(QPainter& painter, bool inside);
// Runs `draw` once in the colour theme; in the mineral theme twice, outside and then inside the
// cliff, so that chalk lines read over both the cliff and the sky.
template <typename F>
void drawCliffClipped(QPainter& painter, TheatreTheme theme, F&& draw);

// Walking and running figures, in figure units (x forward, y down, ground under the hip at 0).
struct GaitFrame {
    QPointF hip;
    QPointF neck;
    QPointF head;
    QPointF shoulder;
    // First leg, second leg, first arm, second arm.
    std::array<Limb, 4> limbs;
};

QPointF walkFoot(double distance, double phase);
QPointF runFoot(double phase);
GaitFrame walkingRig(double distance);
GaitFrame runningRig(double distance);

}  // namespace FigureAnatomy

}  // namespace tarnbell

#include <QPainter>

template <typename F>
void tarnbell::FigureAnatomy::drawCliffClipped(QPainter& painter, TheatreTheme theme, F&& draw) {
    if (theme == TheatreTheme::color) {
        draw();
        return;
    }
    for (bool inside : {false, true}) {
        painter.save();
        clipToCliff(painter, inside);
        draw();
        painter.restore();
    }
}
