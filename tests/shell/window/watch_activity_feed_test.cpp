// The activity feed: check states per campground-month, opened and booked lines on the watched
// and other dates, and which lines reach which watched search.

#include <gtest/gtest.h>

#include "shell/window/watch_activity_feed.h"
#include "tests/shell/window/fixed_measure.h"

namespace tarnbell {
namespace {

testing::FixedMeasure wide(1);

// Builds one key per night as "232447|site|night". The nights must come in date order, since the
// first and last become startISO and endISO unsorted; endISO is thus the last night, not the day
// of leaving. With no nights, both stay empty.
Card card(const std::string& campground, const std::string& site,
          const std::vector<std::string>& nights) {
    Card c;
    c.campground = campground;
    c.campgroundID = "232447";
    c.site = site;
    c.when = site;
    for (const std::string& night : nights) {
        c.keys.push_back("232447|" + site + "|" + night);
    }
    c.startISO = nights.empty() ? "" : nights.front();
    c.endISO = nights.empty() ? "" : nights.back();
    return c;
}

// Joins a line's detail to its text with " / ", so one expected string checks both; a line without
// detail is its text alone.
std::vector<std::string> texts(const std::vector<ActivityLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(line.text + (line.detail ? " / " + *line.detail : ""));
    }
    return out;
}

WatchRow row(const std::string& start, const std::string& end, const std::string& campground,
             bool booked = false) {
    return WatchRow(start, end, 1, campground, booked, std::nullopt);
}

TEST(WatchActivityFeed, ChecksSlowDownsAndRecoveriesPerMonth) {
    WatchActivityFeed feed(1000);
    using R = WatchCheckResult;
    feed.recordCheck(R::delayed, "Upper Pines", "2025-07", 1001, wide);
    // The name differs from the earlier call only in case and still counts as the same campground,
    // so the month is not reported as delayed twice.
    feed.recordCheck(R::failed, "upper pines", "2025-07", 1002, wide);  // already delayed
    feed.recordCheck(R::checked, "Upper Pines", "2025-07", 1003, wide);
    feed.recordCheck(R::quick, "Upper Pines", "2025-07", 1004, wide);
    feed.recordCheck(R::checked, "Upper Pines", "", 1005, wide);        // good, whole campground
    feed.recordCheck(R::checked, "Upper Pines", "2025-7", 1006, wide);  // not a month
    feed.recordCheck(R::checked, "", "2025-07", 1007, wide);
    // Seven calls leave three lines: the slowdown, the recovery at 1003 and one plain check. The
    // malformed month and the empty campground write nothing.
    EXPECT_EQ(texts(feed.lines()),
              (std::vector<std::string>{"Recreation.gov asked us to slow down",
                                        "Back to checking Upper Pines", "Checked Upper Pines"}));
    EXPECT_EQ(feed.lines()[0].kind, LogKind::warning);
    EXPECT_EQ(feed.lines()[0].month, "2025-07");

    // A whole-campground failure marks every known month; each recovers with its own line.
    feed.recordCheck(R::checked, "Upper Pines", "2025-08", 1010, wide);
    feed.recordCheck(R::failed, "Upper Pines", "", 1011, wide);
    feed.recordCheck(R::failed, "Upper Pines", "", 1012, wide);
    // This stay runs from July into August, so it depends on the checks of both months.
    WatchRow july = row("2025-07-30", "2025-08-02", "Upper Pines");
    EXPECT_TRUE(feed.isDelayed(july));
    // The latest good check is only seconds old here, so it is the delay that makes the row
    // overdue, not its age.
    EXPECT_TRUE(feed.isOverdue(july, 1013));
    feed.recordCheck(R::checked, "Upper Pines", "2025-07", 1020, wide);
    feed.recordCheck(R::checked, "Upper Pines", "2025-08", 1021, wide);
    auto all = texts(feed.lines());
    EXPECT_EQ(
        std::vector<std::string>(all.end() - 3, all.end()),
        (std::vector<std::string>{"Recreation.gov didn’t answer, retrying",
                                  "Back to checking Upper Pines", "Back to checking Upper Pines"}));
    EXPECT_FALSE(feed.isDelayed(july));
    // July was checked at 1020 and August at 1021, and the row reports the later. It becomes
    // overdue once 60 seconds have passed: 1080 is 59 seconds after 1021, 1081 is 60.
    EXPECT_EQ(feed.lastChecked(july), 1021);
    EXPECT_FALSE(feed.isOverdue(july, 1080));
    EXPECT_TRUE(feed.isOverdue(july, 1081));
    // A booked row is not overdue, however long ago its last check was.
    EXPECT_FALSE(feed.isOverdue(row("2025-07-30", "2025-08-02", "Upper Pines", true), 5000));
}

TEST(WatchActivityFeed, OpenedAndBookedSitesOnTheWatchedDates) {
    WatchActivityFeed feed(0);
    Card a = card("Upper Pines", "12", {"2025-07-04", "2025-07-05"});
    Card b = card("Upper Pines", "14", {"2025-07-06"});
    // Cards on the watched dates write opened lines even on the first delivery, unlike the first
    // delivery of other dates, which writes none.
    feed.ingestCards({a, b}, {}, true, {}, 10, wide);
    Card c = card("Upper Pines", "20", {"2025-07-04"});
    feed.ingestCards({a, b, c}, {a, b}, false, {}, 20, wide);
    Card grown = card("Upper Pines", "14", {"2025-07-06", "2025-07-07"});
    // a is gone (first delivery: no duration), b grew, c was open for 95 s; site 14 carted.
    feed.ingestCards({grown}, {a, b, c}, false, {}, 115, wide);
    // Within one delivery the opened line for site 14's added night comes before the booked lines.
    // Site 20 was open from 20 to 115, and those 95 seconds are worded as 1 minute, 40 seconds, so
    // the duration is rounded.
    EXPECT_EQ(texts(feed.lines()),
              (std::vector<std::string>{
                  "Site 12 opened for your dates", "Site 14 opened for your dates",
                  "Site 20 opened for your dates", "Site 14 opened for your dates",
                  "Someone booked site 12 for your dates",
                  "Someone booked site 20 for your dates / It was open for 1 minute, 40 seconds"}));
    // Carted sites are matched by the lower-case campground name and the site, joined by a bar.
    feed.ingestCards({}, {grown}, false, {"upper pines|14"}, 130, wide);
    EXPECT_EQ(feed.lines().size(), 6u);  // the user's own cart writes no booked line

    // Lines reach the rows whose stays hold one of their nights.
    auto rowLines = texts(feed.linesFor(row("2025-07-05", "2025-07-08", "upper pines"), wide));
    EXPECT_EQ(rowLines.front(), "Started watching upper pines");
    // The stay holds the nights of the 5th, 6th and 7th. Site 12 shares the 5th, while site 20 was
    // open only on the 4th, so neither of its lines reaches this row.
    EXPECT_EQ(rowLines.size(), 1u + 4u);  // 12 (4th-5th), 14, 14 grown, booked 12
    // A booked row shows this single line, although lines for its nights are in the feed.
    EXPECT_EQ(texts(feed.linesFor(row("2025-07-06", "2025-07-08", "Upper Pines", true), wide)),
              std::vector<std::string>{"Finished watching these dates"});
}

TEST(WatchActivityFeed, OtherDatesAreGroupedNamedAndCounted) {
    WatchActivityFeed feed(0);
    std::vector<Card> first{card("Camp 4", "1", {"2025-07-10"})};
    feed.ingestNearby(first, {}, true, 5, wide);
    EXPECT_TRUE(feed.lines().empty());
    std::vector<Card> next = first;
    for (const char* site : {"9", "8", "7", "6"}) {
        // The site number is also the last digit of the night, so site 9 is on 2025-07-19. Adding
        // the sites from 9 down to 6 puts them in reverse date order.
        next.push_back(card("Lower Pines", site, {std::string("2025-07-1") + site}));
    }
    next.push_back(card("Camp 4", "2", {"2025-07-11"}));
    feed.ingestNearby(next, first, false, 50, wide);
    // Of five new openings the three earliest by date are named, and sites 8 and 9 are only
    // counted. Camp 4's site 1 was in the previous list, so it is not new.
    EXPECT_EQ(texts(feed.lines()),
              (std::vector<std::string>{
                  "Site 2 opened for Fri July 11–12", "Site 6 opened for Wed July 16–17",
                  "Site 7 opened for Thu July 17–18", "and 2 more sites opened"}));
    EXPECT_EQ(feed.lines().back().kind, LogKind::nearby);
    EXPECT_EQ(feed.lines().back().arrived, 50);
    feed.ingestNearby(first, next, false, 170, wide);
    auto all = texts(feed.lines());
    // The four opened lines fill indexes 0 to 3, so booked lines start at 4. Site 2 was open from
    // 50 to 170, which is 120 seconds.
    EXPECT_EQ(all[4], "Site 2 booked for Fri July 11–12 / It was open for 2 minutes");
    EXPECT_EQ(all.back(), "and 2 more sites were booked");
}

TEST(WatchActivityFeed, KeepsTheNewestFourHundredLines) {
    WatchActivityFeed feed(0);
    // Writes 401 lines, arriving at 0 to 400. The one at 0 is dropped, so the oldest left arrived
    // at 1.
    for (int i = 0; i < 401; ++i) {
        feed.noteCarted("Camp 4", "1", i, i);
    }
    ASSERT_EQ(feed.lines().size(), 400u);
    EXPECT_EQ(feed.lines().front().arrived, 1);
    EXPECT_EQ(feed.lines().back().kind, LogKind::ready);
}

}  // namespace
}  // namespace tarnbell
