#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/day.h"
#include "core/base/json_value.h"
#include "core/model/span.h"

namespace tarnbell {

// Days of the default short-notice window for nearby openings.
inline constexpr int SPONTANEOUS_DAYS = 15;

// One saved search range before parsing: the fields of a saved search object, or one line
// of text in the older "first night to last night [min N]" form.
struct DateRangeEntry {
    struct Fields {
        std::string start;
        std::string end;  // the check-out day
        std::optional<std::string> min;
        friend bool operator==(const Fields&, const Fields&) = default;
    };
    struct Legacy {
        std::string text;  // its second date is the last night, not the check-out day
        friend bool operator==(const Legacy&, const Legacy&) = default;
    };

    std::variant<Fields, Legacy> value;

    static DateRangeEntry fields(std::string start, std::string end,
                                 std::optional<std::string> min = std::nullopt) {
        return {Fields{std::move(start), std::move(end), std::move(min)}};
    }
    static DateRangeEntry legacy(std::string text) { return {Legacy{std::move(text)}}; }

    friend bool operator==(const DateRangeEntry&, const DateRangeEntry&) = default;
};

// One entry per JSON value, in order: objects give their "start", "end" and "min" texts,
// strings, booleans and numbers a legacy line, arrays and null an empty legacy line.
std::vector<DateRangeEntry> dateRangeEntries(const std::vector<JSONValue>& values);

struct ParsedDateRanges {
    std::vector<Span> spans;  // each with SiteFilter::any()
    std::vector<std::string> errors;
};

// Every entry gives at most one span or one error text, both lists in entry order.
ParsedDateRanges parseDateRanges(const std::vector<DateRangeEntry>& entries);

// The span of a check-in and check-out that read as a search range would and print back
// exactly: canonical day texts of real days, the check-out after the check-in, nothing around
// them. None for anything else, so the texts can name a stay as they stand.
std::optional<Span> exactStayDates(std::string_view checkInISO, std::string_view checkOutISO);

// A strict "yyyy-MM-dd" day after trimming; impossible dates (2025-02-30) give none.
std::optional<Day> parseRangeDay(std::string_view text);
// A whole number, or a number truncated toward zero ("2.9" is 2); none when unreadable.
std::optional<int64_t> parseRangeInt(std::string_view text);

// A run of consecutive nights, both ends included.
struct DayRun {
    Day start;
    Day end;
    friend bool operator==(const DayRun&, const DayRun&) = default;
};

// The days (duplicates ignored) as runs of consecutive days, ascending.
std::vector<DayRun> groupConsecutive(const std::vector<Day>& days);
template <class Range>
std::vector<DayRun> groupConsecutive(const Range& days) {
    return groupConsecutive(std::vector<Day>(std::begin(days), std::end(days)));
}

// "Fri, Jul 4 → Sun, Jul 6": the first night and the check-out day after the last night; a
// date outside the current year carries ", <year>".
std::string stayWhen(const Day& firstNight, const Day& lastNight);
// The same label against a given current year, for callers that label many stays at once.
std::string stayWhenIn(const Day& firstNight, const Day& lastNight, int currentYear);
// The day in the date pattern, with ", <year>" when its year is not `currentYear`.
std::string dayText(const Day& day, std::string_view pattern, int currentYear);
// "Fri, Jul 4" (with the year when it is not this year).
std::string prettyDate(const Day& day);

// Whether some span holds the day as one of its nights (the check-out day is outside).
bool dateInAnyRange(const Day& day, const std::vector<Span>& spans);

// The first days of every month holding a night of some span, ascending, each once.
std::vector<Day> monthsToFetch(const std::vector<Span>& spans);

// The short-notice windows: 15 nights from today without targets, otherwise the targets'
// whole months from today on.
std::vector<Span> spontaneousRanges(const Day& today,
                                    const std::optional<std::vector<Span>>& targetSpans);

}  // namespace tarnbell
