/*
 * Lays out, colours, merges and converts a calendar's search lines, with nothing remembered
 * between calls. Saved JSON values become lines with running ids; packLanes then gives the
 * drawable ones and the current pick a lane, and washDays takes that result to find the days to
 * tint. Colours follow a line's position among the live lines, so they depend on list order. A
 * commit passes canCommit first, folds matching lines together and returns a new list with the
 * next id, which the caller hands to the following commit or parse to keep ids distinct.
 */
#include "core/model/ui_search_line.h"

#include <algorithm>
#include <cstdint>

#include "core/model/date_ranges.h"

namespace tarnbell {

std::string_view rawValue(UISearchLineKind kind) {
    switch (kind) {
        case UISearchLineKind::live:
            return "live";
        case UISearchLineKind::booked:
            return "booked";
        case UISearchLineKind::draft:
            return "draft";
        case UISearchLineKind::ghost:
            return "ghost";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "live";
}

namespace UISearchLines {

namespace {

// Tinting stops here so that a nonsense range cannot make the calendar walk for ever.
constexpr int MAX_WASH_DAYS = 800;

// `number` counts from 1. Slots past the last one share it, so a sixth line gets s5 like the
// fifth.
std::string hueSlot(size_t number) {
    return "var(--s" + std::to_string(std::min<size_t>(number, MAX_SEARCH_LINES)) + ")";
}

// Both ends count, so a line ending on the 12th and one starting on the 12th share a day and need
// separate lanes.
bool sharesDay(const UISearchLine& placed, const UISearchLine& line) {
    return placed.start <= line.end && placed.end >= line.start;
}

// Takes the lowest lane not used by a placed line that shares a day with this one: with neighbours
// on lanes 0 and 2 it goes on lane 1. Lines already placed do not move, so the order of calls
// decides who gets the low lanes.
void place(std::vector<UIPlacedSearchLine>& placed, const UISearchLine& line,
           UISearchLineKind kind) {
    std::set<int> taken;
    for (const UIPlacedSearchLine& other : placed) {
        if (sharesDay(other.line, line))
            taken.insert(other.lane);
    }
    int lane = 0;
    while (taken.count(lane) != 0)
        ++lane;
    placed.push_back(UIPlacedSearchLine{line, lane, kind});
}

// Picks either the booked or the unbooked lines, drops those that end before they start, and sorts
// by start, then end. List order then matters only between lines with equal dates.
std::vector<UISearchLine> drawnSorted(const std::vector<UISearchLine>& ranges, bool booked) {
    std::vector<UISearchLine> lines;
    for (const UISearchLine& line : ranges) {
        if (line.booked.has_value() == booked && line.start <= line.end)
            lines.push_back(line);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const UISearchLine& a, const UISearchLine& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.end < b.end;
    });
    return lines;
}

// Counts unbooked lines whether or not they can be drawn, so a line with reversed dates still
// takes up a place.
size_t liveCount(const std::vector<UISearchLine>& lines) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [](const auto& line) { return !line.booked.has_value(); }));
}

// The value of a custom key that sorts by number, or none.
std::optional<uint64_t> numericKey(std::string_view key) {
    // A leading zero disqualifies a key, though "0" alone is fine; this way two different keys
    // cannot have the same number.
    if (key.empty() || (key.size() > 1 && key.front() == '0'))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the value stays far below the 64-bit limit however long the
        // key is.
        if (value >= 4294967295u)
            return std::nullopt;
    }
    return value;
}

}  // namespace

bool covers(const UISearchLine& line, const Day& day) {
    return line.start <= day && day <= line.end;
}

bool overlaps(const UISearchLine& a, const UISearchLine& b) {
    return a.start <= b.end && b.start <= a.end;
}

// A line that starts and ends on the same day still counts as drawable.
bool drawable(const std::optional<UISearchLine>& line) {
    return line.has_value() && line->start <= line->end;
}

// A first click outranks a range already picked: while pendingStart is set, pendingRange is not
// looked at. The two days may come in either order, so a click on the 10th with the pointer on the
// 7th gives 7 to 10.
std::optional<UISearchLine> draftLine(const UIDraftInput& draft) {
    if (!draft.pendingStart)
        return draft.pendingRange;
    const Day picked = *draft.pendingStart;
    const Day other = draft.hoverDay.value_or(picked);
    UISearchLine line;
    line.start = std::min(picked, other);
    line.end = std::max(picked, other);
    // With no second day, or with the pointer on the first one, the line is stretched to one
    // night: 10 to 10 becomes 10 to 11.
    if (line.start == line.end)
        line.end = line.start.adding(1);
    line.id = -1;
    line.min = 1;
    line.ghost = true;
    return line;
}

// Live lines are placed before booked ones and so get first call on the low lanes; a booked line
// cannot push a live one to a higher lane.
std::vector<UIPlacedSearchLine> packLanes(const UIPackLanesInput& input) {
    std::vector<UIPlacedSearchLine> placed;
    for (const UISearchLine& line : drawnSorted(input.ranges, false))
        place(placed, line, UISearchLineKind::live);
    for (const UISearchLine& line : drawnSorted(input.ranges, true))
        place(placed, line, UISearchLineKind::booked);

    std::optional<UISearchLine> draft = draftLine(input.draft);
    // draftLine puts clicked days in order, so only a pendingRange can arrive reversed here, and
    // it is left out of the layout.
    if (!draft || draft->end < draft->start)
        return placed;
    if (draft->ghost) {
        // The ghost goes one lane above the highest in use, whether or not it overlaps anything,
        // so it keeps its lane while the pointer moves. Lanes 0 to 2 in use put it on lane 3; with
        // nothing placed it takes lane 0.
        int lane = 0;
        for (const UIPlacedSearchLine& other : placed)
            lane = std::max(lane, other.lane + 1);
        placed.push_back(UIPlacedSearchLine{*draft, lane, UISearchLineKind::ghost});
    } else {
        place(placed, *draft, UISearchLineKind::draft);
    }
    return placed;
}

std::set<Day> washDays(const std::vector<UIPlacedSearchLine>& placed) {
    std::set<Day> days;
    for (const UIPlacedSearchLine& item : placed) {
        if (item.kind == UISearchLineKind::booked)
            continue;
        const int span = item.line.start.days(item.line.end);
        if (span < 0)
            continue;
        // The cap is applied before adding 1, so the sum cannot overflow. A line from the 10th to
        // the 13th has a span of 3 and tints 4 days; a span of 5000 tints 800.
        const int count = std::min(span, MAX_WASH_DAYS - 1) + 1;
        Day day = item.line.start;
        for (int i = 0; i < count; ++i) {
            days.insert(day);
            day = day.adding(1);
        }
    }
    return days;
}

std::vector<UISearchLine> liveLines(const std::vector<UISearchLine>& lines) {
    std::vector<UISearchLine> live;
    for (const UISearchLine& line : lines) {
        if (!line.booked)
            live.push_back(line);
    }
    return live;
}

// True from five live lines on, which is where canCommit stops too; the 4 has to move with
// MAX_SEARCH_LINES.
bool searchesFull(const std::vector<UISearchLine>& lines) {
    return liveCount(lines) > 4;
}

// A minimum of 5 on a line of 3 nights gives 3, and a minimum of 1 on a line with no nights gives
// 0.
int clampedMin(const UISearchLine& line) {
    return std::min(line.min, line.start.days(line.end));
}

// With two live lines the next one gets s3; once five exist, hueSlot holds the answer at s5.
std::string nextHue(const std::vector<UISearchLine>& lines) {
    return hueSlot(liveCount(lines) + 1);
}

std::optional<std::string> hueOf(const std::vector<UISearchLine>& lines,
                                 const std::optional<UISearchLine>& pendingRange,
                                 const std::optional<UISearchLine>& line) {
    if (!line || line->booked)
        return std::nullopt;
    // The pending range takes the colour the next line would get. This test comes before the
    // search, so it wins over an equal id in the list.
    if (pendingRange && pendingRange->id == line->id)
        return nextHue(lines);
    // Positions count live lines from 1 in list order; booked lines are passed over and shift no
    // colours. A line whose id is not found has no colour.
    size_t position = 0;
    for (const UISearchLine& other : lines) {
        if (other.booked)
            continue;
        ++position;
        if (other.id == line->id)
            return hueSlot(position);
    }
    return std::nullopt;
}

// A missing list gives the same key as an empty one. Repeats are kept, so a name listed twice
// makes a different key from the name listed once.
std::string cgKey(const std::optional<std::vector<std::string>>& names) {
    std::vector<std::string> sorted = names.value_or(std::vector<std::string>{});
    std::sort(sorted.begin(), sorted.end());
    std::string key;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // The separator keeps {"ab", "c"} apart from {"a", "bc"}. It is added as a char, because a
        // string literal holding only NUL would append nothing.
        if (i > 0)
            key += '\0';
        key += sorted[i];
    }
    return key;
}

bool sameCG(const std::optional<std::vector<std::string>>& a,
            const std::optional<std::vector<std::string>>& b) {
    return cgKey(a) == cgKey(b);
}

std::string cgSummary(const std::vector<std::string>& names) {
    if (names.empty())
        return "Any campground";
    std::string summary = names.front();
    for (size_t i = 1; i < names.size(); ++i)
        summary += " + " + names[i];
    return summary;
}

// Keys "b", "10", "9" and "07" come out as "9", "10", "b", "07": numbers go by value and not by
// text.
std::vector<std::string> customOrder(const OrderedDict<std::string>& custom) {
    std::vector<std::pair<uint64_t, std::string>> numeric;
    std::vector<std::string> others;
    for (const std::string& key : custom.keys()) {
        if (std::optional<uint64_t> value = numericKey(key)) {
            numeric.emplace_back(*value, key);
        } else {
            others.push_back(key);
        }
    }
    std::stable_sort(numeric.begin(), numeric.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> order;
    order.reserve(custom.count());
    for (auto& [value, key] : numeric)
        order.push_back(std::move(key));
    for (auto& key : others)
        order.push_back(std::move(key));
    return order;
}

// A selected name that none of the three lists offers is left out, so a selection of such names
// alone gives an empty result, which canCommit refuses.
std::vector<std::string> currentEnabled(const UICommitContext& context) {
    std::vector<std::string> enabled;
    auto keep = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (context.enabledNames.count(name) != 0)
                enabled.push_back(name);
        }
    };
    keep(context.legacyPresets);
    keep(context.legacyCampgrounds);
    keep(customOrder(context.custom));
    return enabled;
}

// The limit is tested on the list as it stands, before any merging, so at five live lines even a
// range that would only widen one of them is refused.
bool canCommit(const UICommitContext& context, const std::optional<UISearchLine>& pendingRange,
               const std::vector<UISearchLine>& ranges) {
    return pendingRange.has_value() && !currentEnabled(context).empty() &&
           liveCount(ranges) < static_cast<size_t>(MAX_SEARCH_LINES);
}

std::optional<std::pair<std::vector<UISearchLine>, int>> commitPendingRanges(
    const UICommitContext& context, const std::optional<UISearchLine>& pendingRange,
    const std::vector<UISearchLine>& ranges, int nextLineId) {
    if (!canCommit(context, pendingRange, ranges))
        return std::nullopt;

    Day start = pendingRange->start;
    Day end = pendingRange->end;
    // Anything below 2 counts as one night, so a zero or negative minimum does not reach the
    // merged line.
    int nights = pendingRange->min < 2 ? 1 : pendingRange->min;
    const std::vector<std::string> names = currentEnabled(context);

    std::vector<UISearchLine> lines;
    for (const UISearchLine& line : ranges) {
        // Only live lines for the same campgrounds are absorbed, and touching on one day is
        // enough. Each one widens start and end for the lines after it: a pending 10 to 12 takes
        // in 11 to 15 and then also 15 to 18, giving 10 to 18.
        const bool absorbed = !line.booked && sameCG(line.campgroundNames, names) &&
                              line.start <= end && line.end >= start;
        if (!absorbed) {
            lines.push_back(line);
            continue;
        }
        start = std::min(start, line.start);
        end = std::max(end, line.end);
        // The strictest minimum wins: 2 merged with 3 gives 3.
        if (line.min > 1)
            nights = std::max(nights, line.min);
    }

    UISearchLine merged;
    merged.start = start;
    merged.end = end;
    // The merged line gets a new identity; the ids of the pending range and of the lines it
    // absorbed are not used.
    merged.id = nextLineId;
    merged.min = nights;
    merged.campgroundNames = names;
    lines.push_back(std::move(merged));
    // The merged line was appended at the end, so sorting by start puts it in place. The stable
    // sort leaves lines with equal starts in their former order, which also settles their colours.
    std::stable_sort(lines.begin(), lines.end(), [](const UISearchLine& a, const UISearchLine& b) {
        return a.start < b.start;
    });
    return std::make_pair(std::move(lines), nextLineId + 1);
}

// The id and the ghost mark are not written; parseUISearchLine assigns an id on reading. It also
// treats the keys left out here as empty.
JSONValue rangeObject(const UISearchLine& line) {
    JSONValue::Object object;
    object.set("start", JSONValue(line.start.iso()));
    object.set("end", JSONValue(line.end.iso()));
    object.set("min", JSONValue(line.min));
    if (!line.campgroundNames.empty()) {
        JSONValue::Array names;
        for (const std::string& name : line.campgroundNames)
            names.emplace_back(name);
        object.set("campgrounds", JSONValue(std::move(names)));
    }
    if (line.booked)
        object.set("booked", *line.booked);
    return object;
}

std::vector<JSONValue> rangeObjects(const std::vector<UISearchLine>& lines) {
    std::vector<JSONValue> objects;
    objects.reserve(lines.size());
    for (const UISearchLine& line : lines)
        objects.push_back(rangeObject(line));
    return objects;
}

// The dates go through the shared range parser as a list of one, and only the first span it finds
// is used. The id is assigned here, but the caller has to count it up.
std::optional<UISearchLine> parseUISearchLine(const JSONValue& value, int nextLineId) {
    ParsedDateRanges parsed = parseDateRanges(dateRangeEntries({value}));
    if (parsed.spans.empty())
        return std::nullopt;
    const Span& span = parsed.spans.front();
    UISearchLine line;
    line.start = span.start;
    line.end = span.end;
    line.min = span.minNights;
    line.id = nextLineId;
    const JSONValue::Object* object = value.objectPairs();
    // Campgrounds and a booking are read from objects only, so a value in another form that parses
    // as a range gives a plain live line.
    if (object != nullptr && !object->isEmpty()) {
        // Names that do not read as a string array become an empty list, and a booking that is not
        // an object is ignored, which leaves the line live.
        if (const JSONValue* names = value.find("campgrounds"))
            line.campgroundNames = names->asStringArray().value_or(std::vector<std::string>{});
        if (const JSONValue* booked = value.find("booked"); booked && booked->objectPairs())
            line.booked = *booked;
    }
    return line;
}

namespace {

std::pair<std::vector<UISearchLine>, int> parseAll(const std::vector<JSONValue>& values,
                                                   int startNextLineId, bool objectsOnly) {
    std::vector<UISearchLine> lines;
    int next = startNextLineId;
    for (const JSONValue& value : values) {
        if (objectsOnly && value.objectPairs() == nullptr)
            continue;
        if (std::optional<UISearchLine> line = parseUISearchLine(value, next)) {
            lines.push_back(std::move(*line));
            ++next;
        }
    }
    return {std::move(lines), next};
}

}  // namespace

std::pair<std::vector<UISearchLine>, int> parseUISearchLines(const std::vector<JSONValue>& values,
                                                             int startNextLineId) {
    return parseAll(values, startNextLineId, false);
}

std::pair<std::vector<UISearchLine>, int> parseUISearchLinesFromNativePush(
    const std::vector<JSONValue>& values, int startNextLineId) {
    return parseAll(values, startNextLineId, true);
}

// Arming does not turn automatic checkout on: (true, false) stays as it is. Disarming clears it,
// so it is still off after arming again.
std::pair<bool, bool> applyArmed(bool armed, bool currentAutoCheckout) {
    return {armed, armed && currentAutoCheckout};
}

}  // namespace UISearchLines

}  // namespace tarnbell
