/*
 * Works out which log rows show at a given moment, and at what height and opacity, including the
 * slide when a new line arrives. rows() keeps the lines that have arrived and has place() lay them
 * out with and without the newest one, then blends the two layouts by that line's age. Lines must
 * come oldest first, as the last visible one is taken as the newest. Nothing is kept between
 * calls, so the same input gives the same picture.
 */
#include "shell/window/log_layout.h"

#include <algorithm>
#include <map>

#include "shell/window/activity_wording.h"

namespace tarnbell::LogLayout {

double rowOpacity(int row) {
    static constexpr double opacities[ROWS] = {0.64, 0.76, 0.88, 1.0};
    return opacities[std::clamp(row, 0, ROWS - 1)];
}

// Lays out the first count lines, walking back from the newest until the next line wouldn't fit
// whole. With four rows and lines of 2, 1 and 2 rows, the last two lines are kept and the first is
// dropped, though one row stays free.
std::vector<Placed> place(int count, const std::vector<ActivityLine>& lines) {
    const int n = std::min(count, static_cast<int>(lines.size()));
    int total = 0;
    int oldestKept = n;
    for (int i = n - 1; i >= 0; --i) {
        const int rows = static_cast<int>(lines[static_cast<size_t>(i)].displayRows().size());
        if (total + rows > ROWS) {
            break;
        }
        total += rows;
        oldestKept = i;
    }
    std::vector<Placed> placed;
    int k = 0;
    for (int i = oldestKept; i < n; ++i) {
        const ActivityLine& line = lines[static_cast<size_t>(i)];
        const std::vector<std::string> texts = line.displayRows();
        for (size_t part = 0; part < texts.size(); ++part, ++k) {
            // Rows are aligned to the bottom: a total of 3 in four rows starts at row 1.
            const int row = ROWS - total + k;
            // A line has at most two rows, so 2 * i + part is unique. i counts from the start of
            // the same list in both layouts, which lets rows() match a row across them.
            placed.push_back({2 * i + static_cast<int>(part),
                              shortenedLogText(texts[part], ACTIVITY_LINE_CHARACTERS), line,
                              static_cast<double>(row), rowOpacity(row)});
        }
    }
    return placed;
}

std::vector<LogRow> rows(const std::vector<ActivityLine>& lines, double now, bool reduceMotion) {
    std::vector<ActivityLine> visible;
    for (const ActivityLine& line : lines) {
        if (line.arrived <= now) {
            visible.push_back(line);
        }
    }
    if (visible.empty()) {
        return {};
    }
    const int n = static_cast<int>(visible.size());
    const double age = now - visible.back().arrived;
    const double p = reduceMotion ? 1 : std::clamp(age / SLIDE_SECONDS, 0.0, 1.0);
    // The slide starts fast and slows down: halfway through the time, e is already 0.75.
    const double e = 1 - (1 - p) * (1 - p);
    const std::vector<Placed> target = place(n, visible);
    std::vector<LogRow> result;
    if (e >= 1) {
        for (const Placed& row : target) {
            result.push_back({row.text, row.event.kind, row.row, row.opacity});
        }
        return result;
    }
    const std::vector<Placed> before = place(n - 1, visible);
    const double shift = static_cast<double>(visible.back().displayRows().size());
    // The maps point into before and target, so neither vector may change from here on.
    std::map<int, const Placed*> beforeById;
    std::map<int, const Placed*> targetById;
    for (const Placed& row : before) {
        beforeById[row.id] = &row;
    }
    for (const Placed& row : target) {
        targetById[row.id] = &row;
    }
    std::vector<const Placed*> drawn;
    for (const Placed& row : before) {
        drawn.push_back(&row);
    }
    for (const Placed& row : target) {
        if (!beforeById.count(row.id)) {
            drawn.push_back(&row);
        }
    }
    for (const Placed* row : drawn) {
        auto from = beforeById.find(row->id);
        auto to = targetById.find(row->id);
        // Rows come in from below and leave over the top, fading.
        const double startRow = from != beforeById.end() ? from->second->row : row->row + shift;
        const double startOpacity = from != beforeById.end() ? from->second->opacity : 0;
        // All rows move up by the newest line's row count. With a full panel and a one-row
        // newcomer, the top row goes from 0 to -1 while fading out, and the newcomer goes from 4
        // to 3 while fading in; at e = 0.75 it stands at 3.25.
        const double endRow = to != targetById.end() ? to->second->row : row->row - shift;
        const double endOpacity = to != targetById.end() ? to->second->opacity : 0;
        result.push_back({row->text, row->event.kind, startRow + e * (endRow - startRow),
                          startOpacity + e * (endOpacity - startOpacity)});
    }
    return result;
}

}  // namespace tarnbell::LogLayout
