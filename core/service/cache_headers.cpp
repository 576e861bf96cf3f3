/*
 * Turns the text of a date header and of an Age header into numbers, answering malformed text and
 * out-of-range values alike with none. A date is walked from left to right by one cursor as far as
 * its zone; the remainder goes to the zone reader, and then the fields are range-checked and
 * combined into seconds. Nothing is kept between calls.
 */
#include "core/service/cache_headers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/base/day.h"
#include "core/service/header_text.h"

namespace tarnbell {

namespace {

// A small cursor over the date text; every reader gives false without consuming on a mismatch.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool atEnd() const { return i >= s.size(); }

    bool literal(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }

    // One or more spaces where the form has one.
    bool spaces() {
        const std::size_t start = i;
        while (i < s.size() && s[i] == ' ') {
            ++i;
        }
        return i > start;
    }

    // `minDigits`...`maxDigits` ASCII digits.
    bool number(int minDigits, int maxDigits, int& value) {
        // Stops at `maxDigits` and leaves further digits to the next reader. With too few digits,
        // those read stay consumed and `value` is still overwritten, so callers give up on false.
        // The callers ask for at most four digits, which keeps `v` far from overflow.
        int digits = 0;
        int v = 0;
        while (i < s.size() && digits < maxDigits && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++digits;
        }
        value = v;
        return digits >= minDigits;
    }

    // One of the three-letter names, compared without case; gives its index.
    template <std::size_t N>
    bool name(const std::array<std::string_view, N>& names, int& index) {
        // Three letters are consumed and no more, so "Saturday," passes here and fails at the
        // comma the caller wants next.
        if (i + 3 > s.size()) {
            return false;
        }
        const std::string word = asciiLower(s.substr(i, 3));
        for (std::size_t k = 0; k < N; ++k) {
            if (asciiLower(names[k]) == word) {
                index = static_cast<int>(k);
                i += 3;
                return true;
            }
        }
        return false;
    }
};

constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> LENGTHS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1...12, as it indexes the table. 2000 is a leap year by the 400 rule; 1900
    // is not.
    return month == 2 && leap ? 29 : LENGTHS[month - 1];
}

// The zone of the form's "zzz": GMT, UTC or UT with an optional offset ("GMT+2", "GMT-07:00",
// "GMT+0530"), or a North American abbreviation. Gives seconds east of UTC.
bool zoneOffset(std::string_view zone, long& offset) {
    static constexpr std::array<std::pair<std::string_view, int>, 8> NAMED = {{
        {"EST", -5},
        {"EDT", -4},
        {"CST", -6},
        {"CDT", -5},
        {"MST", -7},
        {"MDT", -6},
        {"PST", -8},
        {"PDT", -7},
    }};
    for (const auto& [abbreviation, hours] : NAMED) {
        if (zone == abbreviation) {
            offset = hours * 3600L;
            return true;
        }
    }
    std::string_view rest;
    // UTC is tried before UT: otherwise "UTC" would leave "C", which is no sign, and be refused.
    // Unlike day and month names, zones must match in case.
    if (zone.starts_with("GMT") || zone.starts_with("UTC")) {
        rest = zone.substr(3);
    } else if (zone.starts_with("UT")) {
        rest = zone.substr(2);
    } else {
        return false;
    }
    if (rest.empty()) {
        offset = 0;
        return true;
    }
    const char sign = rest.front();
    if (sign != '+' && sign != '-') {
        return false;
    }
    rest.remove_prefix(1);
    int hours = 0;
    int minutes = 0;
    Cursor c{rest};
    // "+0530" reads 05 and then 30, "+2" ends with minutes 0, and "+530" reads 53 and then a
    // single digit, so it is refused.
    if (!c.number(1, 2, hours)) {
        return false;
    }
    if (c.literal(':')) {
        if (!c.number(2, 2, minutes)) {
            return false;
        }
    } else if (!c.atEnd() && !c.number(2, 2, minutes)) {
        return false;
    }
    if (!c.atEnd() || hours > 23 || minutes > 59) {
        return false;
    }
    offset = (sign == '-' ? -1L : 1L) * (hours * 3600L + minutes * 60L);
    return true;
}

}  // namespace

std::optional<double> CacheHeaders::parseHTTPDate(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string_view s = trimSpacesAndTabs(*text);
    if (s.empty()) {
        return std::nullopt;
    }
    Cursor c{s};
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The weekday must be a known name but is not compared with the date. The last `spaces()` also
    // refuses a date without a zone, since the trimmed text ends at the seconds.
    if (!c.name(WEEKDAYS, weekday) || !c.literal(',') || !c.spaces() || !c.number(1, 2, day) ||
        !c.spaces() || !c.name(MONTHS, month) || !c.spaces() || !c.number(4, 4, year) ||
        !c.spaces() || !c.number(1, 2, hour) || !c.literal(':') || !c.number(1, 2, minute) ||
        !c.literal(':') || !c.number(1, 2, second) || !c.spaces()) {
        return std::nullopt;
    }
    long offset = 0;
    if (!zoneOffset(s.substr(c.i), offset)) {
        return std::nullopt;
    }
    // The name reader gave an index from 0; the checks and the day count take months from 1.
    month += 1;
    if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, month, day);
    // 22 Apr 2023 is day 19469, so 17:57:54 GMT gives 1682121600 + 64674 = 1682186274. The offset
    // is east of UTC, so it is subtracted: EST, at -18000, adds five hours.
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset);
}

std::optional<double> CacheHeaders::parseAge(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string_view s = trimSpacesAndTabs(*text);
    if (s.empty()) {
        return std::nullopt;
    }
    // from_chars takes no leading plus; the strict reading allows one, not followed by a sign.
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-' || s.front() == '+') {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Stopping before the end means trailing text, as in "12s".
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    // `from_chars` also reads "inf" and "nan"; NaN would pass both comparisons, hence the finite
    // test.
    if (!std::isfinite(value) || value < 0 || value > SANITY_LIMIT_SECONDS) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tarnbell
