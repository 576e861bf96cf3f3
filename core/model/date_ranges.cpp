/*
 * Parses the user's date entries into spans of nights and derives the months, windows and display
 * texts that go with them. Entries are first normalized from JSON, then parsed in one of two forms
 * that meet in finishEntry(), which adds either a span or an error message. Spans are half-open:
 * the end is the check-out day and not a night. DayRun differs, as its end is the last day
 * included.
 */
#include "core/model/date_ranges.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "core/base/run_context.h"
#include "core/base/text.h"

namespace tarnbell {

namespace {

// Position of the last occurrence of `needle` (ASCII letters compared without case).
std::optional<size_t> findLastFolded(std::string_view text, std::string_view needle) {
    // Needed before the unsigned subtraction below, which would wrap around for a needle longer
    // than the text.
    if (needle.size() > text.size())
        return std::nullopt;
    // The decrement sits in the condition so that position 0 is still tried. With 10 characters of
    // text and a needle of 5, at runs from 5 down to 0.
    for (size_t at = text.size() - needle.size() + 1; at-- > 0;) {
        bool same = true;
        for (size_t k = 0; k < needle.size() && same; ++k)
            same = asciiLower(text[at + k]) == asciiLower(needle[k]);
        if (same)
            return at;
    }
    return std::nullopt;
}

// Spans count nights in an int; a larger minimum can never be met either way.
int nightsFrom(int64_t value) {
    if (value < 2)
        return 1;
    return static_cast<int>(std::min<int64_t>(value, std::numeric_limits<int>::max()));
}

// A missing, blank or unreadable minimum counts as one night and reports no error. A fraction is
// cut, so "2.9" gives 2.
int minimumNights(const std::optional<std::string>& text) {
    if (!text)
        return 1;
    std::string_view trimmed = trimWhitespaceAndNewlines(*text);
    if (trimmed.empty())
        return 1;
    if (std::optional<int64_t> value = parseRangeInt(trimmed))
        return nightsFrom(*value);
    return 1;
}

// The steps shared by both entry forms. `endIsLastNight` marks the legacy form, whose end
// date is the last night rather than the check-out day.
void finishEntry(std::string_view startText, std::string_view endText, const std::string& label,
                 int minNights, bool endIsLastNight, ParsedDateRanges& out) {
    std::optional<Day> start = parseRangeDay(startText);
    std::optional<Day> end = parseRangeDay(endText);
    if (!start || !end) {
        out.errors.push_back("The dates in '" + label + "' did not make sense.");
        return;
    }
    // From 2025-07-04 to 2025-07-06, the legacy form covers three nights and checks out on the
    // 7th, while the field form covers two. Equal dates therefore make one night in the legacy
    // form and an error in the other.
    Day checkout = endIsLastNight ? end->adding(1) : *end;
    if (*start < checkout) {
        out.spans.push_back(Span{*start, checkout, minNights, SiteFilter::any()});
        return;
    }
    out.errors.push_back("In '" + label + "' the check-out day must come after " +
                         "the first night.");
}

// Blank dates are reported as an error here, unlike a blank legacy text, which is skipped
// silently.
void parseFields(const DateRangeEntry::Fields& fields, ParsedDateRanges& out) {
    std::string_view start = trimWhitespaceAndNewlines(fields.start);
    std::string_view end = trimWhitespaceAndNewlines(fields.end);
    std::string label = std::string(start) + " to " + std::string(end);
    finishEntry(start, end, label, minimumNights(fields.min), false, out);
}

void parseLegacy(const DateRangeEntry::Legacy& legacy, ParsedDateRanges& out) {
    std::string_view text = trimWhitespaceAndNewlines(legacy.text);
    if (text.empty())
        return;

    int minNights = 1;
    std::string_view rangeText = text;
    constexpr std::string_view MIN_MARK = " min ";
    // "2025-07-04 to 2025-07-06 min 2" gives a minimum of 2 and leaves the two dates as the range.
    // If digits do not follow the mark, or their number does not fit, the text stays whole and the
    // leftover words make the end date unreadable.
    if (std::optional<size_t> at = findLastFolded(text, MIN_MARK)) {
        std::string_view rest = trimWhitespaceAndNewlines(text.substr(*at + MIN_MARK.size()));
        if (!rest.empty() && isAsciiDigits(rest)) {
            if (std::optional<int64_t> value = parseInt64(rest)) {
                minNights = nightsFrom(std::max<int64_t>(*value, 1));
                rangeText = trimWhitespaceAndNewlines(text.substr(0, *at));
            }
        }
    }

    const std::string label(rangeText);
    // The first separator in this list that occurs decides the split, and the others are not tried
    // even if the dates then fail. The spaces around the hyphen keep it from matching the hyphens
    // inside ISO dates.
    for (std::string_view separator :
         {std::string_view(" to "), std::string_view(" - "), std::string_view(",")}) {
        const size_t at = rangeText.find(separator);
        if (at == std::string_view::npos)
            continue;
        finishEntry(rangeText.substr(0, at), rangeText.substr(at + separator.size()), label,
                    minNights, true, out);
        return;
    }
    out.errors.push_back("Could not read '" + label + "'.");
}

// Converting a double outside the 64-bit range to an integer is undefined, so the range is checked
// before the cast. The lower limit is the next double below -2^63, which lets -2^63 itself pass.
std::optional<int64_t> wholeNumberBelowLimits(double value) {
    // Strictly inside (-9.223372036854778e18, 2^63): the values that truncate into 64 bits.
    if (!std::isfinite(value) || !(value > -9.223372036854778e18) ||
        !(value < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<int64_t>(std::trunc(value));
}

}  // namespace

// Makes exactly one entry per value, in the same order. Arrays and nulls become blank legacy
// entries, which parsing ignores, while an object lacking a date becomes a field entry that
// parsing reports.
std::vector<DateRangeEntry> dateRangeEntries(const std::vector<JSONValue>& values) {
    std::vector<DateRangeEntry> entries;
    entries.reserve(values.size());
    for (const JSONValue& value : values) {
        switch (value.kind()) {
            case JSONValue::Kind::Object: {
                auto textOf = [&](std::string_view key) -> std::optional<std::string> {
                    const JSONValue* member = value.find(key);
                    return member ? member->asString() : std::nullopt;
                };
                entries.push_back(DateRangeEntry::fields(
                    textOf("start").value_or(""), textOf("end").value_or(""), textOf("min")));
                break;
            }
            case JSONValue::Kind::Array:
            case JSONValue::Kind::Null:
                entries.push_back(DateRangeEntry::legacy(""));
                break;
            default:
                entries.push_back(DateRangeEntry::legacy(value.asString().value_or("")));
                break;
        }
    }
    return entries;
}

// A bad entry adds its message and parsing goes on, so spans and errors can both be filled. Spans
// keep entry order and are not merged when they overlap.
ParsedDateRanges parseDateRanges(const std::vector<DateRangeEntry>& entries) {
    ParsedDateRanges out;
    for (const DateRangeEntry& entry : entries) {
        if (const auto* fields = std::get_if<DateRangeEntry::Fields>(&entry.value)) {
            parseFields(*fields, out);
        } else {
            parseLegacy(std::get<DateRangeEntry::Legacy>(entry.value), out);
        }
    }
    return out;
}

std::optional<Span> exactStayDates(std::string_view checkInISO, std::string_view checkOutISO) {
    const ParsedDateRanges parsed = parseDateRanges(
        {DateRangeEntry::fields(std::string(checkInISO), std::string(checkOutISO))});
    if (parsed.spans.empty() || !parsed.errors.empty()) {
        return std::nullopt;
    }
    const Span& span = parsed.spans.front();
    // Parsing trims surrounding whitespace, so comparing with the original text refuses input such
    // as " 2025-07-04" that would otherwise be accepted.
    if (span.start.iso() != checkInISO || span.end.iso() != checkOutISO) {
        return std::nullopt;
    }
    return span;
}

std::optional<Day> parseRangeDay(std::string_view text) {
    return Day::fromIsoExact(trimWhitespaceAndNewlines(text));
}

std::optional<int64_t> parseRangeInt(std::string_view text) {
    // Whole numbers are tried first because a double cannot hold every large 64-bit integer
    // exactly.
    if (std::optional<int64_t> value = parseInt64(text))
        return value;
    if (std::optional<double> value = strictDouble(text))
        return wholeNumberBelowLimits(*value);
    return std::nullopt;
}

std::vector<DayRun> groupConsecutive(const std::vector<Day>& days) {
    // The set sorts the days and drops duplicates, and the loop depends on both. The 4th, 5th, 5th
    // and 7th become the runs 4 to 5 and 7 to 7.
    const std::set<Day> sorted(days.begin(), days.end());
    std::vector<DayRun> runs;
    for (const Day& day : sorted) {
        if (!runs.empty() && runs.back().end.days(day) == 1) {
            runs.back().end = day;
        } else {
            runs.push_back(DayRun{day, day});
        }
    }
    return runs;
}

std::string dayText(const Day& day, std::string_view pattern, int currentYear) {
    std::string text = formatDay(day, pattern);
    if (day.year != currentYear) {
        text += ", ";
        text += std::to_string(day.year);
    }
    return text;
}

// Each side decides on its own whether to show the year. With 2025 as the current year, the single
// night of December 31, 2025 reads "Wed, Dec 31 → Thu, Jan 1, 2026".
std::string stayWhenIn(const Day& firstNight, const Day& lastNight, int currentYear) {
    constexpr std::string_view PATTERN = "EEE, MMM d";
    return dayText(firstNight, PATTERN, currentYear) + " \u2192 " +
           dayText(lastNight.adding(1), PATTERN, currentYear);
}

std::string stayWhen(const Day& firstNight, const Day& lastNight) {
    return stayWhenIn(firstNight, lastNight, Clock::today().year);
}

std::string prettyDate(const Day& day) {
    return dayText(day, "EEE, MMM d", Clock::today().year);
}

// The check-out day is outside its span, so it matches only if another span covers it.
bool dateInAnyRange(const Day& day, const std::vector<Span>& spans) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const Span& span) { return span.start <= day && day < span.end; });
}

std::vector<Day> monthsToFetch(const std::vector<Span>& spans) {
    std::set<Day> months;
    for (const Span& span : spans) {
        // Counting from the last night keeps a stay from July 30 to August 1 from adding August.
        const Day lastNight = span.end.adding(-1);
        Day cursor = span.start.monthStart();
        while (cursor <= lastNight) {
            months.insert(cursor);
            const Day next = cursor.addingMonths(1);
            // Stops the loop if adding a month does not move the date forward, which would
            // otherwise repeat forever.
            if (!(next > cursor))
                break;
            cursor = next;
        }
    }
    return {months.begin(), months.end()};
}

// Without target months, there is one window of SPONTANEOUS_DAYS from today. Otherwise each target
// month gives a window clipped to today: on July 10, targets in July and August give July 10 to
// August 1 and August 1 to September 1.
std::vector<Span> spontaneousRanges(const Day& today,
                                    const std::optional<std::vector<Span>>& targetSpans) {
    std::vector<Day> months;
    if (targetSpans && !targetSpans->empty())
        months = monthsToFetch(*targetSpans);
    if (months.empty())
        return {Span{today, today.adding(SPONTANEOUS_DAYS), 1, SiteFilter::any()}};
    std::vector<Span> windows;
    for (const Day& month : months) {
        const Day start = std::max(today, month);
        const Day end = month.addingMonths(1);
        // Drops months that are already over. If all of them are, the result is empty and the
        // default window is not used.
        if (start < end)
            windows.push_back(Span{start, end, 1, SiteFilter::any()});
    }
    return windows;
}

}  // namespace tarnbell
