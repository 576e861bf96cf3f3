/*
 * Checks how a sweep's results are sorted, remembered and put into words. Openings are routed by
 * night into a target list or a nearby list, or dropped, and the reasons for unanswered
 * campgrounds are merged. Later cases decide which remembered keys survive: a key joins campground
 * id, campsite id and night with bars, and for a well-formed key that is no longer open, what
 * matters is whether its month answered. The last cases cover the coverage line, the new and fresh
 * marks on cards, and the banner text.
 */
#include "core/watch/sweep_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/run_context.h"
#include "core/watch/sweep_accumulator.h"
#include "core/watch/sweep_plan.h"

namespace tarnbell {
namespace {

// The campsite id is "90" plus the site name, so site 10 becomes 9010 in the card keys further
// down.
Opening opening(const std::string& id, const std::string& site, Day night,
                const std::string& campground = "Upper Pines") {
    return Opening{campground, id, "90" + site, site, "Loop A", night};
}

// A plan over Upper Pines June 28 to July 2 (target months June and July) with the short-notice
// windows of June 20.
SweepPlan plan() {
    SweepPlan plan;
    plan.campgroundOrder = {{"Upper Pines", "232447"}};
    plan.spansByCampground["232447"] = {
        Span{Day(2030, 6, 28), Day(2030, 7, 2), 1, SiteFilter::any()}};
    plan.targetMonths = {Day(2030, 6, 1), Day(2030, 7, 1)};
    // This window overlaps the span above on the nights of June 28 to 30, which lets the routing
    // test show that a target night is not listed as nearby too.
    plan.shortNoticeWindows = {Span{Day(2030, 6, 20), Day(2030, 7, 1), 1, SiteFilter::any()}};
    plan.nearbyMonths = {Day(2030, 6, 1)};
    return plan;
}

TEST(SweepAccumulator, RoutingSplitsTargetAndNearbyNights) {
    const std::vector<Opening> june = {
        opening("232447", "10", Day(2030, 6, 27)),  // nearby only
        opening("232447", "10", Day(2030, 6, 28)),  // both: a target night, never nearby
        opening("232447", "11", Day(2030, 6, 30)),  // target, but not in the site subset
        opening("232447", "12", Day(2030, 6, 19)),  // before every window
    };
    SweepAccumulator all;
    // A null site set means no site filter. June 28 and 30 fall in the target span, June 27 only
    // in the short-notice window, and June 19 in neither, so it is dropped.
    routeOpenings(june, "232447", Day(2030, 6, 1), plan(), nullptr, all);
    ASSERT_EQ(all.targetOpen.size(), 2u);
    EXPECT_EQ(all.targetOpen[0].night, Day(2030, 6, 28));
    EXPECT_EQ(all.targetOpen[1].night, Day(2030, 6, 30));
    ASSERT_EQ(all.spontOpen.size(), 1u);
    EXPECT_EQ(all.spontOpen[0].night, Day(2030, 6, 27));
    // Site 11 is filtered out of the targets and so counts as a nearby night.
    SweepAccumulator subset;
    const std::set<int> sites{10};
    routeOpenings(june, "232447", Day(2030, 6, 1), plan(), &sites, subset);
    ASSERT_EQ(subset.targetOpen.size(), 1u);
    EXPECT_EQ(subset.targetOpen[0].site, "10");
    ASSERT_EQ(subset.spontOpen.size(), 2u);
    EXPECT_EQ(subset.spontOpen[1].site, "11");

    // July is a target month but not a nearby month; July 2 is the check-out day.
    SweepAccumulator july;
    routeOpenings(
        {opening("232447", "10", Day(2030, 7, 1)), opening("232447", "10", Day(2030, 7, 2))},
        "232447", Day(2030, 7, 1), plan(), nullptr, july);
    ASSERT_EQ(july.targetOpen.size(), 1u);
    EXPECT_TRUE(july.spontOpen.empty());
}

TEST(SweepAccumulator, ReasonsAndUnitOpenings) {
    SweepAccumulator acc;
    // A keeps its first reason, PAUSED over BUSY, while C ends with its second, BLOCKED over
    // FAILED. Neither "first wins" nor "last wins" would pass both, so the result depends on the
    // reasons and not on their order.
    acc.markUnknown("A", SweepReason::PAUSED);
    acc.markUnknown("A", SweepReason::BUSY);
    acc.markUnknown("B", SweepReason::BUSY);
    acc.markUnknown("C", SweepReason::FAILED);
    acc.markUnknown("C", SweepReason::BLOCKED);
    EXPECT_EQ(acc.why.at("A"), "paused by Recreation.gov");
    EXPECT_EQ(acc.why.at("B"), "busy");
    EXPECT_EQ(acc.why.at("C"), "blocked");
    EXPECT_EQ(acc.unknownCampgrounds.size(), 3u);

    std::vector<Opening> list = {
        opening("1", "a", Day(2030, 6, 30)), opening("1", "b", Day(2030, 7, 1)),
        opening("2", "c", Day(2030, 6, 5)), opening("1", "d", Day(2030, 6, 1))};
    removeUnitOpenings(list, RecCacheUnit("1", "2030-06"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].site, "b");
    EXPECT_EQ(list[1].site, "c");
}

TEST(SweepAccumulator, DispatchedKeysForgottenOnlyWhenTheirMonthAnswered) {
    // Only June is covered, so a July key that is missing from the open set cannot be judged
    // closed.
    const std::set<RecCacheUnit> covered{RecCacheUnit("232447", "2030-06")};
    const std::unordered_set<std::string> open{"232447|1|2030-06-28"};
    struct Case {
        const char* key;
        bool kept;
    } cases[] = {
        {"232447|1|2030-06-28", true},   // still open
        {"232447|2|2030-06-29", false},  // closed in a month that answered
        {"232447|2|2030-07-01", true},   // its month brought no data: closing unknown
        {"|2|2030-07-01", false},        // no campground
        {"232447|2|2030-7-01", false},   // not a day text
        {"232447|2|2030-02-30", false},  // no such day
        {"232447", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keepsDispatchedKey(c.key, open, covered), c.kept) << c.key;
    }
    // The second date counts as a night here, unlike the end of a Span: a range ending on July 1
    // brings in July, and one ending on June 30 does not.
    EXPECT_EQ(cardNightMonths("2030-06-29", "2030-07-01"),
              (std::vector<Day>{Day(2030, 6, 1), Day(2030, 7, 1)}));
    EXPECT_EQ(cardNightMonths("2030-06-29", "2030-06-30"), (std::vector<Day>{Day(2030, 6, 1)}));
}

TEST(SweepOutcome, SeenKeysOfFailedCampgroundsStayUntilTheirMonthAnswers) {
    // Seen keys begin with the campground id while a fetch unit carries the campground's name, so
    // this map from id to name is what joins the two.
    const std::map<std::string, std::string> failed{{"232447", "Upper Pines"}};
    const std::unordered_set<FetchUnit> answered{FetchUnit("Upper Pines", "2030-07")};
    struct Case {
        const char* key;
        bool kept;
    } cases[] = {
        {"232447|1|2030-06-28", true},   // failed campground, June did not answer
        {"232447|1|2030-07-01", false},  // July answered: its closing is real
        {"232450|1|2030-06-28", false},  // campground did not fail
        {"232447", true},                // no night: an empty month never answered
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keepsSeenKey(c.key, failed, answered), c.kept) << c.key;
    }
}

TEST(SweepOutcome, CoverageLineAndRate) {
    EXPECT_EQ(coverageRate(0, 4), "?");
    EXPECT_EQ(coverageRate(4, 4), "1.0");
    EXPECT_EQ(coverageRate(2, 4), "0.5");
    // A zero divisor does not fail: 3 over 0 reads 3.0, as if the divisor were 1.
    EXPECT_EQ(coverageRate(3, 0), "3.0");

    CoverageFigures figures;
    figures.covered = 3;
    figures.units = 4;
    figures.fetched = 2;
    figures.sites = 118;
    figures.cached = 1;
    figures.rate = "0.5";
    // The repeated, unsorted names are printed once each in alphabetical order. The paused figure
    // is left unset and prints as 0.
    figures.campgrounds = {"Upper Pines", "Lower Pines", "Upper Pines"};
    EXPECT_EQ(sweepCoverageLine(figures),
              "sweep_coverage | 3/4 months_covered | fetched=2 | sites=118 | cached=1 | paused=0 "
              "| rate=0.5/min/month | campgrounds=Lower Pines,Upper Pines");
    CoverageFigures one;
    one.covered = 1;
    one.units = 1;
    one.rate = "?";
    EXPECT_EQ(sweepCoverageLine(one),
              "sweep_coverage | 1/1 month_covered | fetched=0 | sites=0 | cached=0 | paused=0 "
              "| rate=? | campgrounds=");
    CoverageFigures none;
    none.rate = "?";
    EXPECT_EQ(sweepCoverageLine(none).substr(0, 35), "sweep_coverage | 0/0 months_covered");
}

TEST(SweepOutcome, SweepCardsMarkNewAndFresh) {
    auto context = RunContext::make();
    // Pinning today keeps code that asks the context for the date from depending on the day the
    // test runs.
    context->update([](RunContext::Values& v) { v.today = [] { return Day(2030, 6, 1); }; });
    context->withValue([] {
        SpansByCampground spans;
        spans["232447"] = {Span{Day(2030, 6, 28), Day(2030, 7, 5), 1, SiteFilter::any()}};
        const std::vector<Opening> open = {opening("232447", "10", Day(2030, 6, 28)),
                                           opening("232447", "10", Day(2030, 6, 29)),
                                           opening("232447", "11", Day(2030, 7, 2))};
        // The second argument holds keys seen before and decides isFresh; the third holds keys
        // already dispatched and decides isNew. Site 10 is only in the second and site 11 only in
        // the third, so swapping the sets would flip the flags below.
        const SweepCards cards =
            makeSweepCards(open, {"232447|9010|2030-06-28", "232447|9010|2030-06-29"},
                           {"232447|9011|2030-07-02"}, spansLookup(spans));
        // June 28 and 29 on site 10 merge into one card, but open keys stay per night: two cards,
        // three keys.
        ASSERT_EQ(cards.cards.size(), 2u);
        EXPECT_EQ(cards.openKeys.size(), 3u);
        ASSERT_EQ(cards.fresh.size(), 1u);
        for (const Card& card : cards.cards) {
            ASSERT_TRUE(card.isFresh.has_value());
            if (card.site == "10") {
                EXPECT_FALSE(*card.isFresh);  // both nights seen before
                EXPECT_TRUE(card.isNew);      // but its booking page was never opened
            } else {
                EXPECT_TRUE(*card.isFresh);
                EXPECT_FALSE(card.isNew);
                EXPECT_EQ(cards.fresh[0], card);
            }
        }
    });
}

TEST(SweepOutcome, BannerBodyNamesTheLongestFreshCard) {
    Card shorter;
    shorter.campground = "Upper Pines";
    shorter.site = "12";
    shorter.when = "Mon, Jul 1 – Tue, Jul 2";
    shorter.nights = 1;
    shorter.startISO = "2030-07-01";
    Card longer = shorter;
    longer.site = "40";
    longer.when = "Fri, Jul 5 – Sun, Jul 7";
    longer.nights = 2;
    longer.startISO = "2030-07-05";
    EXPECT_EQ(freshOpeningBannerBody({shorter}), "Upper Pines site 12, Mon, Jul 1 – Tue, Jul 2");
    // The card with the most nights is named although it is second in the list. Repeated cards are
    // not collapsed, so the other two both count: 3 - 1 = 2 more.
    EXPECT_EQ(freshOpeningBannerBody({shorter, longer, shorter}),
              "Upper Pines site 40, Fri, Jul 5 – Sun, Jul 7 (+2 more)");
    EXPECT_EQ(std::string(FRESH_OPENING_BANNER_TITLE), "Campsite opening");
}

}  // namespace
}  // namespace tarnbell
