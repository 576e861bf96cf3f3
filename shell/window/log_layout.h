#pragma once

#include <string>
#include <vector>

#include "core/model/log_line.h"
#include "shell/window/activity_line.h"

namespace tarnbell {

// One row of an activity panel as drawn at a moment: its text, the kind of its line, its place
// in row units (0 the top row, 3 the bottom; fractional while a line slides in) and opacity.
struct LogRow {
    std::string text;
    LogKind kind = LogKind::activity;
    double row = 0;
    double opacity = 1;
    friend bool operator==(const LogRow&, const LogRow&) = default;
};

// Which lines an activity panel's four rows show, newest at the bottom, and how a new line
// slides in: a pure function of time.
namespace LogLayout {

inline constexpr int ROWS = 4;
// How long a new line takes to slide in.
inline constexpr double SLIDE_SECONDS = 0.25;

struct Placed {
    int id = 0;  // 2 × the line's index, plus 1 for its detail row
    std::string text;
    ActivityLine event;
    double row = 0;
    double opacity = 1;
};

// The newest lines of the first `count` that fit the four rows, filling from the bottom.
std::vector<Placed> place(int count, const std::vector<ActivityLine>& lines);
// The rows at `now`: lines stamped later stay hidden; the newest slides in over 0.25 s.
std::vector<LogRow> rows(const std::vector<ActivityLine>& lines, double now, bool reduceMotion);
// The opacity of a settled row.
double rowOpacity(int row);

}  // namespace LogLayout

}  // namespace tarnbell
