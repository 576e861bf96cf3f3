#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// One watched search as the main window shows it.
struct WatchRow {
    std::string start;  // check-in day text
    std::string end;    // check-out day text
    // The months ("YYYY-MM") the watch fetches for this stay.
    std::vector<std::string> activityMonths;
    std::string label;
    bool booked = false;
    std::string dates;
    std::string places;  // the campground name
    std::optional<std::string> nights;

    WatchRow() = default;
    WatchRow(const std::string& start, const std::string& end, int minNights,
             const std::string& campground, bool booked,
             const std::optional<std::string>& filterCaption);

    // One saved "date_ranges" entry; none unless it is an object with text "start" and "end"
    // and exactly one campground.
    static std::optional<WatchRow> fromJSON(const JSONValue& entry);

    friend bool operator==(const WatchRow&, const WatchRow&) = default;
};

}  // namespace tarnbell
