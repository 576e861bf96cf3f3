/*
 * Checks that parseGrabDate reads the long form such as "July 4, 2025", and that other shapes,
 * impossible days and absent text give no day.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/model/date_ranges.h"

namespace tarnbell {
namespace {

TEST(GrabDate, ReadsTheLongFormAfterTrimming) {
    // Surrounding whitespace is dropped, U+00A0 included, but words after the year spoil the whole
    // text. February 29 exists in 2024 and not in 2025.
    struct Case {
        std::optional<std::string> text;
        std::optional<Day> day;
    } cases[] = {
        {"July 4, 2025", Day(2025, 7, 4)},
        {"  December 31, 2025\n", Day(2025, 12, 31)},
        {"\u00A0February 29, 2024\r\n", Day(2024, 2, 29)},
        {"February 29, 2025", std::nullopt},
        {"July 32, 2025", std::nullopt},
        {"2025-07-04", std::nullopt},
        {"July 4 2025", std::nullopt},
        {"July 4, 2025 and more", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseGrabDate(c.text), c.day) << c.text.value_or("(absent)");
    }
}

}  // namespace
}  // namespace tarnbell
