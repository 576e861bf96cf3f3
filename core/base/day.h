#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/json_value.h"

namespace tarnbell {

// Broken-down local time of a moment in some calendar's zone.
struct LocalTime {
    int64_t year = 1970;
    int month = 1;  // 1...12
    int day = 1;    // 1...31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;        // 0 = Sunday
    double fraction = 0;    // sub-second part, [0, 1)
    int64_t utcOffset = 0;  // seconds east of UTC in force at that moment
};

// The Gregorian calendar in one time zone. The day arithmetic is civil (zone-free);
// the zone only matters when turning moments into days and back.
class Calendar {
  public:
    // How a zone maps moments to local wall time and back.
    class Zone {
      public:
        virtual ~Zone() = default;
        virtual std::string identifier() const = 0;
        // Offset from UTC, in seconds, at a moment (seconds since 1970).
        virtual std::optional<int64_t> offsetAt(int64_t utcSeconds) const = 0;
    };

    explicit Calendar(std::shared_ptr<const Zone> zone);

    // The application calendar: the machine's zone as it was at first use.
    static const Calendar& tarnBell();
    // A fresh calendar on the machine's zone as libc sees it now.
    static Calendar machine();
    // A calendar a fixed number of seconds east of UTC.
    static Calendar fixedOffset(int64_t secondsEastOfUtc);

    std::string zoneIdentifier() const;
    // Local wall time of a moment; none if the moment is not a finite number in range.
    std::optional<LocalTime> localTime(double secondsSince1970) const;
    // The first moment of a civil day given by days since 1970-01-01.
    std::optional<double> startOfDay(int64_t civilDays) const;

  private:
    std::shared_ptr<const Zone> zone_;
};

// Days since 1970-01-01 of a proleptic Gregorian date; month and day may be out of range
// and are taken leniently (month 13 is January of the next year, day 0 the last of the month
// before).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

struct CivilDate {
    int64_t year;
    int month;
    int day;
};
CivilDate civilFromDays(int64_t days);

// A calendar day: year, month (1...12) and day (1...31), not checked on construction.
struct Day {
    int year = 1970;
    int month = 1;
    int day = 1;

    constexpr Day() = default;
    constexpr Day(int y, int m, int d) : year(y), month(m), day(d) {}

    // The day a text names ("2025-07-04", "2025-7-4", "2025-07-04T00:00:00Z"), or none.
    static std::optional<Day> fromIso(std::string_view text);
    // The day a text names when it is written exactly "yyyy-MM-dd" and that day exists (year 1
    // or later), as the system writes days into keys, cards and files; none for "2025-7-4",
    // "2025-02-30", "0000-01-01" or anything around the date.
    static std::optional<Day> fromIsoExact(std::string_view text);
    // The day of a moment in a calendar; parts the calendar cannot give are 1970, 1, 1.
    static Day of(double secondsSince1970, const Calendar& calendar = Calendar::tarnBell());
    // The day of the machine's current moment. Core code asks `Clock` for today instead.
    static Day today(const Calendar& calendar = Calendar::tarnBell());

    // First moment of the day in the application calendar; 0 if it cannot be formed.
    double date() const;
    // Whether the month is 1...12 and the day lies in that month.
    bool exists() const;

    std::string iso() const;          // "%04d-%02d-%02d"
    std::string description() const;  // same as iso()
    std::string monthKey() const;     // "%04d-%02d"
    std::string seedText() const;     // "%02d/%02d/%04d" (month/day/year)
    Day monthStart() const;

    int days(const Day& to) const;
    Day adding(int days) const;
    Day addingMonths(int months) const;

    friend constexpr bool operator==(const Day&, const Day&) = default;
    friend constexpr std::strong_ordering operator<=>(const Day&, const Day&) = default;
};

// In JSON a day is its iso() text.
JSONValue toJSON(const Day& day);
// Reads a day written by toJSON; a text that does not name a day is "bad day <text>".
std::variant<Day, JSONDataError> dayFromJSON(const JSONValue& value);

// Date texts in fixed English forms, independent of any C or C++ locale.
// Pattern letters: y, M, d, E, h, H, m, s, a (with runs as in the usual date patterns),
// 'quoted literals' and '' for a single quote; any other ASCII letter is kept as is.
std::string formatMoment(double secondsSince1970, std::string_view pattern,
                         const Calendar& calendar = Calendar::tarnBell());
std::string formatDay(const Day& day, std::string_view pattern);
// Reads a day from a text in a pattern of y, M, d and E letters and literals
// (for example "MMMM d, yyyy": "July 4, 2025"); none if the text does not match.
std::optional<Day> parseDay(std::string_view text, std::string_view pattern);

// "h:mm:ss a" in the application calendar, e.g. "3:07:09 PM": the stamp of log lines.
std::string clockStamp(double secondsSince1970);
// "MMM d", e.g. "Jul 4".
std::string shortDate(const Day& day);

// When something last happened; 0 means not yet.
class LastMoment {
  public:
    LastMoment() = default;
    void stamp(double secondsSince1970) { at_ = secondsSince1970; }
    double secondsSince(double now) const;
    bool hasHappened() const { return at_ != 0; }
    friend bool operator==(const LastMoment& a, const LastMoment& b) { return a.at_ == b.at_; }

  private:
    double at_ = 0;
};

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::Day> {
    std::size_t operator()(const tarnbell::Day& d) const noexcept {
        std::size_t h = std::hash<int>{}(d.year);
        h = h * 31 + std::hash<int>{}(d.month);
        return h * 31 + std::hash<int>{}(d.day);
    }
};
