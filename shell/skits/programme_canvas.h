#pragma once

#include <QPointF>

#include <optional>

#include "shell/common/theatre_palette.h"
#include "shell/skits/programme.h"

class QPainter;

namespace tarnbell {

// One skit event at one moment, drawn in vista canvas units. Keeps no state between frames.
struct ProgrammeCanvas {
    ProgrammeEvent event;
    // Scene seconds since the event began (playback speed applied, cliff pauses left out).
    double time = 0;
    TheatreTheme theme = TheatreTheme::color;
    // Vertical shift of the floor lane (zero or negative); none while the ground is out of view.
    std::optional<double> groundOffset;
    std::optional<QPointF> slingshotTarget;
    bool missedShot = false;
    double cliffAttention = 0;

    bool patriotic() const;
    void draw(QPainter& painter) const;
};

}  // namespace tarnbell
