/*
 * Reads day texts such as "2026-06-05" and words them as captions, night counts and spoken dates.
 * Two ways of reading run side by side: a lenient one that splits at dashes and parses each piece,
 * and a strict one through Day::fromIsoExact for night counts and stay captions. Both range
 * captions end in the same helper, so their wording agrees. Text that does not read gives a
 * fallback value and no error.
 */
#include "shell/common/day_texts.h"

#include <QDate>
#include <QLocale>

#include <charconv>
#include <vector>

namespace tarnbell {

const std::array<std::string_view, 13> MONTH_NAMES = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

const std::array<std::string_view, 13> SHORT_MONTH_NAMES = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "June", "July", "Aug", "Sept", "Oct", "Nov", "Dec"};

namespace {

// Empty pieces are dropped, so "2026--06-05" still gives three. The views point into the given
// text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // After the last piece start becomes size + 1, which ends the loop; an empty text takes one
    // pass and yields nothing.
    while (start <= text.size()) {
        size_t end = text.find('-', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::optional<int> decimal(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole piece must be digits: "05" reads as 5, while "5x", an empty piece or a number too
    // big for int gives nothing.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Year, month and day numbers of a day text, when its last two pieces read and the month is
// 1 to 12; the year is 0 when its piece does not read.
struct Parts {
    int year = 0;
    int month = 0;
    int day = 0;
};

std::optional<Parts> parts(std::string_view text) {
    auto p = pieces(text);
    if (p.size() != 3) {
        return std::nullopt;
    }
    auto month = decimal(p[1]);
    auto day = decimal(p[2]);
    if (!month || !day || *month < 1 || *month > 12) {
        return std::nullopt;
    }
    // The day is not checked against the month's length, so "2026-06-99" reads as day 99.
    return Parts{decimal(p[0]).value_or(0), *month, *day};
}

// Months index the name table unchecked, so they must lie in 0 to 12.
std::string caption(const Parts& a, const Parts& b) {
    if (a.year == b.year && a.month == b.month) {
        return std::string(SHORT_MONTH_NAMES[a.month]) + " " + std::to_string(a.day) + "–" +
               std::to_string(b.day);
    }
    return std::string(SHORT_MONTH_NAMES[a.month]) + " " + std::to_string(a.day) + " – " +
           std::string(SHORT_MONTH_NAMES[b.month]) + " " + std::to_string(b.day);
}

}  // namespace

int nightsBetween(std::string_view checkin, std::string_view checkout) {
    auto a = Day::fromIsoExact(checkin);
    auto b = Day::fromIsoExact(checkout);
    if (!a || !b) {
        return 0;
    }
    int nights = a->days(*b);
    return nights < 0 ? 0 : nights;
}

std::optional<std::string> nightsCaption(int minNights, int nights) {
    // With 3 nights, a minimum of 2 gives "2 or more nights" and a minimum of 3 gives nothing, as
    // the stay is then fixed.
    if (nights < 2 || minNights >= nights) {
        return std::nullopt;
    }
    return std::to_string(minNights < 1 ? 1 : minNights) + " or more nights";
}

std::string minimumStayWording(int minNights, int nights) {
    if (std::optional<std::string> caption = nightsCaption(minNights, nights)) {
        return *caption;
    }
    return nights <= 1 ? "1 night" : std::to_string(nights) + " nights";
}

std::string shortDayCaption(std::string_view text) {
    auto p = parts(text);
    if (!p) {
        return std::string(text);
    }
    return std::string(SHORT_MONTH_NAMES[p->month]) + " " + std::to_string(p->day);
}

std::string spokenDayText(std::string_view text, const QLocale& locale) {
    std::vector<int> numbers;
    for (std::string_view piece : pieces(text)) {
        // Pieces that are not numbers are skipped here, and the remaining ones are taken as year,
        // month and day in that order.
        if (auto n = decimal(piece)) {
            numbers.push_back(*n);
        }
    }
    if (numbers.size() == 3) {
        const QDate date(numbers[0], numbers[1], numbers[2]);
        // Rejects days the calendar lacks, such as February 30.
        if (date.isValid()) {
            return locale.toString(date, QLocale::LongFormat).toStdString();
        }
    }
    return std::string(text);
}

std::pair<int, int> monthAndDay(std::string_view text) {
    auto p = parts(text);
    return p ? std::make_pair(p->month, p->day) : std::make_pair(0, 0);
}

std::string dateRangeCaption(std::string_view start, std::string_view end) {
    return caption(parts(start).value_or(Parts{}), parts(end).value_or(Parts{}));
}

std::string stayCaption(std::string_view start, std::string_view end) {
    auto a = Day::fromIsoExact(start);
    auto b = Day::fromIsoExact(end);
    if (!a || !b) {
        return "Dates unavailable";
    }
    return caption(Parts{a->year, a->month, a->day}, Parts{b->year, b->month, b->day});
}

}  // namespace tarnbell
