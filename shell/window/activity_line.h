#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/log_line.h"

namespace tarnbell {

// One line of a watched search's activity. `arrived` is when it may be shown (seconds since
// 1970); a line stamped in the future stays hidden until then.
struct ActivityLine {
    std::string text;
    std::optional<std::string> detail;
    LogKind kind = LogKind::activity;
    std::string at;
    std::optional<std::string> campground;
    double arrived = 0;
    std::optional<std::string> month;  // "YYYY-MM"
    std::vector<std::string> nights;   // day texts

    // The text, then the detail when there is one.
    std::vector<std::string> displayRows() const {
        std::vector<std::string> rows{text};
        if (detail) {
            rows.push_back(*detail);
        }
        return rows;
    }

    friend bool operator==(const ActivityLine&, const ActivityLine&) = default;
};

}  // namespace tarnbell
