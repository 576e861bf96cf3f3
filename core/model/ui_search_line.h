#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/base/json_value.h"

namespace tarnbell {

// One search line drawn on a month calendar.
struct UISearchLine {
    Day start;
    Day end;      // the check-out day
    int id = 0;   // identity within one list; -1 for the provisional line under the pointer
    int min = 1;  // minimum nights
    std::vector<std::string> campgroundNames;
    std::optional<JSONValue> booked;  // the booking record of a booked line
    bool ghost = false;               // provisional, drawn while dates are being picked

    friend bool operator==(const UISearchLine&, const UISearchLine&) = default;
};

enum class UISearchLineKind { live, booked, draft, ghost };
std::string_view rawValue(UISearchLineKind kind);  // "live", "booked", "draft", "ghost"

struct UIPlacedSearchLine {
    UISearchLine line;
    int lane = 0;  // 0 is the first lane
    UISearchLineKind kind = UISearchLineKind::live;
    friend bool operator==(const UIPlacedSearchLine&, const UIPlacedSearchLine&) = default;
};

// A date pick in progress.
struct UIDraftInput {
    std::optional<Day> pendingStart;           // the first day clicked
    std::optional<Day> hoverDay;               // the day under the pointer
    std::optional<UISearchLine> pendingRange;  // a picked range awaiting commit
};

struct UIPackLanesInput {
    std::vector<UISearchLine> ranges;  // the committed lines
    UIDraftInput draft;
};

// What a commit needs to know about the campground selection.
struct UICommitContext {
    std::vector<std::string> legacyPresets;      // preset names offered, in order
    std::vector<std::string> legacyCampgrounds;  // built-in campground names, in order
    OrderedDict<std::string> custom;             // the custom campgrounds
    std::set<std::string> enabledNames;          // the names currently selected
};

// The calendar's own model of search lines: lanes, tints, colour slots, commits and the JSON
// form of saved searches. Everything here is a pure function of its arguments.
namespace UISearchLines {

// The most live lines the calendar allows.
inline constexpr int MAX_SEARCH_LINES = 5;

// start <= day <= end, both ends included.
bool covers(const UISearchLine& line, const Day& day);
// Each starts no later than the other ends; touching at a check-out/check-in day overlaps.
bool overlaps(const UISearchLine& a, const UISearchLine& b);
bool drawable(const std::optional<UISearchLine>& line);

std::optional<UISearchLine> draftLine(const UIDraftInput& draft);
// Live lines, then booked lines, then the draft, each on the lowest free lane.
std::vector<UIPlacedSearchLine> packLanes(const UIPackLanesInput& input);
// The days to tint (each range's days including its check-out day, at most 800 a line);
// booked lines tint nothing.
std::set<Day> washDays(const std::vector<UIPlacedSearchLine>& placed);
std::vector<UISearchLine> liveLines(const std::vector<UISearchLine>& lines);
bool searchesFull(const std::vector<UISearchLine>& lines);
// The line's minimum, but no more than its nights.
int clampedMin(const UISearchLine& line);

// Colour slots: "var(--s1)" ... "var(--s5)".
std::string nextHue(const std::vector<UISearchLine>& lines);
std::optional<std::string> hueOf(const std::vector<UISearchLine>& lines,
                                 const std::optional<UISearchLine>& pendingRange,
                                 const std::optional<UISearchLine>& line);
// The names sorted and joined with NUL: equal for the same names in any order.
std::string cgKey(const std::optional<std::vector<std::string>>& names);
bool sameCG(const std::optional<std::vector<std::string>>& a,
            const std::optional<std::vector<std::string>>& b);
// "Any campground", or the names joined with " + ".
std::string cgSummary(const std::vector<std::string>& names);

// Numeric keys (no leading zero, below 4294967295) by value, then the rest in stored order.
std::vector<std::string> customOrder(const OrderedDict<std::string>& custom);
// The selected names in offer order: presets, built-in campgrounds, then custom ones.
std::vector<std::string> currentEnabled(const UICommitContext& context);
bool canCommit(const UICommitContext& context, const std::optional<UISearchLine>& pendingRange,
               const std::vector<UISearchLine>& ranges);
// The list with the pending range committed (merged with overlapping live lines of the same
// campgrounds) and the next free id; none when a commit is not allowed.
std::optional<std::pair<std::vector<UISearchLine>, int>> commitPendingRanges(
    const UICommitContext& context, const std::optional<UISearchLine>& pendingRange,
    const std::vector<UISearchLine>& ranges, int nextLineId);

// {"start", "end", "min", "campgrounds" (when any), "booked" (when present)}.
JSONValue rangeObject(const UISearchLine& line);
std::vector<JSONValue> rangeObjects(const std::vector<UISearchLine>& lines);
std::optional<UISearchLine> parseUISearchLine(const JSONValue& value, int nextLineId);
// Lines of the values that read as ranges, with ids counted from the first; values that
// give no line use up no id.
std::pair<std::vector<UISearchLine>, int> parseUISearchLines(const std::vector<JSONValue>& values,
                                                             int startNextLineId);
// The same, considering only JSON objects.
std::pair<std::vector<UISearchLine>, int> parseUISearchLinesFromNativePush(
    const std::vector<JSONValue>& values, int startNextLineId);

// (armed, autoCheckout): automatic checkout stays on only while armed.
std::pair<bool, bool> applyArmed(bool armed, bool currentAutoCheckout);

}  // namespace UISearchLines

}  // namespace tarnbell
