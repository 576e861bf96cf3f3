/*
 * Converts between moments (seconds since 1970), clock fields and calendar days, and writes and
 * reads them as text. Day arithmetic runs on a count of days since 1970-01-01 and needs no time
 * zone; a zone enters only between that count and a moment, through an offset that itself depends
 * on the moment. Writing goes from moment to LocalTime to pattern fields. Parsing uses the same
 * pattern walker, so both agree on what is a field and what is a literal. The calendar layer
 * answers unusable input with an empty optional, while several Day methods fall back to a fixed or
 * unchanged value.
 */
#include "core/base/day.h"
#include "core/base/text.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace tarnbell {

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
// Moments further than this from 1970 (about 3 million years) are not formed or read.
constexpr double MOMENT_LIMIT = 1e14;
// A billion days is 8.64e13 seconds, so a day count within this limit stays below MOMENT_LIMIT,
// and its product with SECONDS_PER_DAY is far from overflowing int64_t.
constexpr int64_t DAYS_LIMIT = 1'000'000'000;

// C++ division rounds toward zero, which would put moments before 1970 on the wrong day. Here -1 /
// 86400 gives 0 with a remainder and differing signs, so the result drops to -1. The divisor must
// not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// With a positive b the result lies in 0 to b - 1 even for a negative a: floorMod(-1, 7) is -1 + 7
// = 6.
int64_t floorMod(int64_t a, int64_t b) {
    return a - floorDiv(a, b) * b;
}

bool fitsInt(int64_t v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// The zone of the machine as libc sees it; libc reads TZ once and keeps it.
class MachineZone final : public Calendar::Zone {
  public:
    MachineZone() {
        // localtime_r is not required to load the zone settings itself, so this has to run before
        // the first offsetAt.
        tzset();
        if (const char* tz = std::getenv("TZ"); tz && *tz) {
            id_ = tz[0] == ':' ? tz + 1 : tz;
        } else {
            id_ = "localtime";
        }
    }
    std::string identifier() const override { return id_; }
    std::optional<int64_t> offsetAt(int64_t utcSeconds) const override {
        time_t t = static_cast<time_t>(utcSeconds);
        struct tm parts {};
        // Null means the year does not fit in the tm structure. Callers pass the empty result on
        // instead of assuming an offset.
        if (localtime_r(&t, &parts) == nullptr)
            return std::nullopt;
        return static_cast<int64_t>(parts.tm_gmtoff);
    }

  private:
    std::string id_;
};

class FixedZone final : public Calendar::Zone {
  public:
    explicit FixedZone(int64_t offset) : offset_(offset) {}
    // The sign is printed separately, so the digits come from the absolute offset: -19800 gives 5
    // hours and 330 % 60 = 30 minutes, "GMT-0530". Seconds beyond whole minutes do not show.
    std::string identifier() const override {
        int64_t a = offset_ < 0 ? -offset_ : offset_;
        char buf[32];
        std::snprintf(buf, sizeof buf, "GMT%c%02d%02d", offset_ < 0 ? '-' : '+',
                      static_cast<int>(a / 3600), static_cast<int>(a / 60 % 60));
        return buf;
    }
    std::optional<int64_t> offsetAt(int64_t) const override { return offset_; }

  private:
    int64_t offset_;
};

// Wall time is held as seconds counted as if the wall clock ran on UTC. It divides into days like
// a moment, but must not be mixed with one.
std::optional<int64_t> localSecondsOf(const Calendar::Zone& zone, int64_t utc) {
    auto off = zone.offsetAt(utc);
    if (!off)
        return std::nullopt;
    return utc + *off;
}

// The earliest moment whose wall time equals `local`, or, when the wall clock jumps over it,
// the moment the jump happens.
std::optional<int64_t> firstMomentAtOrAfter(const Calendar::Zone& zone, int64_t local) {
    std::optional<int64_t> best;
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    // The right offset depends on the very moment being sought. Asking a day to either side as
    // well gives the offsets before and after a nearby clock change, and each offset yields one
    // candidate.
    for (int64_t probe : {local - SECONDS_PER_DAY, local, local + SECONDS_PER_DAY}) {
        auto off = zone.offsetAt(probe);
        if (!off)
            return std::nullopt;
        int64_t candidate = local - *off;
        lo = std::min(lo, candidate);
        hi = std::max(hi, candidate);
        auto back = localSecondsOf(zone, candidate);
        if (!back)
            return std::nullopt;
        // A candidate counts only if converting it back gives `local`. When the clock is set back,
        // two moments can both pass, and the earlier one is kept.
        if (*back == local && (!best || candidate < *best))
            best = candidate;
    }
    if (best)
        return best;
    // In a gap: the first moment in [lo, hi] whose wall time is at or after `local`.
    while (lo < hi) {
        // Suppose the offset goes from -3h to -2h at midnight L. The candidates are L+2h, which
        // reads 23:00, and L+3h, which reads 01:00, so neither matches. Halving the range between
        // them closes in on L+3h, the moment of the jump.
        int64_t mid = lo + (hi - lo) / 2;
        auto back = localSecondsOf(zone, mid);
        if (!back)
            return std::nullopt;
        if (*back >= local) {
            hi = mid;
        } else {
            // `mid` still reads too early and must be excluded; keeping it would loop forever once
            // hi is lo + 1.
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace

// Years are counted from March, so the leap day comes last and does not shift the months before
// it. Eras of 400 years repeat every 146097 days. For 1970-01-01 the year becomes 1969, era 4, yoe
// 369, mp 10, doy 306 and doe 135080; then 584388 + 135080 - 719468 is 0.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Months out of range carry into the year before anything else uses them: month 0 gives
    // floorDiv(-1, 12) = -1, so it becomes December of the year before.
    year += floorDiv(month - 1, 12);
    month = floorMod(month - 1, 12) + 1;
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yoe = year - era * 400;
    const int64_t mp = (month + 9) % 12;
    // Days before month mp, from the 153-day pattern of five months starting in March: 0 for
    // March, 31 for April, 61 for May.
    const int64_t doy = (153 * mp + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (day - 1);
}

// The inverse of daysFromCivil, with the same March-based years and eras. Its result is a real
// date, which is why a round trip through both functions normalizes a lenient one.
CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    // Leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; without the final term it would be 146000 and give 400, one
    // year too far.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one year added back.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// ---- Calendar ----

Calendar::Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}

const Calendar& Calendar::tarnBell() {
    // A local static is built once even when threads race for the first call, so the callers of
    // this function share one zone object.
    static const Calendar calendar(std::make_shared<MachineZone>());
    return calendar;
}

Calendar Calendar::machine() {
    return Calendar(std::make_shared<MachineZone>());
}

Calendar Calendar::fixedOffset(int64_t secondsEastOfUtc) {
    return Calendar(std::make_shared<FixedZone>(secondsEastOfUtc));
}

std::string Calendar::zoneIdentifier() const {
    return zone_->identifier();
}

std::optional<LocalTime> Calendar::localTime(double secondsSince1970) const {
    // This must come before the cast below, because converting NaN or a value too large for
    // int64_t is undefined.
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) > MOMENT_LIMIT) {
        return std::nullopt;
    }
    // Floor rather than truncation keeps the fraction in [0, 1) before 1970: -0.25 becomes second
    // -1 with fraction 0.75.
    const double whole = std::floor(secondsSince1970);
    const auto utc = static_cast<int64_t>(whole);
    auto offset = zone_->offsetAt(utc);
    if (!offset)
        return std::nullopt;
    const int64_t local = utc + *offset;
    // With offset 0, second -1 gives day -1 and 86399 seconds into it, which is 23:59:59 on
    // 1969-12-31.
    const int64_t days = floorDiv(local, SECONDS_PER_DAY);
    const int64_t secs = local - days * SECONDS_PER_DAY;
    const CivilDate civil = civilFromDays(days);
    LocalTime lt;
    lt.year = civil.year;
    lt.month = civil.month;
    lt.day = civil.day;
    lt.hour = static_cast<int>(secs / 3600);
    lt.minute = static_cast<int>(secs / 60 % 60);
    lt.second = static_cast<int>(secs % 60);
    lt.weekday = static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
    lt.fraction = secondsSince1970 - whole;
    lt.utcOffset = *offset;
    return lt;
}

std::optional<double> Calendar::startOfDay(int64_t civilDays) const {
    if (civilDays > DAYS_LIMIT || civilDays < -DAYS_LIMIT)
        return std::nullopt;
    // The product is midnight as wall time, not a moment. On a day whose midnight is skipped, the
    // result is the moment of the jump, which may read 01:00.
    auto moment = firstMomentAtOrAfter(*zone_, civilDays * SECONDS_PER_DAY);
    if (!moment)
        return std::nullopt;
    return static_cast<double>(*moment);
}

// ---- Day ----

namespace {

// A decimal integer: digits with an optional leading "+".
std::optional<int> readIsoPiece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps `value` within about ten times the int maximum, so
        // int64_t cannot overflow however long the piece is.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<Day> dayFromCivilDays(int64_t days) {
    // No moment is formed here, so the range is wider than in startOfDay. 1e11 days is about 274
    // million years.
    if (days > DAYS_LIMIT * 100 || days < -DAYS_LIMIT * 100)
        return std::nullopt;
    CivilDate c = civilFromDays(days);
    if (!fitsInt(c.year))
        return std::nullopt;
    return Day(static_cast<int>(c.year), c.month, c.day);
}

int64_t civilDaysOf(const Day& d) {
    return daysFromCivil(d.year, d.month, d.day);
}

std::string printf3(const char* format, int a, int b, int c) {
    // Three ints of up to 11 characters each, plus the separators used here, fit well within 64.
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

}  // namespace

std::optional<Day> Day::fromIso(std::string_view text) {
    // Ten characters hold a padded date, so a time part after it is cut off unread.
    text = text.substr(0, 10);
    std::array<std::string_view, 3> pieces;
    size_t count = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t dash = text.find('-', start);
        if (dash == std::string_view::npos)
            dash = text.size();
        // Empty stretches between dashes are skipped, so "2025--7-4" still gives three pieces,
        // while a fourth piece with content is refused.
        if (dash > start) {
            if (count == pieces.size())
                return std::nullopt;
            pieces[count++] = text.substr(start, dash - start);
        }
        start = dash + 1;
    }
    if (count != 3)
        return std::nullopt;
    auto y = readIsoPiece(pieces[0]);
    auto m = readIsoPiece(pieces[1]);
    auto d = readIsoPiece(pieces[2]);
    if (!y || !m || !d)
        return std::nullopt;
    // The day is held only to 31, not to its month: "2025-02-30" passes here and counts as March 2
    // in day arithmetic. Use fromIsoExact where the day has to exist.
    if (*m < 1 || *m > 12 || *d < 1 || *d > 31)
        return std::nullopt;
    return Day(*y, *m, *d);
}

std::optional<Day> Day::fromIsoExact(std::string_view text) {
    // The size test comes first because the fixed positions read below depend on it.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    const auto digits = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const Day day(digits(0, 4), digits(5, 2), digits(8, 2));
    // Years count from 1 in the common era; a year 0 does not read back in the long forms.
    if (day.year < 1 || !day.exists())
        return std::nullopt;
    return day;
}

Day Day::of(double secondsSince1970, const Calendar& calendar) {
    auto lt = calendar.localTime(secondsSince1970);
    if (!lt)
        return Day(1970, 1, 1);
    return Day(fitsInt(lt->year) ? static_cast<int>(lt->year) : 1970, lt->month, lt->day);
}

Day Day::today(const Calendar& calendar) {
    using namespace std::chrono;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return of(now, calendar);
}

double Day::date() const {
    return Calendar::tarnBell().startOfDay(civilDaysOf(*this)).value_or(0.0);
}

bool Day::exists() const {
    if (month < 1 || month > 12 || day < 1)
        return false;
    // The day count normalizes dates that do not exist, so they come back changed: 2025-02-30
    // returns as 2025-03-02 and fails the comparison.
    const CivilDate back = civilFromDays(civilDaysOf(*this));
    return back.year == year && back.month == month && back.day == day;
}

std::string Day::iso() const {
    // Keys and cards write a day per night, so the common case skips the format machinery.
    if (year >= 0 && year <= 9999 && month >= 0 && month <= 99 && day >= 0 && day <= 99) {
        // Filling with dashes up front leaves positions 4 and 7 already right; the other eight are
        // overwritten.
        std::string text(10, '-');
        text[0] = static_cast<char>('0' + year / 1000);
        text[1] = static_cast<char>('0' + year / 100 % 10);
        text[2] = static_cast<char>('0' + year / 10 % 10);
        text[3] = static_cast<char>('0' + year % 10);
        text[5] = static_cast<char>('0' + month / 10);
        text[6] = static_cast<char>('0' + month % 10);
        text[8] = static_cast<char>('0' + day / 10);
        text[9] = static_cast<char>('0' + day % 10);
        return text;
    }
    return printf3("%04d-%02d-%02d", year, month, day);
}

std::string Day::description() const {
    return iso();
}

std::string Day::monthKey() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
}

std::string Day::seedText() const {
    return printf3("%02d/%02d/%04d", month, day, year);
}

Day Day::monthStart() const {
    return Day(year, month, 1);
}

// Positive when `to` is later: July 4 to July 6 is 2. A difference too large for int gives 0, the
// same as for equal days.
int Day::days(const Day& to) const {
    const int64_t diff = civilDaysOf(to) - civilDaysOf(*this);
    return fitsInt(diff) ? static_cast<int>(diff) : 0;
}

// Going through the day count also normalizes: adding(0) to 2025-02-30 gives 2025-03-02. If the
// target is out of range, n is dropped and the day itself comes back.
Day Day::adding(int n) const {
    const int64_t own = civilDaysOf(*this);
    if (auto d = dayFromCivilDays(own + n))
        return *d;
    return dayFromCivilDays(own).value_or(*this);
}

// The result is the 1st of the target month, so no day has to be fitted to a shorter month. If the
// year would not fit an int, the original day comes back instead, with its day of the month.
Day Day::addingMonths(int months) const {
    // Months are counted with January as 0. One month before 2025-01 is 24300 - 1 = 24299, which
    // splits into year 2024 and remainder 11, December.
    const int64_t total = static_cast<int64_t>(year) * 12 + (month - 1) + months;
    const int64_t y = floorDiv(total, 12);
    if (fitsInt(y))
        return Day(static_cast<int>(y), static_cast<int>(floorMod(total, 12)) + 1, 1);
    return dayFromCivilDays(civilDaysOf(*this)).value_or(*this);
}

JSONValue toJSON(const Day& day) {
    return JSONValue(day.iso());
}

std::variant<Day, JSONDataError> dayFromJSON(const JSONValue& value) {
    const std::string* text = value.stringValue();
    if (!text)
        return JSONDataError{"expected a day text"};
    // This is the lenient reader, so "2025-7-4" is accepted although toJSON pads its numbers.
    if (auto day = Day::fromIso(*text))
        return *day;
    return JSONDataError{"bad day " + *text};
}

// ---- LastMoment ----

double LastMoment::secondsSince(double now) const {
    // Infinity lets a test for enough elapsed time succeed when nothing has happened yet. A stamp
    // later than `now` gives a negative result.
    if (!hasHappened())
        return std::numeric_limits<double>::infinity();
    return now - at_;
}

// ---- Date texts ----

namespace {

// Indexed by month - 1 for both writing and reading. The first three letters serve as the short
// form, so they must stay distinct.
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// The order must match LocalTime::weekday, where Sunday is 0.
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool isPatternLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The sign goes before the zero fill, so -5 with three digits is "-005". minDigits only pads;
// longer numbers are written whole.
void appendNumber(std::string& out, int64_t value, int minDigits) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < minDigits)
        out.append(minDigits - digits.size(), '0');
    out += digits;
}

void appendField(std::string& out, const LocalTime& lt, char letter, int count) {
    switch (letter) {
        case 'y': {
            // Year of the era: 1 BC is year 1 of the earlier era.
            const int64_t y = lt.year > 0 ? lt.year : 1 - lt.year;
            if (count == 2) {
                appendNumber(out, y % 100, 2);
            } else {
                appendNumber(out, y, count);
            }
            break;
        }
        case 'M':
        case 'L': {
            const std::string_view name = MONTH_NAMES[lt.month - 1];
            if (count <= 2) {
                appendNumber(out, lt.month, count);
            } else if (count == 3) {
                out += name.substr(0, 3);
            } else if (count == 4) {
                out += name;
            } else {
                out += name.front();
            }
            break;
        }
        case 'd':
            appendNumber(out, lt.day, count);
            break;
        case 'E':
        case 'c':
        case 'e': {
            const std::string_view name = WEEKDAY_NAMES[lt.weekday];
            // One or two letters of c or e write a number, so Thursday, weekday 4, gives 5. Longer
            // runs share the name forms with E.
            if ((letter != 'E' && count <= 2)) {
                // Local day-of-week number, Sunday first.
                appendNumber(out, lt.weekday + 1, count);
            } else if (count <= 3) {
                out += name.substr(0, 3);
            } else if (count == 4) {
                out += name;
            } else if (count == 5) {
                out += name.front();
            } else {
                out += name.substr(0, 2);
            }
            break;
        }
        case 'h':
            // Hours 0 and 12 both show as 12, and 13 shows as 1. K, k and H differ only in how
            // they number the same hour.
            appendNumber(out, lt.hour % 12 == 0 ? 12 : lt.hour % 12, count);
            break;
        case 'H':
            appendNumber(out, lt.hour, count);
            break;
        case 'K':
            appendNumber(out, lt.hour % 12, count);
            break;
        case 'k':
            appendNumber(out, lt.hour == 0 ? 24 : lt.hour, count);
            break;
        case 'm':
            appendNumber(out, lt.minute, count);
            break;
        case 's':
            appendNumber(out, lt.second, count);
            break;
        case 'S': {
            // Fractional seconds, truncated to the number of letters.
            double f = lt.fraction;
            // For 0.256 and "SS", 2.56 gives 2 and the remaining 0.56 gives 5, so "25" is written.
            // The bounds on `digit` keep a rounding error from producing a character that is not a
            // digit.
            for (int i = 0; i < count; ++i) {
                f *= 10;
                int digit = static_cast<int>(f);
                if (digit > 9)
                    digit = 9;
                if (digit < 0)
                    digit = 0;
                out += static_cast<char>('0' + digit);
                f -= digit;
            }
            break;
        }
        case 'a':
            out += lt.hour < 12 ? "AM" : "PM";
            break;
        default:
            out.append(count, letter);
            break;
    }
}

// Walks a date pattern the one way both writing and reading take it: a run of one pattern
// letter is a field; any other character, and everything between single quotes, is a literal;
// "''" is a literal quote inside or outside quotes. `abutting` tells a field that another field
// follows it directly. Stops, giving false, as soon as a visitor does.
template <typename Literal, typename Field>
bool walkPattern(std::string_view pattern, Literal&& literal, Field&& field) {
    bool quoted = false;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Tested before `quoted`, so a doubled quote also works inside quoted text: 'o''clock'
        // yields o'clock.
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                if (!literal('\''))
                    return false;
                i += 2;
            } else {
                // A lone quote produces no output and only switches modes. If it is not closed,
                // the rest of the pattern is literal.
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        if (quoted || !isPatternLetter(c)) {
            if (!literal(c))
                return false;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < pattern.size() && pattern[j] == c)
            ++j;
        // In "yyyyMMdd" this is true for y and M and false for d. A quote or other literal after
        // the run also makes it false.
        const bool abutting = j < pattern.size() && isPatternLetter(pattern[j]);
        if (!field(c, static_cast<int>(j - i), abutting))
            return false;
        i = j;
    }
    return true;
}

}  // namespace

std::string formatMoment(double secondsSince1970, std::string_view pattern,
                         const Calendar& calendar) {
    // A moment that cannot be broken down is written as the default LocalTime, midnight on
    // Thursday 1970-01-01, so formatting does not fail.
    const LocalTime lt = calendar.localTime(secondsSince1970).value_or(LocalTime{});
    std::string out;
    walkPattern(
        pattern,
        [&](char c) {
            out += c;
            return true;
        },
        [&](char letter, int count, bool) {
            appendField(out, lt, letter, count);
            return true;
        });
    return out;
}

// The day becomes its first moment in the application calendar and must be read back in that same
// calendar; another zone could show a neighbouring day.
std::string formatDay(const Day& day, std::string_view pattern) {
    return formatMoment(day.date(), pattern, Calendar::tarnBell());
}

std::string clockStamp(double secondsSince1970) {
    return formatMoment(secondsSince1970, "h:mm:ss a", Calendar::tarnBell());
}

std::string shortDate(const Day& day) {
    return formatDay(day, "MMM d");
}

// ---- Reading date texts ----

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool startsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != asciiLower(prefix[i]))
            return false;
    }
    return true;
}

// Reads a name from a list, the full name first, then its three-letter short form.
template <size_t N>
std::optional<int> readName(std::string_view& text, const std::array<std::string_view, N>& names) {
    // All full names are tried before any short form. Otherwise "March" would lose only "Mar" and
    // leave "ch" to break the next match. `text` moves forward only on a match.
    for (size_t i = 0; i < N; ++i) {
        if (startsWithFolded(text, names[i])) {
            text.remove_prefix(names[i].size());
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < N; ++i) {
        if (startsWithFolded(text, names[i].substr(0, 3))) {
            text.remove_prefix(3);
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Takes at most maxDigits digits and moves `text` only on success. The limits parseDay passes also
// keep `value` within int64_t; 9999999999 fits there but fails the int test.
std::optional<int> readNumber(std::string_view& text, size_t maxDigits) {
    size_t n = 0;
    int64_t value = 0;
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    text.remove_prefix(n);
    return static_cast<int>(value);
}

bool matchLiteral(std::string_view& text, char c) {
    if (isSpace(c)) {
        // Any run of white space stands for a blank in the pattern.
        if (text.empty() || !isSpace(text.front()))
            return false;
        while (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
        return true;
    }
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

// `text` is a local view that the visitors shorten as the pattern advances, so whatever is left at
// the end was not covered by the pattern.
std::optional<Day> parseDay(std::string_view text, std::string_view pattern) {
    std::optional<int> year, month, day;
    const bool matched = walkPattern(
        pattern, [&](char c) { return matchLiteral(text, c); },
        [&](char c, int count, bool abutting) {
            // A numeric field directly followed by another takes only its own width.
            switch (c) {
                case 'y':
                    // For "20250704" with "yyyyMMdd", y stops after four digits and M after two,
                    // leaving "04" for d. Without the cap, y would take all eight.
                    year = readNumber(text, abutting ? std::max(count, 4) : 10);
                    if (!year)
                        return false;
                    // With "yy", 25 means 2025, while a number written in full, such as 1999, is
                    // kept.
                    if (count == 2 && *year < 100)
                        *year += 2000;
                    return true;
                case 'M':
                case 'L':
                    if (count <= 2) {
                        month = readNumber(text, abutting ? 2 : 10);
                    } else {
                        auto index = readName(text, MONTH_NAMES);
                        if (index)
                            month = *index + 1;
                    }
                    return month.has_value();
                case 'd':
                    day = readNumber(text, abutting ? 2 : 10);
                    return day.has_value();
                case 'E':
                    // The weekday name is consumed but not compared with the date.
                    return readName(text, WEEKDAY_NAMES).has_value();
                default:
                    return false;
            }
        });
    if (!matched)
        return std::nullopt;
    if (!text.empty())
        return std::nullopt;
    // Fields absent from the pattern take these defaults, so "MMM d" is checked against 1970, when
    // February had 28 days.
    const Day result(year.value_or(1970), month.value_or(1), day.value_or(1));
    if (result.month < 1 || result.month > 12 || result.day < 1)
        return std::nullopt;
    // A day past the end of its month is not a date.
    if (result.day > Day(result.year, result.month, 1).addingMonths(1).adding(-1).day) {
        // The limit is the 1st of the next month less one day: for February 2024, March 1 steps
        // back to 29, so day 30 ends here.
        return std::nullopt;
    }
    return result;
}

}  // namespace tarnbell
