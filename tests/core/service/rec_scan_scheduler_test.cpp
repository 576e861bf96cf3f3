#include "core/service/rec_scan_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/service/rec_cache_test_looks.h"

namespace tarnbell {
namespace {

using testing_looks::Look;
using testing_looks::T0;
using testing_looks::watchConfiguration;

constexpr double NA_N = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double EPS = 1e-6;

const RecCacheUnit JULY{"232447", "2025-07"};
const RecCacheUnit AUGUST{"232447", "2025-08"};
const RecCacheUnit OTHER{"2954", "2025-07"};
const RecCacheUnit LOW{"10083", "2025-07"};

Opening opening(const std::string& site, int day) {
    return Opening{"Upper Pines", "232447", site, site, "Loop A", Day(2025, 7, day)};
}

// A payload function that counts its calls.
struct PayloadMaker {
    int calls = 0;
    RecScanPayload payload{{opening("10", 4)}, 240};
    std::function<RecScanPayload()> fn() {
        return [this] {
            ++calls;
            return payload;
        };
    }
};

RecScanScheduler watchScheduler(std::optional<double> knownTTL = 15) {
    return RecScanScheduler(watchConfiguration(knownTTL), 20, 4);
}

std::string hashOf(double date) {
    return "g" + std::to_string(static_cast<long long>(date));
}

// Feeds a copy refreshed every 15 s from T0 through stale-then-fresh pairs of looks, `cycles`
// times; answers the results.
std::vector<RecScanObservationResult> directCycles(RecScanScheduler& scheduler, int cycles,
                                                   const RecCacheUnit& unit = JULY) {
    PayloadMaker maker;
    std::vector<RecScanObservationResult> results;
    for (int k = 0; k < cycles; ++k) {
        const double birth = T0 + 15.0 * k;
        results.push_back(scheduler.observe(
            Look().of(unit).at(birth - 2).dated(birth - 15).aged(13).payload(hashOf(birth - 15)),
            maker.fn()));
        results.push_back(scheduler.observe(
            Look().of(unit).at(birth + 1).dated(birth).aged(1).payload(hashOf(birth)), maker.fn()));
    }
    return results;
}

TEST(RecScanSchedulerTest, ConstructorRepairsSilenceAndBudget) {
    for (const double silence : {0.0, -5.0, NA_N, INF}) {
        RecScanScheduler scheduler(watchConfiguration(), silence, 4);
        EXPECT_EQ(scheduler.maximumSilenceSeconds(), 40) << silence;
    }
    RecScanScheduler none(watchConfiguration(), 20, 0);
    EXPECT_EQ(none.maximumLooksPerMinute(), 1);
    EXPECT_EQ(none.minimumLookSpacingSeconds(), 60);

    const auto scheduler = watchScheduler();
    EXPECT_EQ(scheduler.maximumSilenceSeconds(), 20);
    EXPECT_EQ(scheduler.maximumLooksPerMinute(), 4);
    EXPECT_EQ(scheduler.minimumLookSpacingSeconds(), 15);
    EXPECT_EQ(scheduler.guaranteedLooksPerMinute(), 3);
    EXPECT_EQ(RecScanScheduler::LOOK_BUDGET_WINDOW, 60);
}

TEST(RecScanSchedulerTest, KeepsTheNewestLooksAndSpendsTheBudgetPerMinute) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    for (int i = 0; i < 5; ++i) {
        scheduler.observe(Look().at(T0 + 10 * i).dated(T0 + 10 * i).aged(0), maker.fn());
    }
    // Receipts at 0.1, 10.1, ..., 40.1; only the newest four (10.1 ... 40.1) are kept.
    EXPECT_EQ(scheduler.looksInLastMinute(JULY, T0 + 41), 4);
    EXPECT_FALSE(scheduler.budgetAllowsLook(JULY, T0 + 41));
    EXPECT_EQ(scheduler.lookBudgetRemaining(JULY, T0 + 41), 0);
    // The oldest kept look becomes 60 s old at 70.1.
    EXPECT_FALSE(scheduler.budgetAllowsLook(JULY, T0 + 70.0));
    EXPECT_TRUE(scheduler.budgetAllowsLook(JULY, T0 + 70.2));
    EXPECT_EQ(scheduler.lookBudgetRemaining(JULY, T0 + 80.2), 2);
    EXPECT_EQ(scheduler.looksInLastMinute(JULY, NA_N), 0);
    EXPECT_EQ(scheduler.looksInLastMinute(AUGUST, T0), 0);
    EXPECT_TRUE(scheduler.budgetAllowsLook(AUGUST, T0));
}

TEST(RecScanSchedulerTest, ADuplicatePayloadKeepsTheStoredSnapshot) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    const auto first = scheduler.observe(Look().at(T0 + 2).dated(T0).aged(2), maker.fn());
    EXPECT_TRUE(first.snapshotWasReplaced);
    EXPECT_EQ(maker.calls, 1);
    ASSERT_TRUE(scheduler.snapshot(JULY).has_value());
    EXPECT_NEAR(scheduler.snapshot(JULY)->receivedAt, T0 + 2.1, EPS);
    EXPECT_EQ(scheduler.snapshot(JULY)->sitesSeen, 240);
    EXPECT_EQ(scheduler.snapshot(JULY)->openings, maker.payload.openings);

    maker.payload = RecScanPayload{{}, 12};
    const auto same = scheduler.observe(Look().at(T0 + 6).dated(T0).aged(6), maker.fn());
    EXPECT_FALSE(same.snapshotWasReplaced);
    EXPECT_FALSE(same.cache.shouldProcessPayload);
    EXPECT_EQ(maker.calls, 1);
    EXPECT_NEAR(scheduler.snapshot(JULY)->receivedAt, T0 + 2.1, EPS);
    EXPECT_EQ(scheduler.snapshot(JULY)->sitesSeen, 240);

    const auto changed =
        scheduler.observe(Look().at(T0 + 16).dated(T0 + 15).aged(1).payload("b"), maker.fn());
    EXPECT_TRUE(changed.snapshotWasReplaced);
    EXPECT_EQ(maker.calls, 2);
    EXPECT_NEAR(scheduler.snapshot(JULY)->receivedAt, T0 + 16.1, EPS);
    EXPECT_EQ(scheduler.snapshot(JULY)->sitesSeen, 12);
    EXPECT_TRUE(scheduler.snapshot(JULY)->openings.empty());
    EXPECT_EQ(scheduler.cachedSnapshotCount(), 1u);
    EXPECT_EQ(scheduler.trackedUnitCount(), 1u);
}

TEST(RecScanSchedulerTest, AReliablePredictionHoldsTheUnitUntilItOrTheMaximumSilence) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    // Received at T0 + 1.01 with the next copy expected at T0 + 15.01.
    const auto result = scheduler.observe(Look().at(T0 + 0.91).dated(T0).aged(1), maker.fn());
    ASSERT_EQ(result.cache.confidence, RecCacheConfidence::reliable);
    ASSERT_NEAR(result.cache.safeNotBefore, T0 + 15.01, EPS);

    EXPECT_FALSE(scheduler.shouldFetch(JULY, T0 + 11.01));  // 4 s before the prediction
    EXPECT_TRUE(scheduler.shouldFetch(JULY, T0 + 11.01, true));
    EXPECT_TRUE(scheduler.shouldFetch(JULY, T0 + 15.02));
    EXPECT_TRUE(scheduler.shouldFetch(JULY, NA_N));
    EXPECT_TRUE(scheduler.shouldFetch(AUGUST, T0 + 11.01));  // never observed
    EXPECT_NEAR(*scheduler.silenceDeadline(JULY), T0 + 21.01, EPS);
}

TEST(RecScanSchedulerTest, ALookIsAimedOnlyOnceAReliablePredictionHasCome) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    scheduler.observe(Look().at(T0 + 0.91).dated(T0).aged(1), maker.fn());
    ASSERT_NEAR(scheduler.cachePhase(JULY)->safeNotBefore, T0 + 15.01, EPS);
    EXPECT_FALSE(scheduler.lookIsAimed(JULY, T0 + 15));  // forced or for silence: not aimed
    EXPECT_TRUE(scheduler.lookIsAimed(JULY, T0 + 15.01));
    EXPECT_TRUE(scheduler.lookIsAimed(JULY, T0 + 16));
    EXPECT_FALSE(scheduler.lookIsAimed(JULY, NA_N));
    EXPECT_FALSE(scheduler.lookIsAimed(AUGUST, T0 + 16));  // never observed

    auto learning = watchScheduler(std::nullopt);
    learning.observe(Look().at(T0 + 1).dated(T0).aged(1), maker.fn());
    EXPECT_FALSE(learning.lookIsAimed(JULY, T0 + 16));
}

// A look the budget holds back waits whole periods to keep its place after an expiry, but a
// period no shorter than the maximum silence is never waited whole: there the look goes once the
// budget allows instead of at the silence deadline, wherever in the copy's life that falls.
TEST(RecScanSchedulerTest, AHeldLookWaitsWholePeriodsOnlyWhereTheSilenceAllowsOne) {
    struct Case {
        const char* name;
        double period;
        bool wholePeriod;
    };
    const Case cases[] = {
        {"copies live 15 s", 15, true},
        {"copies live 30 s, longer than the 20 s maximum silence", 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecScanScheduler scheduler = watchScheduler(c.period);
        PayloadMaker maker;
        // The copy born at T0 - 5, seen at once and again just before its expiry: the look
        // after the expiry needs the savings of a probe, which the second look spent.
        const double expiry = T0 - 5 + c.period;
        scheduler.observe(Look().at(T0).dated(T0 - 5).aged(5), maker.fn());
        scheduler.observe(
            Look().at(expiry - 0.2).dated(T0 - 5).aged(std::floor(expiry - 0.15 - (T0 - 5))),
            maker.fn());
        const auto phase = scheduler.cachePhase(JULY);
        ASSERT_TRUE(phase.has_value());
        ASSERT_EQ(phase->confidence, RecCacheConfidence::reliable);
        ASSERT_GT(phase->safeNotBefore, expiry);
        const double now = expiry + 0.1;
        ASSERT_FALSE(scheduler.shouldFetch(JULY, now));
        const double due = scheduler.dueAt(JULY, now);
        const double silenceDeadline = *scheduler.silenceDeadline(JULY);
        if (c.wholePeriod) {
            EXPECT_NEAR(due, phase->safeNotBefore + c.period, EPS);
            EXPECT_LT(due, silenceDeadline);
        } else {
            // Before the silence deadline, and once the budget allows a look, not later.
            EXPECT_LT(due, silenceDeadline - 5);
            EXPECT_FALSE(scheduler.shouldFetch(JULY, due - 0.5));
            EXPECT_TRUE(scheduler.shouldFetch(JULY, due));
        }
    }
}

TEST(RecScanSchedulerTest, MaximumSilenceOverridesAPredictionFurtherAhead) {
    // A long known period puts the prediction beyond the maximum silence.
    RecScanScheduler scheduler(watchConfiguration(60), 20, 4);
    PayloadMaker maker;
    scheduler.observe(Look().at(T0 + 0.91).dated(T0).aged(1), maker.fn());
    ASSERT_NEAR(scheduler.cachePhase(JULY)->safeNotBefore, T0 + 60.01, EPS);
    EXPECT_FALSE(scheduler.shouldFetch(JULY, T0 + 20));
    EXPECT_TRUE(scheduler.shouldFetch(JULY, T0 + 21.02));
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY}, T0 + 5), T0 + 21.01, EPS);
    // Past its silence deadline the unit is due, however far its prediction lies.
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY}, T0 + 22), T0 + 21.01, EPS);
}

TEST(RecScanSchedulerTest, WithoutAReliablePredictionTheUnitLooksAtItsGuessWithinTheBudget) {
    auto scheduler = watchScheduler(std::nullopt);
    PayloadMaker maker;
    scheduler.observe(Look().at(T0 + 1).dated(T0).aged(1), maker.fn());
    const auto phase = scheduler.cachePhase(JULY);
    ASSERT_NE(phase->confidence, RecCacheConfidence::reliable);
    ASSERT_TRUE(phase->predictedNextUsefulAt.has_value());
    // The guess of the next copy comes before the even spacing of the budget (15 s).
    ASSERT_LT(*phase->predictedNextUsefulAt, T0 + 1.1 + 15);
    EXPECT_FALSE(scheduler.shouldFetch(JULY, T0 + 2));
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY}, T0 + 2), *phase->predictedNextUsefulAt, EPS);
    EXPECT_TRUE(scheduler.shouldFetch(JULY, *phase->predictedNextUsefulAt));

    // Without a guess, evenly within the budget.
    scheduler.observe(Look().of(OTHER).at(T0 + 1).dated(std::nullopt), maker.fn());
    EXPECT_NEAR(*scheduler.nextUsefulAt({OTHER}, T0 + 2), T0 + 1.1 + 15, EPS);
}

TEST(RecScanSchedulerTest, AFailedLookRestsTheMonthAndSpendsItsBudget) {
    // A budget this test never spends, so that only the rest holds the month back.
    RecScanScheduler scheduler(watchConfiguration(15), 20, 60);
    PayloadMaker maker;
    scheduler.observe(Look().at(T0 + 0.91).dated(T0).aged(1), maker.fn());
    ASSERT_NEAR(scheduler.cachePhase(JULY)->safeNotBefore, T0 + 15.01, EPS);
    // A server error on the aimed look: asked again only after the rest, not at once.
    scheduler.noteFailure(JULY, T0 + 15.02, 5);
    EXPECT_FALSE(scheduler.shouldFetch(JULY, T0 + 15.1));
    EXPECT_FALSE(scheduler.shouldFetch(JULY, T0 + 19.9));
    EXPECT_NEAR(scheduler.dueAt(JULY, T0 + 20.03), T0 + 20.02, EPS);
    EXPECT_TRUE(scheduler.shouldFetch(JULY, T0 + 20.03));
    // Another month is not held back by it.
    scheduler.observe(Look().of(AUGUST).at(T0 + 2.91).dated(T0 + 2).aged(1), maker.fn());
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY, AUGUST}, T0 + 16), T0 + 17.01, EPS);

    // Failed looks count against the budget: a month failing again and again is asked at the
    // budget's pace (4 a minute), however short its rest.
    auto budgeted = watchScheduler();
    for (int i = 0; i < 6; ++i)
        budgeted.noteFailure(JULY, T0 + i * 0.1, 0);
    EXPECT_GT(budgeted.dueAt(JULY, T0 + 1), T0 + 15);
}

TEST(RecScanSchedulerTest, LongRunsOfReliableDecisionsAskForRecalibration) {
    // A budget these quick cycles never spend.
    RecScanScheduler scheduler(watchConfiguration(std::nullopt), 20, 60);
    const auto results = directCycles(scheduler, 12);
    int reliable = 0;
    for (const auto& r : results) {
        if (r.cache.confidence == RecCacheConfidence::reliable)
            ++reliable;
    }
    ASSERT_GE(reliable, 20);
    EXPECT_EQ(scheduler.reliableObservationCount(JULY), reliable);
    EXPECT_TRUE(scheduler.recalibrationDue(JULY));
    const double now = results.back().cache.timing.receivedAt + 1;
    ASSERT_LT(now, results.back().cache.safeNotBefore);
    EXPECT_TRUE(scheduler.shouldFetch(JULY, now));

    scheduler.markRecalibrated(JULY);
    EXPECT_EQ(scheduler.reliableObservationCount(JULY), 0);
    EXPECT_FALSE(scheduler.recalibrationDue(JULY));
    EXPECT_FALSE(scheduler.shouldFetch(JULY, now));

    // A decision that is not reliable ends the count.
    PayloadMaker maker;
    scheduler.observe(Look().at(now).dated(std::nullopt).payload("x"), maker.fn());
    EXPECT_EQ(scheduler.reliableObservationCount(JULY), 0);
}

TEST(RecScanSchedulerTest, AKnownPeriodNeverAsksForRecalibration) {
    auto scheduler = watchScheduler(15);
    directCycles(scheduler, 12);
    EXPECT_GE(scheduler.reliableObservationCount(JULY), 20);
    EXPECT_FALSE(scheduler.recalibrationDue(JULY));
}

TEST(RecScanSchedulerTest, ReportsDirectTransitions) {
    struct Case {
        const char* name;
        double gap;
        double age;
        RecXCache verdict;
        double rtt;
        bool direct;
    };
    const Case cases[] = {
        {"fresh copy 3 s after the last look", 3, 1, RecXCache::hit, 0.1, true},
        {"fresh miss", 3, 0, RecXCache::miss, 0.1, true},
        {"fresh refresh hit", 3, 1, RecXCache::refreshHit, 0.1, true},
        {"gap of the minimum period", 5, 1, RecXCache::hit, 0.1, false},
        {"copy 3 s old", 3, 3, RecXCache::hit, 0.1, false},
        {"error verdict", 3, 1, RecXCache::error, 0.1, false},
        {"slow round trip", 3, 1, RecXCache::hit, 5.5, false},
    };
    for (const auto& c : cases) {
        auto scheduler = watchScheduler(std::nullopt);
        PayloadMaker maker;
        const double freshAt = T0 + 15 + c.age;
        const auto first = scheduler.observe(
            Look().at(freshAt - c.gap).dated(T0).aged(15 + c.age - c.gap).roundTrip(c.rtt),
            maker.fn());
        EXPECT_FALSE(first.directTransition) << c.name;
        const auto fresh = scheduler.observe(Look()
                                                 .at(freshAt)
                                                 .dated(T0 + 15)
                                                 .aged(c.age)
                                                 .verdict(c.verdict)
                                                 .roundTrip(c.rtt)
                                                 .payload("b"),
                                             maker.fn());
        EXPECT_EQ(fresh.directTransition, c.direct) << c.name;
    }
}

TEST(RecScanSchedulerTest, SilenceAndOverdueFigures) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    EXPECT_EQ(scheduler.silenceSeconds(JULY, T0), INF);
    EXPECT_EQ(scheduler.overdueRatio(JULY, T0), INF);
    EXPECT_TRUE(scheduler.isPastMaximumSilence(JULY, T0));
    EXPECT_FALSE(scheduler.silenceDeadline(JULY).has_value());

    scheduler.observe(Look().at(T0 + 3).dated(T0).aged(3).roundTrip(0), maker.fn());
    EXPECT_EQ(scheduler.silenceSeconds(JULY, T0 + 10.5), 7.5);
    EXPECT_EQ(scheduler.silenceSeconds(JULY, T0), 0);  // a clock behind the receipt
    EXPECT_EQ(scheduler.silenceSeconds(JULY, NA_N), INF);
    EXPECT_FALSE(scheduler.isPastMaximumSilence(JULY, T0 + 22.9));
    EXPECT_TRUE(scheduler.isPastMaximumSilence(JULY, T0 + 23));
    EXPECT_EQ(scheduler.targetIntervalSeconds(JULY), 15);
    EXPECT_NEAR(scheduler.overdueRatio(JULY, T0 + 10.5), 0.5, EPS);
}

TEST(RecScanSchedulerTest, TargetIntervalFollowsAReliablePeriodWithinItsBounds) {
    struct Case {
        std::optional<double> knownTTL;
        int looksPerMinute;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, 4, 15},  // not reliable: the budget spacing
        {15, 4, 15},           {18, 4, 18},
        {60, 4, 20},  // never beyond the maximum silence
        {10, 4, 15},  // never below the budget spacing
        {10, 6, 10},           {std::nullopt, 1, 20},
    };
    for (const auto& c : cases) {
        RecScanScheduler scheduler(watchConfiguration(c.knownTTL), 20, c.looksPerMinute);
        PayloadMaker maker;
        scheduler.observe(Look().at(T0 + 1).dated(T0).aged(1), maker.fn());
        EXPECT_EQ(scheduler.targetIntervalSeconds(JULY), c.expected)
            << c.knownTTL.value_or(0) << " " << c.looksPerMinute;
    }
}

TEST(RecScanSchedulerTest, UrgencyRankingOrder) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    const RecCacheUnit spent{"300000", "2025-07"};
    const RecCacheUnit recent{"300001", "2025-07"};
    const RecCacheUnit older{"300002", "2025-07"};
    const RecCacheUnit silent{"300003", "2025-07"};
    // `spent` has used its four looks in the last minute.
    for (int i = 0; i < 4; ++i) {
        scheduler.observe(
            Look().of(spent).at(T0 + 2 + i).dated(std::nullopt).verdict(RecXCache::miss),
            maker.fn());
    }
    scheduler.observe(Look().of(recent).at(T0 + 12).dated(std::nullopt), maker.fn());
    scheduler.observe(Look().of(older).at(T0 + 6).dated(std::nullopt), maker.fn());
    scheduler.observe(Look().of(silent).at(T0).dated(std::nullopt), maker.fn());
    const double now = T0 + 22;

    const auto ranking =
        scheduler.urgencyRanking({recent, OTHER, spent, older, silent, LOW, recent}, now);
    std::vector<RecCacheUnit> order;
    for (const auto& u : ranking)
        order.push_back(u.unit);
    // Never observed first (by campground ID as text), then past the maximum silence, then the
    // units whose budget allows a look by overdue ratio, then the spent one.
    EXPECT_EQ(order, (std::vector<RecCacheUnit>{LOW, OTHER, silent, older, recent, spent}));
    EXPECT_EQ(scheduler.unitsByUrgency({recent, OTHER, spent, older, silent, LOW}, now), order);

    const auto olderUrgency = scheduler.urgency(older, now);
    EXPECT_EQ(olderUrgency, ranking[3]);
    EXPECT_NEAR(olderUrgency.silenceSeconds, 15.9, EPS);
    EXPECT_EQ(olderUrgency.targetIntervalSeconds, 15);
    EXPECT_NEAR(olderUrgency.overdueRatio, 15.9 / 15, EPS);
    EXPECT_FALSE(olderUrgency.pastMaximumSilence);
    EXPECT_TRUE(olderUrgency.budgetAllowsLook);
    EXPECT_TRUE(ranking[2].pastMaximumSilence);
    EXPECT_FALSE(ranking[5].budgetAllowsLook);
    EXPECT_EQ(ranking[0].silenceSeconds, INF);
}

TEST(RecScanSchedulerTest, UnitsPastTheMaximumSilenceRankByLongestSilence) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    scheduler.observe(Look().of(JULY).at(T0 + 5).dated(std::nullopt), maker.fn());
    scheduler.observe(Look().of(AUGUST).at(T0).dated(std::nullopt), maker.fn());
    EXPECT_EQ(scheduler.unitsByUrgency({JULY, AUGUST}, T0 + 40),
              (std::vector<RecCacheUnit>{AUGUST, JULY}));
    // Equal figures fall back to the month key.
    auto twin = watchScheduler();
    EXPECT_EQ(twin.unitsByUrgency({AUGUST, JULY}, T0), (std::vector<RecCacheUnit>{JULY, AUGUST}));
}

TEST(RecScanSchedulerTest, NextUsefulMomentOfAGroup) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    scheduler.observe(Look().of(JULY).at(T0 + 0.91).dated(T0).aged(1), maker.fn());
    scheduler.observe(Look().of(AUGUST).at(T0 + 2.91).dated(T0 + 2).aged(1), maker.fn());
    const double now = T0 + 5;
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY, AUGUST, JULY}, now), T0 + 15.01, EPS);
    EXPECT_NEAR(*scheduler.nextUsefulAt({AUGUST}, now), T0 + 17.01, EPS);
    EXPECT_FALSE(scheduler.nextUsefulAt({}, now).has_value());
    EXPECT_FALSE(scheduler.nextUsefulAt({JULY}, NA_N).has_value());
    // A unit never looked at is due at once; one without a prediction keeps its own even pace
    // and never holds back the others' moments.
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY, OTHER}, now), now, EPS);
    scheduler.observe(Look().of(OTHER).at(T0 + 1).dated(std::nullopt), maker.fn());
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY, OTHER}, now), T0 + 15.01, EPS);
    // Once a prediction has passed the unit is due.
    EXPECT_NEAR(*scheduler.nextUsefulAt({JULY, AUGUST}, T0 + 16), T0 + 15.01, EPS);
}

TEST(RecScanSchedulerTest, PruneForgetsEverythingAboutDroppedUnits) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    scheduler.observe(Look().of(JULY).at(T0 + 1).dated(T0).aged(1), maker.fn());
    scheduler.observe(Look().of(AUGUST).at(T0 + 1).dated(T0).aged(1), maker.fn());
    scheduler.observe(Look().of(OTHER).at(T0 + 1).dated(T0).aged(1), maker.fn());
    ASSERT_EQ(scheduler.trackedUnitCount(), 3u);

    const auto forgotten = scheduler.prune({JULY, LOW});
    EXPECT_EQ(forgotten, (std::set<RecCacheUnit>{AUGUST, OTHER}));
    EXPECT_EQ(scheduler.trackedUnitCount(), 1u);  // LOW was never observed: not added
    EXPECT_EQ(scheduler.cachedSnapshotCount(), 1u);
    EXPECT_FALSE(scheduler.snapshot(AUGUST).has_value());
    EXPECT_FALSE(scheduler.cachePhase(AUGUST).has_value());
    EXPECT_FALSE(scheduler.silenceDeadline(AUGUST).has_value());
    EXPECT_EQ(scheduler.looksInLastMinute(AUGUST, T0 + 2), 0);
    EXPECT_EQ(scheduler.reliableObservationCount(AUGUST), 0);
    EXPECT_TRUE(scheduler.cachePhase(JULY).has_value());
    EXPECT_EQ(scheduler.phases().trackedUnitCount(), 1u);
    // The next response of a forgotten unit is its first again.
    EXPECT_EQ(scheduler.observe(Look().of(AUGUST).at(T0 + 3).dated(T0).aged(3), maker.fn())
                  .cache.disposition,
              RecCacheDisposition::first);
}

TEST(RecScanSchedulerTest, AResponseWithoutAReceiptTimeLeavesTheLookHistoryAlone) {
    auto scheduler = watchScheduler();
    PayloadMaker maker;
    scheduler.observe(Look().at(T0 + 1).dated(T0).aged(1), maker.fn());
    RecCacheObservation broken = Look().at(T0 + 5).dated(T0).aged(5);
    broken.receivedAt = NA_N;
    scheduler.observe(broken, maker.fn());
    EXPECT_NEAR(*scheduler.silenceDeadline(JULY), T0 + 21.1, EPS);
    EXPECT_EQ(scheduler.looksInLastMinute(JULY, T0 + 6), 1);
}

}  // namespace
}  // namespace tarnbell
