#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/base/json_value.h"
#include "core/model/grab_facts.h"
#include "core/model/settings.h"
#include "core/model/span.h"

namespace tarnbell {

// One saved search as the watch sees it.
struct SearchLine {
    Span span;  // with the entry's own site filter
    std::string campgroundName;
    bool booked = false;  // the entry holds a "booked" object
    int entryIndex = 0;   // position of the entry in the list it came from

    friend bool operator==(const SearchLine&, const SearchLine&) = default;
};

inline constexpr std::string_view ONE_CAMPGROUND_RULE = "Each search needs exactly one campground.";

// The one campground an entry names: a single non-empty name that is not a preset.
std::optional<std::string> singleCampgroundName(const JSONValue& entry);

struct ParsedSearchLines {
    std::vector<SearchLine> lines;
    std::vector<std::string> errors;
};
// Lines and error texts, in entry order; a bad entry adds its texts and makes no line.
ParsedSearchLines parseSearchLines(const std::vector<JSONValue>& entries);

// "Upper Pines · Fri, Jul 4 → Sun, Jul 6 · min 2 nights" (the minimum only from 2 on).
std::string lineLabel(const SearchLine& line);

// The spans of the lines not yet booked, in order.
std::vector<Span> liveSpans(const std::vector<SearchLine>& lines);

// For each enabled (name, id): the live spans of the lines whose name `known` maps to that id.
// Every enabled id gets a list, possibly empty.
std::map<std::string, std::vector<Span>> spansByCampground(
    const std::vector<SearchLine>& lines, const OrderedDict<std::string>& known,
    const std::vector<std::pair<std::string, std::string>>& enabled);

struct RetiredSearches {
    std::vector<std::string> retired;
    std::vector<std::string> remaining;
};
// After a booking of the last grab is confirmed: marks the saved searches it satisfied as
// booked (in `settings`) and answers the labels of the retired and the remaining searches.
// Without usable grab facts nothing changes and every live search is remaining.
RetiredSearches retireSearchLines(Settings& settings, const std::optional<GrabFacts>& grab,
                                  const std::string& confirmation, const std::string& when);

struct SatisfiedLines {
    std::vector<JSONValue> updated;
    std::vector<std::string> retiredLabels;
    std::vector<std::string> remainingLabels;
};
// Marks every live line satisfied by a stay at the campground: same campground by `known`,
// the stay inside the line's range and at least its minimum nights. The site filter plays
// no part.
SatisfiedLines markSatisfiedLines(const std::vector<JSONValue>& entries,
                                  std::string_view campgroundID, const Day& firstNight,
                                  const Day& checkoutDay, const OrderedDict<std::string>& known,
                                  const std::string& confirmation, const std::string& when);

}  // namespace tarnbell
