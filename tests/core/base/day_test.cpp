#include "core/base/day.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace tarnbell {
namespace {

// A zone five hours behind UTC that moves to four hours behind at 02:00 local on
// 2025-03-09 and back at 02:00 local on 2025-11-02, as New York does.
class EasternZone final : public Calendar::Zone {
  public:
    static constexpr int64_t SPRING = 1741503600;  // 2025-03-09 07:00 UTC
    static constexpr int64_t FALL = 1762063200;    // 2025-11-02 06:00 UTC
    std::string identifier() const override { return "test/Eastern"; }
    std::optional<int64_t> offsetAt(int64_t utc) const override {
        return (utc >= SPRING && utc < FALL) ? -4 * 3600 : -5 * 3600;
    }
};

// A zone whose clocks skip midnight: 00:00 local on 2025-09-07 becomes 01:00.
class MidnightGapZone final : public Calendar::Zone {
  public:
    static constexpr int64_t JUMP = 1757214000;  // 2025-09-07 03:00 UTC = 00:00 at -3h
    std::string identifier() const override { return "test/MidnightGap"; }
    std::optional<int64_t> offsetAt(int64_t utc) const override {
        return utc >= JUMP ? -2 * 3600 : -3 * 3600;
    }
};

// Sets TZ for the life of the guard and restores it after, so a machine calendar can be
// made in a chosen zone.
class ScopedTZ {
  public:
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST(DayIso, AcceptsTheServiceForms) {
    struct Case {
        const char* text;
        Day day;
    } cases[] = {
        {"2025-07-04", Day(2025, 7, 4)},           {"2025-7-4", Day(2025, 7, 4)},
        {"2025-07-04T00:00:00Z", Day(2025, 7, 4)}, {"2025--7-4", Day(2025, 7, 4)},
        {"2025-02-30", Day(2025, 2, 30)},          {"0000-01-01", Day(0, 1, 1)},
        {"+2025-7-04", Day(2025, 7, 4)},
    };
    for (const auto& c : cases) {
        auto day = Day::fromIso(c.text);
        ASSERT_TRUE(day.has_value()) << c.text;
        EXPECT_EQ(*day, c.day) << c.text;
    }
}

TEST(DayIso, RejectsTextsThatNameNoDay) {
    for (const char* text : {"2025-07", "20250704", "2025-13-01", "2025-07-00", "2025-07-32",
                             "2025-7-4x", "+2025-07-04", "2025--07-04", "", "---", "a-b-c",
                             "-2025-07-04", "2025-++7-04", "9999999999-1-1"}) {
        EXPECT_FALSE(Day::fromIso(text).has_value()) << text;
    }
}

TEST(DayIso, ExactFormTakesOnlyWhatTheSystemWrites) {
    struct Case {
        const char* text;
        std::optional<Day> day;
    } cases[] = {
        {"2025-07-04", Day(2025, 7, 4)},
        {"2024-02-29", Day(2024, 2, 29)},
        {"0001-01-01", Day(1, 1, 1)},
        {"9999-12-31", Day(9999, 12, 31)},
        {"2025-02-29", std::nullopt},  // not a leap year
        {"2025-04-31", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-00-10", std::nullopt},
        {"2025-01-00", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2025-7-04", std::nullopt},
        {"2025-07-4", std::nullopt},
        {"+2025-07-04", std::nullopt},
        {"2025-07-04T00:00:00Z", std::nullopt},
        {" 2025-07-04", std::nullopt},
        {"2025-07-04 ", std::nullopt},
        {"2025/07/04", std::nullopt},
        {"2025-0a-04", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Day::fromIsoExact(c.text), c.day) << c.text;
    }
    for (Day day(2023, 12, 25); day < Day(2025, 3, 10); day = day.adding(1)) {
        EXPECT_EQ(Day::fromIsoExact(day.iso()), day) << day.iso();
    }
}

TEST(Day, ExistsOnlyInsideItsMonth) {
    EXPECT_TRUE(Day(2024, 2, 29).exists());
    EXPECT_TRUE(Day(2025, 12, 31).exists());
    for (const Day& day : {Day(2025, 2, 29), Day(2025, 6, 31), Day(2025, 0, 1), Day(2025, 13, 1),
                           Day(2025, 1, 0), Day(2025, 1, -3)}) {
        EXPECT_FALSE(day.exists()) << day.iso();
    }
}

TEST(Day, TextFormsAndOrdering) {
    const Day d(2025, 7, 4);
    EXPECT_EQ(d.iso(), "2025-07-04");
    EXPECT_EQ(d.description(), "2025-07-04");
    EXPECT_EQ(d.monthKey(), "2025-07");
    EXPECT_EQ(d.seedText(), "07/04/2025");
    EXPECT_EQ(d.monthStart(), Day(2025, 7, 1));
    EXPECT_EQ(Day(987, 1, 2).iso(), "0987-01-02");
    // Every day is written in the zero-padded form, unchecked parts and years past four digits
    // included.
    struct Written {
        Day day;
        const char* text;
    } written[] = {
        {Day(0, 1, 1), "0000-01-01"},       {Day(9999, 12, 31), "9999-12-31"},
        {Day(10000, 1, 1), "10000-01-01"},  {Day(-1, 1, 1), "-001-01-01"},
        {Day(2025, 0, 0), "2025-00-00"},    {Day(2025, 99, 99), "2025-99-99"},
        {Day(2025, 100, 1), "2025-100-01"}, {Day(2025, 1, -5), "2025-01--5"},
        {Day(2025, 12, 5), "2025-12-05"},
    };
    for (const Written& w : written) {
        EXPECT_EQ(w.day.iso(), w.text);
    }

    EXPECT_LT(Day(2024, 12, 31), Day(2025, 1, 1));
    EXPECT_LT(Day(2025, 2, 1), Day(2025, 2, 2));
    EXPECT_LT(Day(2025, 1, 31), Day(2025, 2, 1));
    EXPECT_NE(Day(2025, 1, 2), Day(2025, 2, 1));

    std::unordered_set<Day> set{Day(2025, 1, 2), Day(2025, 2, 1), Day(2025, 1, 2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Day, Arithmetic) {
    EXPECT_EQ(Day(2025, 3, 8).days(Day(2025, 3, 10)), 2);
    EXPECT_EQ(Day(2025, 3, 10).days(Day(2025, 3, 8)), -2);
    EXPECT_EQ(Day(2025, 10, 30).days(Day(2025, 11, 5)), 6);
    EXPECT_EQ(Day(2024, 1, 1).days(Day(2025, 1, 1)), 366);
    EXPECT_EQ(Day(1969, 12, 31).days(Day(1970, 1, 1)), 1);

    EXPECT_EQ(Day(2024, 2, 28).adding(1), Day(2024, 2, 29));
    EXPECT_EQ(Day(2024, 12, 31).adding(1), Day(2025, 1, 1));
    EXPECT_EQ(Day(2025, 3, 1).adding(-1), Day(2025, 2, 28));
    EXPECT_EQ(Day(1900, 2, 28).adding(1), Day(1900, 3, 1));  // not a leap year
    EXPECT_EQ(Day(2000, 2, 28).adding(1), Day(2000, 2, 29));
    // An out-of-range day is taken leniently, as the calendar does.
    EXPECT_EQ(Day(2025, 2, 30).adding(0), Day(2025, 3, 2));

    EXPECT_EQ(Day(2025, 1, 31).addingMonths(1), Day(2025, 2, 1));
    EXPECT_EQ(Day(2025, 1, 15).addingMonths(-1), Day(2024, 12, 1));
    EXPECT_EQ(Day(2025, 11, 20).addingMonths(14), Day(2027, 1, 1));
    EXPECT_EQ(Day(2025, 3, 20).addingMonths(-27), Day(2022, 12, 1));
}

TEST(Day, ArithmeticSurvivesExtremeValuesWithoutOverflow) {
    const int big = std::numeric_limits<int>::max();
    EXPECT_EQ(Day(2025, 7, 4).adding(big).days(Day(2025, 7, 4)), -big);
    // Results that cannot be days keep the day's own date.
    EXPECT_EQ(Day(big, 12, 1).addingMonths(1), Day(big, 12, 1));
    EXPECT_EQ(Day(-big, 1, 1).days(Day(big, 1, 1)), 0);
    EXPECT_EQ(Day(big, 1, 1).date(), 0.0);
}

TEST(Calendar, DayOfMomentAndStartOfDayAcrossDaylightSaving) {
    const Calendar eastern(std::make_shared<EasternZone>());
    // 2025-03-09 06:59:59 UTC is 01:59:59 EST; a second later it is 03:00 EDT.
    auto before = eastern.localTime(EasternZone::SPRING - 1);
    auto after = eastern.localTime(EasternZone::SPRING);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->hour, 1);
    EXPECT_EQ(after->hour, 3);
    EXPECT_EQ(Day::of(EasternZone::SPRING, eastern), Day(2025, 3, 9));
    // 2025-07-04 03:30 UTC is still 3 July in New York.
    EXPECT_EQ(Day::of(1751599800, eastern), Day(2025, 7, 3));

    const int64_t march9 = daysFromCivil(2025, 3, 9);
    EXPECT_EQ(eastern.startOfDay(march9), 1741496400.0);      // 05:00 UTC
    EXPECT_EQ(eastern.startOfDay(march9 + 1), 1741579200.0);  // 04:00 UTC: a 23-hour day
    // Midnight before the November change is still daylight time; the next day is 25 hours on.
    const int64_t nov2 = daysFromCivil(2025, 11, 2);
    EXPECT_EQ(eastern.startOfDay(nov2), 1762056000.0);              // 04:00 UTC
    EXPECT_EQ(eastern.startOfDay(nov2 + 1), 1762056000.0 + 90000);  // 05:00 UTC next day
}

TEST(Calendar, AMidnightThatDoesNotExistStartsTheDayAtTheJump) {
    const Calendar zone(std::make_shared<MidnightGapZone>());
    auto start = zone.startOfDay(daysFromCivil(2025, 9, 7));
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(*start, static_cast<double>(MidnightGapZone::JUMP));
    EXPECT_EQ(Day::of(*start, zone), Day(2025, 9, 7));
    EXPECT_EQ(zone.localTime(*start)->hour, 1);
}

TEST(Calendar, MachineZoneFollowsTheLocalRules) {
    ScopedTZ tz("America/New_York");
    const Calendar machine = Calendar::machine();
    EXPECT_EQ(machine.startOfDay(daysFromCivil(2025, 3, 9)), 1741496400.0);
    EXPECT_EQ(machine.startOfDay(daysFromCivil(2025, 3, 10)), 1741579200.0);
    EXPECT_EQ(Day::of(1751599800, machine), Day(2025, 7, 3));
    // 15:07:09 local on 2025-07-04.
    EXPECT_EQ(formatMoment(1751656029, "h:mm:ss a", machine), "3:07:09 PM");
}

TEST(Calendar, MomentsOutOfRangeGiveTheEpochDay) {
    const Calendar utc = Calendar::fixedOffset(0);
    EXPECT_EQ(Day::of(std::nan(""), utc), Day(1970, 1, 1));
    EXPECT_EQ(Day::of(std::numeric_limits<double>::infinity(), utc), Day(1970, 1, 1));
    EXPECT_EQ(Day::of(-0.5, utc), Day(1969, 12, 31));
    EXPECT_EQ(Day::of(86400 * 365.0 * 10000, utc), Day(11963, 5, 13));
}

TEST(Calendar, CivilConversionRoundTrips) {
    for (int64_t days = -800000; days <= 800000; days += 997) {
        const CivilDate c = civilFromDays(days);
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), days);
    }
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(daysFromCivil(2025, 13, 1), daysFromCivil(2026, 1, 1));
    EXPECT_EQ(daysFromCivil(2025, 3, 0), daysFromCivil(2025, 2, 28));
}

TEST(DateTexts, FormatsWithFixedEnglishNames) {
    const Calendar utc = Calendar::fixedOffset(0);
    const double moment = 1751641629.25;  // 2025-07-04 15:07:09.25 UTC, a Friday
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"h:mm:ss a", "3:07:09 PM"},
        {"MMM d", "Jul 4"},
        {"MMM", "Jul"},
        {"MMMM d, yyyy", "July 4, 2025"},
        {"EEE, MMM d", "Fri, Jul 4"},
        {"EEEE", "Friday"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "2025-07-04 15:07:09.250"},
        {"yy", "25"},
        {"y", "2025"},
        {"'at' h 'o''clock'", "at 3 o'clock"},
        {"''", "'"},
        {"MMMMM", "J"},
        {"hh a", "03 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatMoment(moment, c.pattern, utc), c.text) << c.pattern;
    }
    EXPECT_EQ(formatMoment(1751587200, "h:mm a", utc), "12:00 AM");
    EXPECT_EQ(formatMoment(1751630400, "h:mm a", utc), "12:00 PM");
}

TEST(DateTexts, DayTextsUseTheApplicationCalendar) {
    EXPECT_EQ(shortDate(Day(2025, 7, 4)), "Jul 4");
    EXPECT_EQ(formatDay(Day(2025, 12, 25), "MMM"), "Dec");
    EXPECT_EQ(formatDay(Day(2025, 7, 4), "MMMM d, yyyy"), "July 4, 2025");
    EXPECT_EQ(formatDay(Day(2025, 7, 4), "EEE"), "Fri");
    EXPECT_EQ(formatDay(Day(2025, 2, 30), "MMM d"), "Mar 2");
}

TEST(DateTexts, ClockStampOfALocalMoment) {
    // 15:07:09 local on 2025-07-04, in whatever zone the machine has.
    const Day day(2025, 7, 4);
    EXPECT_EQ(clockStamp(day.date() + 15 * 3600 + 7 * 60 + 9), "3:07:09 PM");
    EXPECT_EQ(clockStamp(day.date() + 9), "12:00:09 AM");
}

TEST(DateTexts, ParsesTheReservationSiteForm) {
    struct Case {
        const char* text;
        std::optional<Day> day;
    } cases[] = {
        {"July 4, 2025", Day(2025, 7, 4)},
        {"December 31, 1999", Day(1999, 12, 31)},
        {"february 29, 2024", Day(2024, 2, 29)},
        {"Sep 5, 2023", Day(2023, 9, 5)},
        {"July 04, 2025", Day(2025, 7, 4)},
        {"February 29, 2025", std::nullopt},
        {"June 31, 2025", std::nullopt},
        {"July 0, 2025", std::nullopt},
        {"July 4 2025", std::nullopt},
        {"July 4, 2025 extra", std::nullopt},
        {"Julyy 4, 2025", std::nullopt},
        {"2025-07-04", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDay(c.text, "MMMM d, yyyy"), c.day) << c.text;
    }
    EXPECT_EQ(parseDay("07/04/2025", "MM/dd/yyyy"), Day(2025, 7, 4));
    EXPECT_EQ(parseDay("Fri, Jul 4 2025", "EEE, MMM d yyyy"), Day(2025, 7, 4));
    EXPECT_EQ(parseDay("20250704", "yyyyMMdd"), Day(2025, 7, 4));
}

TEST(DateTexts, FormatAndParseAgreeOverAYear) {
    for (Day d(2024, 1, 1); d < Day(2025, 1, 1); d = d.adding(1)) {
        EXPECT_EQ(parseDay(formatDay(d, "MMMM d, yyyy"), "MMMM d, yyyy"), d) << d.iso();
    }
}

TEST(DayJSON, ReadsAndWritesTheTextForm) {
    EXPECT_EQ(toJSON(Day(2025, 7, 4)), JSONValue("2025-07-04"));
    auto good = dayFromJSON(JSONValue("2025-07-04"));
    ASSERT_TRUE(std::holds_alternative<Day>(good));
    EXPECT_EQ(std::get<Day>(good), Day(2025, 7, 4));

    auto bad = dayFromJSON(JSONValue("2025-13-01"));
    ASSERT_TRUE(std::holds_alternative<JSONDataError>(bad));
    EXPECT_EQ(std::get<JSONDataError>(bad).description, "bad day 2025-13-01");
    EXPECT_TRUE(std::holds_alternative<JSONDataError>(dayFromJSON(JSONValue(20250704))));
}

TEST(LastMoment, RecordsTheLastStamp) {
    LastMoment m;
    EXPECT_FALSE(m.hasHappened());
    EXPECT_TRUE(std::isinf(m.secondsSince(130)));
    m.stamp(100);
    EXPECT_TRUE(m.hasHappened());
    EXPECT_EQ(m.secondsSince(130), 30);
    LastMoment other;
    EXPECT_FALSE(other == m);
    other.stamp(100);
    EXPECT_TRUE(other == m);
    m.stamp(0);
    EXPECT_FALSE(m.hasHappened());
}

}  // namespace
}  // namespace tarnbell
