// The service's long date form that cards and grabs carry: "July 4, 2025".
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/model/rec_gov.h"

namespace tarnbell {
namespace {

// The reading is lenient in two ways: a padded day ("July 04") and a short month name ("Jul") are
// taken. The commas, the order and a real calendar day are still required, so day 0, day 32 and an
// invented month give nothing.
TEST(RecGovDay, ReadsTheLongFormAfterTrimming) {
    struct Case {
        std::optional<std::string> text;
        std::optional<Day> day;
    } cases[] = {
        {"July 4, 2025", Day(2025, 7, 4)},
        {"  December 31, 2025\n", Day(2025, 12, 31)},
        {"\u00A0February 29, 2024\r\n", Day(2024, 2, 29)},
        {"July 04, 2025", Day(2025, 7, 4)},
        {"Jul 4, 2025", Day(2025, 7, 4)},
        {"February 29, 2025", std::nullopt},
        {"July 32, 2025", std::nullopt},
        {"July 0, 2025", std::nullopt},
        {"2025-07-04", std::nullopt},
        {"July 4 2025", std::nullopt},
        {"July 4, 2025 and more", std::nullopt},
        {"Julember 4, 2025", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecGov::parseDay(c.text), c.day) << c.text.value_or("(absent)");
    }
}

// Outer whitespace is still trimmed, but what remains must be the very text formatDay prints.
// "July 04, 2025" names a day that parseDay accepts, yet it prints back as "July 4, 2025" and so
// is refused here.
TEST(RecGovDay, ExactReadingTakesOnlyWhatPrintsBack) {
    struct Case {
        const char* text;
        std::optional<Day> day;
    } cases[] = {
        {"July 4, 2025", Day(2025, 7, 4)},   {" July 4, 2025\n", Day(2025, 7, 4)},
        {"July 04, 2025", std::nullopt},     {"Jul 4, 2025", std::nullopt},
        {"july 4, 2025", std::nullopt},      {"July  4, 2025", std::nullopt},
        {"February 30, 2025", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecGov::parseExactDay(c.text), c.day) << c.text;
    }
}

TEST(RecGovDay, EveryDayOfALeapYearPrintsAndReadsBack) {
    // The loop runs over the 366 days of 2024, which covers February 29, the twelve month names
    // and days of one and two digits.
    for (Day day(2024, 1, 1); day < Day(2025, 1, 1); day = day.adding(1)) {
        const std::string text = RecGov::formatDay(day);
        EXPECT_EQ(RecGov::parseDay(text), day) << text;
        EXPECT_EQ(RecGov::parseExactDay(text), day) << text;
    }
    // A fixed text is needed as well, because the loop would also pass if printing and reading
    // shared the same mistake.
    EXPECT_EQ(RecGov::formatDay(Day(2030, 6, 14)), "June 14, 2030");
}

}  // namespace
}  // namespace tarnbell
