// Day texts, night counts and captions.

#include <gtest/gtest.h>

#include "core/base/json_reader.h"
#include "shell/common/day_texts.h"
#include "shell/common/watch_row.h"

namespace tarnbell {
namespace {

// Every rejected pair gives 0 nights instead of a negative count or an error, so a caller can
// treat 0 as no valid stay.
TEST(DayTexts, NightsBetweenExactDaysAndTheirCaptions) {
    EXPECT_EQ(nightsBetween("2025-07-04", "2025-07-06"), 2);
    EXPECT_EQ(nightsBetween("2025-07-06", "2025-07-04"), 0);
    EXPECT_EQ(nightsBetween("2025-7-04", "2025-07-06"), 0);
    // February 30 is refused, not rolled over: read as March 2 it would give 3 nights instead of
    // 0.
    EXPECT_EQ(nightsBetween("2025-02-27", "2025-02-30"), 0);
    EXPECT_EQ(nightsBetween("2026-12-30", "2027-01-02"), 3);
    // The first argument is the minimum and the second the whole stay. When they are equal there
    // is no caption, and a minimum of 0 is worded as 1.
    EXPECT_EQ(nightsCaption(1, 1), std::nullopt);
    EXPECT_EQ(nightsCaption(4, 4), std::nullopt);
    EXPECT_EQ(nightsCaption(1, 2), "1 or more nights");
    EXPECT_EQ(nightsCaption(0, 3), "1 or more nights");
    EXPECT_EQ(nightsCaption(2, 4), "2 or more nights");
}

TEST(DayTexts, CaptionsCompareWholeDates) {
    struct Case {
        const char* start;
        const char* end;
        const char* range;
        const char* stay;
    };
    const Case cases[] = {
        {"2026-07-04", "2026-07-06", "July 4–6", "July 4–6"},
        {"2026-07-30", "2026-08-02", "July 30 – Aug 2", "July 30 – Aug 2"},
        {"2026-12-30", "2027-01-02", "Dec 30 – Jan 2", "Dec 30 – Jan 2"},
        // The same month a year apart is not one month.
        {"2026-01-30", "2027-01-02", "Jan 30 – Jan 2", "Jan 30 – Jan 2"},
        {"2026-02-30", "2026-03-02", "Feb 30 – Mar 2", "Dates unavailable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateRangeCaption(c.start, c.end), c.range) << c.start;
        // The two captions part on a day that does not exist: dateRangeCaption formats February 30
        // as written, while stayCaption checks the dates first.
        EXPECT_EQ(stayCaption(c.start, c.end), c.stay) << c.start;
    }
    EXPECT_EQ(shortDayCaption("2026-06-05"), "June 5");
    EXPECT_EQ(shortDayCaption("2026-09-12"), "Sept 12");
    EXPECT_EQ(shortDayCaption("2026-13-12"), "2026-13-12");
    EXPECT_EQ(monthAndDay("junk"), std::make_pair(0, 0));
}

TEST(WatchRows, FromSavedSearches) {
    auto row = WatchRow::fromJSON(*JSONReader::parse(
        R"({"start":"2026-12-30","end":"2027-01-03","min":2,"campgrounds":["Upper Pines"],"equipment":"rv","equipment_feet":30})"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->activityMonths, (std::vector<std::string>{"2026-12", "2027-01"}));
    EXPECT_EQ(row->dates, "Dec 30 – Jan 3");
    EXPECT_EQ(row->places, "Upper Pines");
    ASSERT_TRUE(row->nights);
    // rfind with position 0 is a prefix test, so the text after the separator is left open here.
    EXPECT_EQ(row->nights->rfind("2 or more nights · ", 0), 0u);
    EXPECT_FALSE(row->booked);

    auto booked = WatchRow::fromJSON(*JSONReader::parse(
        R"({"start":"2026-07-04","end":"2026-07-06","campgrounds":["Camp 4"],"booked":{"at":"x"}})"));
    ASSERT_TRUE(booked);
    EXPECT_TRUE(booked->booked);
    EXPECT_EQ(booked->nights, std::nullopt);
    EXPECT_EQ(booked->label, "July 4–6 · Camp 4");
    // A "booked" key holding null counts the same as no key; the row is booked only when the key
    // holds a value.
    auto nullBooked = WatchRow::fromJSON(*JSONReader::parse(
        R"({"start":"2026-07-04","end":"2026-07-06","campgrounds":["Camp 4"],"booked":null})"));
    ASSERT_TRUE(nullBooked);
    EXPECT_FALSE(nullBooked->booked);
    // Each text is valid JSON, so the refusal comes from fromJSON: a string in place of an object,
    // no end date, and two campgrounds.
    for (const char* bad : {R"("2026-07-04..2026-07-06")", R"({"start":"a","campgrounds":["x"]})",
                            R"({"start":"a","end":"b","campgrounds":["x","y"]})"}) {
        EXPECT_FALSE(WatchRow::fromJSON(*JSONReader::parse(bad))) << bad;
    }
}

}  // namespace
}  // namespace tarnbell
