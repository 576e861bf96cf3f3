/*
 * Checks how the settings' searches become a sweep plan and in which order its months are fetched.
 * Searches that parse and are not booked yield campgrounds, their months and the short-notice
 * windows; campgrounds and months are then flattened into fetch units, whose number sets a request
 * ceiling. The last cases rank months by urgency, first from hand-made values and then from values
 * derived from a scheduler and telemetry at a fixed time.
 */
#include "core/watch/sweep_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_reader.h"
#include "core/service/rec_scan_scheduler.h"
#include "core/watch/cache_state.h"

namespace tarnbell {
namespace {

JSONValue searchEntry(const std::string& start, const std::string& end,
                      const std::string& campground, const std::string& extra = "") {
    // The extra text is pasted right after the campgrounds array, so it must begin with a comma,
    // as the booked entry below does.
    std::optional<JSONValue> value =
        JSONReader::parse(R"({"start":")" + start + R"(","end":")" + end +
                          R"(","min":1,"campgrounds":[")" + campground + "\"]" + extra + "}");
    EXPECT_TRUE(value.has_value());
    // The check above does not stop the test, so a text that fails to parse falls back to an empty
    // value instead of being dereferenced.
    return value.value_or(JSONValue());
}

const WatchTarget UPPER{"Upper Pines", "232447"};
const WatchTarget LOWER{"Lower Pines", "232450"};
const WatchTarget NORTH{"North Pines", "232449"};

TEST(SweepPlan, OrderMonthsAndWindowsFollowTheLiveSearches) {
    Settings settings;
    settings.dateRanges = {
        searchEntry("2030-06-28", "2030-07-02", "Upper Pines"),  // June and July nights
        searchEntry("2030-07-10", "2030-07-12", "Lower Pines"),
        searchEntry("2030-08-01", "2030-08-03", "Lower Pines", R"(,"booked":{"confirmation":"X"})"),
        searchEntry("garbage", "2030-08-03", "North Pines"),  // does not parse: not watched
    };
    const SweepPlan plan =
        makeSweepPlan(settings, {NORTH, UPPER, LOWER}, Day(2030, 6, 20), true, true);

    // North Pines has no live span, so it is neither fetched nor reported.
    ASSERT_EQ(plan.campgroundOrder.size(), 2u);
    EXPECT_EQ(plan.campgroundOrder[0], UPPER);
    EXPECT_EQ(plan.campgroundOrder[1], LOWER);
    EXPECT_EQ(plan.targetMonths, (std::set<Day>{Day(2030, 6, 1), Day(2030, 7, 1)}));
    EXPECT_EQ(plan.monthsByCampground.at("232447"),
              (std::vector<Day>{Day(2030, 6, 1), Day(2030, 7, 1)}));
    // The booked August search no longer counts.
    EXPECT_EQ(plan.monthsByCampground.at("232450"), (std::vector<Day>{Day(2030, 7, 1)}));
    // North Pines still has an entry in the month map, only an empty one, so a lookup by id works
    // although the campground is absent from the order.
    EXPECT_TRUE(plan.monthsByCampground.at("232449").empty());
    EXPECT_TRUE(plan.forcedLook);
    ASSERT_FALSE(plan.shortNoticeWindows.empty());
    EXPECT_EQ(plan.shortNoticeWindows.front().start, Day(2030, 6, 20));
    EXPECT_EQ(plan.nearbyMonths, (std::set<Day>{Day(2030, 6, 1), Day(2030, 7, 1)}));

    const SweepPlan notDue = makeSweepPlan(settings, {UPPER}, Day(2030, 6, 20), false, false);
    EXPECT_FALSE(notDue.shortNoticeWindows.empty());  // computed all the same
    EXPECT_TRUE(notDue.nearbyMonths.empty());
}

TEST(SweepPlan, UnitListInPlanOrderAndCeiling) {
    const std::map<std::string, std::vector<Day>> months = {
        {"232447", {Day(2030, 6, 1), Day(2030, 7, 1)}},
        {"232450", {Day(2030, 7, 1)}},
    };
    const std::vector<SweepUnitEntry> entries = sweepUnitList({UPPER, LOWER}, months);
    // Two months and one month make three units, listed campground by campground: July of Upper
    // Pines comes before July of Lower Pines.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].unit, RecCacheUnit("232447", "2030-06"));
    EXPECT_EQ(entries[1].unit, RecCacheUnit("232447", "2030-07"));
    EXPECT_EQ(entries[2].unit, RecCacheUnit("232450", "2030-07"));
    EXPECT_EQ(entries[2].name, "Lower Pines");
    EXPECT_EQ(entries[2].month, Day(2030, 7, 1));

    struct Case {
        std::size_t units;
        int ceiling;
    } cases[] = {{0, 56},  {1, 56},   {3, 56},   {12, 56},     {13, 60},
                 {20, 88}, {28, 120}, {30, 120}, {100000, 120}};
    // The rows follow four per unit plus eight, held between 56 and 120: 13 units give 60 and 28
    // give 120, while fewer than 12 stay at 56 and 30 or more are capped.
    for (const Case& c : cases) {
        EXPECT_EQ(recCeilingForUnits(c.units), c.ceiling) << c.units;
    }
}

TEST(SweepPlan, MonthUrgencyOrdering) {
    const Day jun(2030, 6, 1), jul(2030, 7, 1), aug(2030, 8, 1);
    const std::set<Day> targets{jun, jul};
    auto u = [](Day month, int place, bool silent, bool budget, bool expired) {
        return MonthUrgency{month, place, silent, budget, expired};
    };
    // In the first three rows a later criterion points the other way, so they pass only if the
    // earlier one is compared first. In the second row July has the better place and an expired
    // copy, yet June wins on budget.
    struct Case {
        const char* what;
        MonthUrgency a;
        MonthUrgency b;
        bool aFirst;
    } cases[] = {
        {"past silence wins over everything", u(jun, 5, true, false, false),
         u(jul, 0, false, true, true), true},
        {"budget before expiry", u(jun, 1, false, true, false), u(jul, 0, false, false, true),
         true},
        {"expired copy breaks a budget tie", u(jun, 1, false, true, true),
         u(jul, 0, false, true, false), true},
        {"both silent: flags not compared, place decides", u(jun, 1, true, true, true),
         u(jul, 0, true, false, false), false},
        {"then place", u(jun, 2, false, true, true), u(jul, 1, false, true, true), false},
        {"then target month", u(aug, 1, false, true, true), u(jul, 1, false, true, true), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(monthUrgencyBefore(c.a, c.b, targets), c.aFirst) << c.what;
        // No month may come before itself; the standard sorting algorithms require this of a
        // comparison.
        EXPECT_FALSE(monthUrgencyBefore(c.a, c.a, targets)) << c.what;
    }
    // Equal months keep their order.
    EXPECT_EQ(
        sortedByUrgency({u(jul, 0, false, true, true), u(jun, 0, false, true, true)}, targets),
        (std::vector<Day>{jul, jun}));
    // June stands at the later place but is past the silence limit, so it overtakes July.
    EXPECT_EQ(
        sortedByUrgency({u(jul, 0, false, false, true), u(jun, 1, true, false, true)}, targets),
        (std::vector<Day>{jun, jul}));
}

TEST(SweepPlan, UnrankedMonthsAndExpiredCopies) {
    // The scheduler is given no observations, so the silence and budget flags come out alike for
    // the three months and only the telemetry rows set them apart.
    const RecScanScheduler scheduler(watchCacheConfiguration(), 20, 4);
    const Day jun(2030, 6, 1), jul(2030, 7, 1), aug(2030, 8, 1);
    const double now = 1'900'000'000;
    UnitTelemetryTable telemetry;
    // July's copy was 5 s old when fetched 3 s ago: 8 s, within the default 15 s lifetime.
    telemetry.rows[RecCacheUnit("232447", "2030-07")].lastFetchAt = now - 3;
    telemetry.rows[RecCacheUnit("232447", "2030-07")].lastAgeSeconds = 5;
    // August's copy: 10 s old 6 s ago is 16 s, past it.
    telemetry.rows[RecCacheUnit("232447", "2030-08")].lastFetchAt = now - 6;
    telemetry.rows[RecCacheUnit("232447", "2030-08")].lastAgeSeconds = 10;

    const std::vector<MonthUrgency> urgencies =
        monthUrgencies({jun, jul, aug}, "232447", scheduler, telemetry, now);
    ASSERT_EQ(urgencies.size(), 3u);
    // Never observed: past the maximum silence with budget to spare.
    for (const MonthUrgency& urgency : urgencies) {
        EXPECT_TRUE(urgency.pastMaximumSilence);
        EXPECT_TRUE(urgency.budgetAllowsLook);
    }
    EXPECT_TRUE(urgencies[0].holdsExpiredObject);  // no telemetry row: age unknown
    EXPECT_FALSE(urgencies[1].holdsExpiredObject);
    EXPECT_TRUE(urgencies[2].holdsExpiredObject);
    // The place is the month's position in the list passed in, counted from zero.
    EXPECT_EQ(urgencies[0].place, 0);
    EXPECT_EQ(urgencies[2].place, 2);
}

}  // namespace
}  // namespace tarnbell
