#include "core/service/rec_cache_phase_tracker.h"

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
constexpr double EPS = 1e-6;

const RecCacheUnit JULY{"232447", "2025-07"};

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(RecCachePhaseTrackerConfigurationTest, WatchValuesAreKeptAndFixedFieldsHaveTheirValues) {
    const auto config = watchConfiguration(15);
    EXPECT_EQ(config.initialTTL, 15);
    EXPECT_EQ(config.minimumTTL, 5);
    EXPECT_EQ(config.maximumTTL, 90);
    EXPECT_EQ(config.generationTolerance, 1.25);
    EXPECT_EQ(config.indirectGenerationTolerance, 5);
    EXPECT_EQ(config.reliableSupport, 2);
    EXPECT_EQ(config.guardSeconds, 0.05);
    EXPECT_EQ(config.maximumUsefulRTT, 5);
    EXPECT_EQ(config.directTransitionMaximumGap, 12);
    EXPECT_EQ(config.freshGenerationMaximumAge, 2);
    EXPECT_EQ(config.maximumSamples, 12);
    EXPECT_EQ(config.knownTTL, std::optional<double>(15));
    EXPECT_EQ(config.maximumOneWaySeconds, 0.15);
    EXPECT_EQ(config.rungDelaysSeconds, (std::vector<double>{0.15, 1.05}));
}

TEST(RecCachePhaseTrackerConfigurationTest, ConstructorClampsEveryArgument) {
    const RecCachePhaseTracker::Configuration low(0.5, 0, -4, 0, 0.01, 0.1, -1, 0, 0, -3, 1,
                                                  std::nullopt);
    EXPECT_EQ(low.minimumTTL, 1);
    EXPECT_EQ(low.maximumTTL, 1);  // raised to the minimum
    EXPECT_EQ(low.initialTTL, 1);
    EXPECT_EQ(low.generationTolerance, 0.1);
    EXPECT_EQ(low.indirectGenerationTolerance, 0.1);
    EXPECT_EQ(low.reliableSupport, 0.5);
    EXPECT_EQ(low.guardSeconds, 0);
    EXPECT_EQ(low.maximumUsefulRTT, 0.1);
    EXPECT_EQ(low.directTransitionMaximumGap, 0.1);
    EXPECT_EQ(low.freshGenerationMaximumAge, 0);
    EXPECT_EQ(low.maximumSamples, 2);

    const RecCachePhaseTracker::Configuration high(500, 5, 90, 1.25, 0.5, 2, 0.05, 5, 12, 2, 12,
                                                   std::nullopt);
    EXPECT_EQ(high.initialTTL, 90);
    EXPECT_EQ(high.indirectGenerationTolerance, 1.25);  // never below the tolerance

    const RecCachePhaseTracker::Configuration notNumbers(NA_N, NA_N, NA_N, NA_N, NA_N, NA_N, NA_N,
                                                         NA_N, NA_N, NA_N, 12, NA_N);
    EXPECT_EQ(notNumbers.minimumTTL, 1);
    EXPECT_EQ(notNumbers.maximumTTL, 1);
    EXPECT_EQ(notNumbers.initialTTL, 1);
    EXPECT_EQ(notNumbers.generationTolerance, 0.1);
    EXPECT_EQ(notNumbers.guardSeconds, 0);
    EXPECT_EQ(notNumbers.freshGenerationMaximumAge, 0);
    EXPECT_FALSE(notNumbers.knownTTL.has_value());
}

TEST(RecCachePhaseTrackerConfigurationTest, KnownTTLIsKeptOnlyWhenPositiveAndFiniteThenClamped) {
    struct Case {
        std::optional<double> given;
        std::optional<double> kept;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-15, std::nullopt},
        {NA_N, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {2, 5},
        {15, 15},
        {200, 90},
    };
    for (const auto& c : cases) {
        const auto config = watchConfiguration(c.given);
        EXPECT_EQ(config.knownTTL, c.kept) << (c.given ? *c.given : -1);
    }
}

// ---------------------------------------------------------------------------------------------
// First response and confidence

TEST(RecCachePhaseTrackerTest, FirstResponseWithoutKnownPeriodIsAHint) {
    RecCachePhaseTracker tracker(watchConfiguration());
    const auto d = tracker.observe(Look().at(T0 + 3).dated(T0).aged(3));
    EXPECT_EQ(d.disposition, RecCacheDisposition::first);
    EXPECT_EQ(d.generation.ordinal, 1u);
    EXPECT_EQ(d.generation.originDateAt, std::optional<double>(T0));
    EXPECT_EQ(d.generation.cloudFrontPOP, std::optional<std::string>("SFO53-P1"));
    EXPECT_FALSE(d.estimatedGenerationAdvance.has_value());
    EXPECT_FALSE(d.resetReason.has_value());
    EXPECT_FALSE(d.payloadIsDuplicate);
    EXPECT_TRUE(d.shouldProcessPayload);
    EXPECT_EQ(d.confidence, RecCacheConfidence::hint);
    EXPECT_EQ(d.ttlSeconds, 15);
    // Born by T0 + 0.1 at the latest (Age 3 on receipt), refreshed one TTL later; guard and
    // one-way cancel.
    ASSERT_TRUE(d.predictedEdgeAt.has_value());
    EXPECT_NEAR(*d.predictedEdgeAt, T0 + 15.1, EPS);
    ASSERT_TRUE(d.predictedNextUsefulAt.has_value());
    EXPECT_NEAR(*d.predictedNextUsefulAt, T0 + 15.1, EPS);
    EXPECT_FALSE(d.mayEnforcePrediction);
    EXPECT_NEAR(d.safeNotBefore, T0 + 3.1, EPS);  // not reliable: the receipt time
}

TEST(RecCachePhaseTrackerTest, FirstResponseWithKnownPeriodIsReliableAtOnce) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto d = tracker.observe(Look().at(T0 + 3).dated(T0).aged(3));
    EXPECT_EQ(d.confidence, RecCacheConfidence::reliable);
    EXPECT_TRUE(d.mayEnforcePrediction);
    EXPECT_EQ(d.ttlSeconds, 15);
    ASSERT_TRUE(d.predictedNextUsefulAt.has_value());
    EXPECT_NEAR(d.safeNotBefore, *d.predictedNextUsefulAt, EPS);
    EXPECT_NEAR(d.safeNotBefore, T0 + 15.1, EPS);
    const auto snapshot = tracker.snapshot(JULY);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->hasDirectAnchor);
}

TEST(RecCachePhaseTrackerTest, FirstResponseOlderThanTheKnownPeriodRefutesIt) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto d = tracker.observe(Look().at(T0 + 19).dated(T0).aged(19));
    EXPECT_EQ(d.confidence, RecCacheConfidence::hint);
    EXPECT_FALSE(d.mayEnforcePrediction);
    EXPECT_FALSE(tracker.snapshot(JULY)->hasDirectAnchor);
}

TEST(RecCachePhaseTrackerTest, ACopyServedALittlePastThePeriodIsALateBirthNotALongerPeriod) {
    // The edge serves the expired copy until the next is ready, up to 2.5 s late.
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto late = tracker.observe(Look().at(T0 + 17).dated(T0).aged(17));
    EXPECT_EQ(late.confidence, RecCacheConfidence::reliable);
    EXPECT_TRUE(tracker.snapshot(JULY)->hasDirectAnchor);
}

TEST(RecCachePhaseTrackerTest, ResponsesMissingAUsableFactAreUnusable) {
    struct Case {
        const char* name;
        Look look;
        RecCacheConfidence expected;
    };
    const Look base = Look().at(T0 + 3).dated(T0).aged(3);
    const Case cases[] = {
        {"usable", base, RecCacheConfidence::reliable},
        {"miss without Age counts as age 0", Look(base).aged(std::nullopt).verdict(RecXCache::miss),
         RecCacheConfidence::reliable},
        {"no Date", Look(base).dated(std::nullopt), RecCacheConfidence::none},
        {"hit without Age, Date 121 s old", Look(base).aged(std::nullopt).dated(T0 + 3 - 121),
         RecCacheConfidence::none},
        {"no edge location", Look(base).edge(std::nullopt), RecCacheConfidence::none},
        {"blank edge location", Look(base).edge(std::string(" \t")), RecCacheConfidence::none},
        {"X-Cache error", Look(base).verdict(RecXCache::error), RecCacheConfidence::none},
        {"X-Cache unknown", Look(base).verdict(RecXCache::unknown), RecCacheConfidence::none},
        {"round trip above 5 s", Look(base).roundTrip(5.5), RecCacheConfidence::none},
    };
    for (const auto& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        const auto d = tracker.observe(c.look);
        EXPECT_EQ(d.confidence, c.expected) << c.name;
        EXPECT_EQ(d.mayEnforcePrediction, c.expected == RecCacheConfidence::reliable) << c.name;
    }
}

TEST(RecCachePhaseTrackerTest, HitWithoutAgeAndAnOldDateHasNoPrediction) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto d = tracker.observe(Look().at(T0 + 121).dated(T0 + 0.1).aged(std::nullopt));
    EXPECT_EQ(d.confidence, RecCacheConfidence::none);
    EXPECT_FALSE(d.predictedNextUsefulAt.has_value());
    EXPECT_FALSE(d.predictedEdgeAt.has_value());
    EXPECT_FALSE(d.appliedGuardSeconds.has_value());
    EXPECT_EQ(d.appliedOneWaySeconds, 0);
    EXPECT_EQ(d.rungIndex, 0);
    EXPECT_NEAR(d.safeNotBefore, T0 + 121.1, EPS);
}

TEST(RecCachePhaseTrackerTest, TimesThatAreNotNumbersPredictNothing) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    RecCacheObservation both = Look().dated(T0).aged(3);
    both.sentAt = NA_N;
    both.receivedAt = NA_N;
    const auto d1 = tracker.observe(both);
    EXPECT_EQ(d1.safeNotBefore, 0);
    EXPECT_FALSE(d1.predictedNextUsefulAt.has_value());
    EXPECT_FALSE(d1.mayEnforcePrediction);

    RecCacheObservation received = Look().at(T0 + 3).dated(T0).aged(3);
    received.receivedAt = NA_N;
    const auto d2 = tracker.observe(received);
    EXPECT_EQ(d2.safeNotBefore, T0 + 3);  // falls back to the send time
    EXPECT_FALSE(d2.predictedNextUsefulAt.has_value());
}

// ---------------------------------------------------------------------------------------------
// Classification within a generation

TEST(RecCachePhaseTrackerTest, ClassifiesASecondResponseOfTheSameDate) {
    struct Case {
        const char* name;
        double firstAge;
        double dateShift;  // second Date minus the first
        std::optional<double> secondAge;
        std::optional<std::string> secondHash;
        RecCacheDisposition disposition;
        std::optional<RecCacheResetReason> reason;
        std::uint64_t ordinal;
        std::optional<int> advance;
    };
    const std::optional<std::string> same = std::string("aaaa");
    const std::optional<std::string> other = std::string("bbbb");
    const Case cases[] = {
        {"same copy", 10, 0, 12, same, RecCacheDisposition::duplicate, std::nullopt, 1,
         std::nullopt},
        {"Dates 0.4 s apart count as one", 10, 0.4, 12, same, RecCacheDisposition::duplicate,
         std::nullopt, 1, std::nullopt},
        {"body changed", 10, 0, 12, other, RecCacheDisposition::payloadChangedWithinGeneration,
         RecCacheResetReason::payloadChangedWithinGeneration, 2, 1},
        {"no digest", 10, 0, 12, std::nullopt, RecCacheDisposition::unclassified, std::nullopt, 1,
         std::nullopt},
        {"Date 0.6 s older", 10, -0.6, 12, same, RecCacheDisposition::generationReset,
         RecCacheResetReason::generationMovedBackward, 2, 1},
        {"age 14 then 12.5", 14, 0, 12.5, same, RecCacheDisposition::generationReset,
         RecCacheResetReason::ageRegressed, 2, 1},
        {"age 14 then 13.2 is no regression", 14, 0, 13.2, same, RecCacheDisposition::duplicate,
         std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration());
        tracker.observe(Look().at(T0 + c.firstAge).dated(T0).aged(c.firstAge));
        const auto d = tracker.observe(
            Look().at(T0 + 14.5).dated(T0 + c.dateShift).aged(c.secondAge).payload(c.secondHash));
        EXPECT_EQ(d.disposition, c.disposition) << c.name;
        EXPECT_EQ(d.resetReason, c.reason) << c.name;
        EXPECT_EQ(d.generation.ordinal, c.ordinal) << c.name;
        EXPECT_EQ(d.estimatedGenerationAdvance, c.advance) << c.name;
        // The payload flags follow the digests alone, whatever the disposition.
        const bool samePayload = c.secondHash == same;
        EXPECT_EQ(d.payloadIsDuplicate, samePayload) << c.name;
        EXPECT_EQ(d.shouldProcessPayload, !samePayload) << c.name;
    }
}

TEST(RecCachePhaseTrackerTest, DuplicatesCountAStreakThatAnyOtherResponseEnds) {
    // With a known period the streak shows as the rung index of an old copy.
    RecCachePhaseTracker tracker(watchConfiguration(15));
    tracker.observe(Look().at(T0 + 14).dated(T0).aged(14));
    EXPECT_EQ(tracker.observe(Look().at(T0 + 14.2).dated(T0).aged(14)).rungIndex, 1);
    EXPECT_EQ(tracker.observe(Look().at(T0 + 14.4).dated(T0).aged(14)).rungIndex, 2);
    EXPECT_EQ(tracker.observe(Look().at(T0 + 15.5).dated(T0).aged(15)).rungIndex, 3);
    // A new generation ends the streak; its own duplicate starts at 1 again.
    tracker.observe(Look().at(T0 + 16).dated(T0 + 15).aged(1).payload("bbbb"));
    EXPECT_EQ(tracker.observe(Look().at(T0 + 29).dated(T0 + 15).aged(14).payload("bbbb")).rungIndex,
              1);
}

TEST(RecCachePhaseTrackerTest, PayloadChangeInsideAGenerationForgetsTheLearnedPeriod) {
    RecCachePhaseTracker tracker(watchConfiguration());
    tracker.observe(Look().at(T0 + 17).dated(T0).aged(17));
    const auto shifted =
        tracker.observe(Look().at(T0 + 20.5).dated(T0 + 20).aged(0.5).payload("b"));
    ASSERT_EQ(shifted.resetReason, RecCacheResetReason::ttlShifted);
    EXPECT_EQ(shifted.ttlSeconds, 20);
    const auto changed = tracker.observe(Look().at(T0 + 22).dated(T0 + 20).aged(2).payload("c"));
    EXPECT_EQ(changed.disposition, RecCacheDisposition::payloadChangedWithinGeneration);
    EXPECT_EQ(changed.ttlSeconds, 15);
    EXPECT_EQ(tracker.snapshot(JULY)->transitionSupport, 0);
    EXPECT_FALSE(tracker.snapshot(JULY)->hasDirectAnchor);
}

// ---------------------------------------------------------------------------------------------
// Newer generations and period learning

TEST(RecCachePhaseTrackerTest, LearnsFromANewerGeneration) {
    struct Case {
        const char* name;
        double diff;  // Date advance
        double gap;   // time between the two receipts
        double age;   // age of the new copy
        double rtt;
        bool samePayload;
        bool withPop;
        RecCacheDisposition disposition;
        std::optional<RecCacheResetReason> reason;
        int advance;
        double ttl;
        double support;
        bool anchor;
    };
    const Case cases[] = {
        {"direct, one period", 15, 3, 1, 0.1, false, true, RecCacheDisposition::generationAdvanced,
         std::nullopt, 1, 15, 1, true},
        {"direct, same inventory", 15, 3, 1, 0.1, true, true,
         RecCacheDisposition::generationAdvancedSamePayload, std::nullopt, 1, 15, 1, true},
        {"direct without edge location: half strength", 15, 3, 1, 0.1, false, false,
         RecCacheDisposition::generationAdvanced, std::nullopt, 1, 15, 0.5, true},
        {"direct, period shifted", 20, 3, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, RecCacheResetReason::ttlShifted, 1, 20, 0.5,
         true},
        {"direct, shorter than the minimum", 4, 3, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, RecCacheResetReason::inconsistentGenerationGap, 1,
         15, 0, false},
        {"direct, longer than the maximum", 95, 3, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, RecCacheResetReason::inconsistentGenerationGap, 6,
         15, 0, false},
        {"stale copy is not direct", 15, 3, 2.5, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 1, 15, 1, false},
        {"indirect 44 s: three periods of 14.67", 44, 30, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 3, 44.0 / 3, 0.5, false},
        {"indirect 31 s: two periods, never raised", 31, 30, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 2, 15, 0.5, false},
        {"indirect 20 s: 20 and 10 tie, the smaller wins", 20, 20, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 1, 10, 0.5, false},
        {"indirect 400 s: advance clamped to 12", 400, 390, 1, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 12, 15, 0.5, false},
        {"indirect 3 s: no period fits", 3, 6, 4, 0.1, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 1, 15, 0, false},
        {"slow round trip teaches nothing", 15, 3, 1, 6, false, true,
         RecCacheDisposition::generationAdvanced, std::nullopt, 1, 15, 0, false},
    };
    for (const auto& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration());
        // The previous look saw the copy dated T0, `gap` seconds before this one.
        const double firstAge = c.diff + c.age - c.gap;
        ASSERT_GE(firstAge, 0) << c.name;
        Look first = Look().at(T0 + firstAge).dated(T0).aged(firstAge);
        Look second = Look()
                          .at(T0 + c.diff + c.age)
                          .dated(T0 + c.diff)
                          .aged(c.age)
                          .roundTrip(c.rtt)
                          .payload(c.samePayload ? "aaaa" : "bbbb");
        first.roundTrip(c.rtt);
        if (!c.withPop) {
            first.edge(std::nullopt);
            second.edge(std::nullopt);
        }
        tracker.observe(first);
        const auto d = tracker.observe(second);
        EXPECT_EQ(d.disposition, c.disposition) << c.name;
        EXPECT_EQ(d.resetReason, c.reason) << c.name;
        EXPECT_EQ(d.estimatedGenerationAdvance, std::optional<int>(c.advance)) << c.name;
        EXPECT_EQ(d.generation.ordinal, 2u) << c.name;
        EXPECT_NEAR(d.ttlSeconds, c.ttl, EPS) << c.name;
        const auto snapshot = tracker.snapshot(JULY);
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_NEAR(snapshot->transitionSupport, c.support, EPS) << c.name;
        EXPECT_EQ(snapshot->hasDirectAnchor, c.anchor) << c.name;
        EXPECT_EQ(snapshot->ttlSeconds, d.ttlSeconds) << c.name;
    }
}

// The digest of the copy born at `date`: one body per generation.
std::string hashOf(double date) {
    return "g" + std::to_string(static_cast<long long>(date));
}

// Looks every few seconds over a copy refreshed every `period` seconds from `from`: the stale
// copy just before each refresh, then the fresh one just after (a direct transition).
std::vector<RecCacheDecision> directCycles(RecCachePhaseTracker& tracker, int cycles,
                                           double period = 15, double from = T0) {
    std::vector<RecCacheDecision> decisions;
    for (int k = 0; k < cycles; ++k) {
        const double birth = from + k * period;
        const double previous = birth - period;
        decisions.push_back(tracker.observe(
            Look().at(birth - 2).dated(previous).aged(period - 2).payload(hashOf(previous))));
        decisions.push_back(
            tracker.observe(Look().at(birth + 1).dated(birth).aged(1).payload(hashOf(birth))));
    }
    return decisions;
}

TEST(RecCachePhaseTrackerTest, BecomesReliableAfterTwoAgreeingDirectTransitions) {
    RecCachePhaseTracker tracker(watchConfiguration());
    tracker.observe(Look().at(T0 + 13).dated(T0).aged(13));
    const auto first = tracker.observe(Look().at(T0 + 16).dated(T0 + 15).aged(1).payload("b"));
    EXPECT_EQ(first.confidence, RecCacheConfidence::learning);
    const auto stale = tracker.observe(Look().at(T0 + 28).dated(T0 + 15).aged(13).payload("b"));
    EXPECT_EQ(stale.confidence, RecCacheConfidence::learning);
    EXPECT_EQ(stale.rungIndex, 0);  // not reliable: no rungs
    const auto second = tracker.observe(Look().at(T0 + 31).dated(T0 + 30).aged(1).payload("c"));
    EXPECT_EQ(second.confidence, RecCacheConfidence::reliable);
    EXPECT_TRUE(second.mayEnforcePrediction);
    EXPECT_EQ(second.ttlSeconds, 15);
    ASSERT_TRUE(second.predictedEdgeAt.has_value());
    EXPECT_NEAR(*second.predictedEdgeAt, T0 + 45.1, EPS);
    EXPECT_EQ(second.appliedGuardSeconds, std::optional<double>(0.05));
    EXPECT_NEAR(second.appliedOneWaySeconds, 0.05, EPS);
    EXPECT_NEAR(*second.predictedNextUsefulAt, T0 + 45.1, EPS);
    EXPECT_NEAR(second.safeNotBefore, T0 + 45.1, EPS);
    EXPECT_EQ(tracker.snapshot(JULY)->transitionSupport, 2);
}

TEST(RecCachePhaseTrackerTest, IndirectEvidenceAgainstTheAnchorWithdrawsReliability) {
    RecCachePhaseTracker tracker(watchConfiguration());
    directCycles(tracker, 3);
    ASSERT_EQ(tracker.snapshot(JULY)->confidence, RecCacheConfidence::reliable);
    // 20 s later, seen 20 s after the last look: 20 and 10 fit equally, 10 is taken, and it
    // disagrees with the anchor of 15.
    const auto d = tracker.observe(Look().at(T0 + 51).dated(T0 + 50).aged(1).payload("late"));
    EXPECT_EQ(d.confidence, RecCacheConfidence::learning);
    EXPECT_FALSE(d.mayEnforcePrediction);
    EXPECT_EQ(d.ttlSeconds, 15);  // the weighted median still says 15
    EXPECT_FALSE(tracker.snapshot(JULY)->hasDirectAnchor);
    // A direct transition of one period restores the anchor.
    tracker.observe(Look().at(T0 + 63).dated(T0 + 50).aged(13).payload("late"));
    const auto back = tracker.observe(Look().at(T0 + 66).dated(T0 + 65).aged(1).payload("x"));
    EXPECT_EQ(back.confidence, RecCacheConfidence::reliable);
}

TEST(RecCachePhaseTrackerTest, KeepsOnlyTheNewestSamples) {
    auto config = watchConfiguration();
    config.maximumSamples = 2;
    RecCachePhaseTracker tracker(config);
    directCycles(tracker, 4);
    EXPECT_EQ(tracker.snapshot(JULY)->transitionSupport, 2);
}

TEST(RecCachePhaseTrackerTest, PeriodDriftIsFollowedByTheWeightedMedian) {
    // Repeated direct transitions of 16 s, each within tolerance of the last, move the period.
    RecCachePhaseTracker tracker(watchConfiguration());
    directCycles(tracker, 3, 15);
    directCycles(tracker, 6, 16, T0 + 46);
    EXPECT_EQ(tracker.snapshot(JULY)->ttlSeconds, 16);
}

// ---------------------------------------------------------------------------------------------
// The known period

TEST(RecCachePhaseTrackerTest, KnownPeriodRefutedByAShortDirectGapUntilAMatchingOne) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    EXPECT_EQ(tracker.observe(Look().at(T0 + 12).dated(T0).aged(12)).confidence,
              RecCacheConfidence::reliable);
    const auto refuted =
        tracker.observe(Look().at(T0 + 14.5).dated(T0 + 13.5).aged(1).payload("b"));
    EXPECT_NE(refuted.confidence, RecCacheConfidence::reliable);
    EXPECT_FALSE(tracker.snapshot(JULY)->hasDirectAnchor);

    // An indirect look agreeing with 15 does not lift the refutation.
    const auto indirect =
        tracker.observe(Look().at(T0 + 30).dated(T0 + 28.5).aged(1.5).payload("c"));
    EXPECT_NE(indirect.confidence, RecCacheConfidence::reliable);

    // A direct look that sees 15 +- 1.25 does.
    tracker.observe(Look().at(T0 + 42).dated(T0 + 28.5).aged(13.5).payload("c"));
    const auto restored =
        tracker.observe(Look().at(T0 + 44).dated(T0 + 43.5).aged(0.5).payload("d"));
    EXPECT_EQ(restored.confidence, RecCacheConfidence::reliable);
    EXPECT_EQ(restored.ttlSeconds, 15);
    EXPECT_TRUE(tracker.snapshot(JULY)->hasDirectAnchor);
}

TEST(RecCachePhaseTrackerTest, KnownPeriodRefutedByACopyOlderThanIt) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    tracker.observe(Look().at(T0 + 12).dated(T0).aged(12));
    const auto old = tracker.observe(Look().at(T0 + 19).dated(T0).aged(19));
    EXPECT_EQ(old.disposition, RecCacheDisposition::duplicate);
    EXPECT_NE(old.confidence, RecCacheConfidence::reliable);
    EXPECT_FALSE(old.mayEnforcePrediction);
}

TEST(RecCachePhaseTrackerTest, KnownPeriodForgivesASlightlyLateRefresh) {
    struct Case {
        const char* name;
        double diff;             // Date advance seen by a direct look
        bool previousPredicted;  // the previous decision had a predicted moment
        bool samePayload;
        bool forgiven;
    };
    // A refresh up to the tolerance and a late birth (3.75 s) over the period is forgiven,
    // whatever the inventory did meanwhile; beyond that the period has shifted.
    const Case cases[] = {
        {"1.5 s over, nothing predicted", 16.5, false, true, true},
        {"2 s over, nothing predicted", 17, false, true, true},
        {"1.5 s over with changed inventory", 16.5, false, false, true},
        {"2 s over after a look 1.99 s late", 17, true, true, true},
        {"3.7 s over", 18.7, true, true, true},
        {"3.8 s over: beyond a late birth", 18.8, true, true, false},
    };
    for (const auto& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        // Without a round trip (the clock stepped back) the previous decision predicts nothing.
        const auto previous = tracker.observe(
            Look().at(T0 + 14).dated(T0).aged(14).roundTrip(c.previousPredicted ? 0.1 : -0.1));
        ASSERT_EQ(previous.predictedNextUsefulAt.has_value(), c.previousPredicted) << c.name;
        const auto d = tracker.observe(Look()
                                           .at(T0 + c.diff)
                                           .dated(T0 + c.diff)
                                           .aged(0)
                                           .payload(c.samePayload ? "aaaa" : "bbbb"));
        ASSERT_EQ(d.disposition, c.samePayload ? RecCacheDisposition::generationAdvancedSamePayload
                                               : RecCacheDisposition::generationAdvanced)
            << c.name;
        if (c.forgiven) {
            EXPECT_FALSE(d.resetReason.has_value()) << c.name;
            EXPECT_EQ(d.ttlSeconds, 15) << c.name;
            EXPECT_EQ(d.confidence, RecCacheConfidence::reliable) << c.name;
        } else {
            EXPECT_EQ(d.resetReason, RecCacheResetReason::ttlShifted) << c.name;
            EXPECT_NEAR(d.ttlSeconds, c.diff, EPS) << c.name;
            EXPECT_NE(d.confidence, RecCacheConfidence::reliable) << c.name;
        }
    }
}

TEST(RecCachePhaseTrackerTest, KnownPeriodIgnoresIndirectGapsShorterThanIt) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    tracker.observe(Look().at(T0 + 1).dated(T0).aged(1));
    // Ten seconds later a copy 10 s newer, seen 9 s old: not direct, shorter than 15 - 1.25.
    const auto d = tracker.observe(Look().at(T0 + 19).dated(T0 + 10).aged(9).payload("b"));
    EXPECT_EQ(tracker.snapshot(JULY)->transitionSupport, 0);
    EXPECT_NE(d.confidence, RecCacheConfidence::reliable);
}

// ---------------------------------------------------------------------------------------------
// Birth of a copy

TEST(RecCachePhaseTrackerTest, OneResponseBoundsItsCopysBirthByWholeSecondHeaders) {
    struct Case {
        const char* name;
        Look look;
        double low;   // seconds after T0
        double high;  // seconds after T0
        double aim;   // the birth the next look is aimed at (the latest allowed), after T0
    };
    const Case cases[] = {
        // Age 3 means 3 to 4 s old when served between the send and the receipt.
        {"age caps the date's second", Look().at(T0 + 3).dated(T0).aged(3), 0, 0.1, 0.1},
        {"age later in the second", Look().at(T0 + 3.7).dated(T0).aged(3), 0, 0.8, 0.8},
        {"age lifts the low end", Look().at(T0 + 4.5).dated(T0).aged(3), 0.5, 1, 1},
        {"head arrival bounds the serving",
         Look().at(T0 + 3).roundTrip(0.4).firstByte(0.1).dated(T0).aged(3), 0, 0.1, 0.1},
        // A miss was fetched for this request: born between the send and the receipt.
        {"miss", Look().at(T0 + 0.2).dated(T0).verdict(RecXCache::miss), 0.2, 0.3, 0.3},
        // Without a stated Age only the Date's second is known.
        {"date alone", Look().at(T0 + 3).dated(T0), 0, 1, 1},
        // A Date from a clock set 3 s behind cannot meet the Age: the local bound stands.
        {"date disagrees", Look().at(T0 + 3).dated(T0 - 3).aged(3), -1, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        const auto d = tracker.observe(c.look);
        ASSERT_TRUE(d.birth.has_value()) << c.name;
        EXPECT_NEAR(d.birth->low, T0 + c.low, EPS) << c.name;
        EXPECT_NEAR(d.birth->high, T0 + c.high, EPS) << c.name;
        EXPECT_EQ(tracker.snapshot(JULY)->birth, d.birth) << c.name;
        EXPECT_NEAR(*d.predictedEdgeAt, T0 + c.aim + 15, EPS) << c.name;
    }
}

TEST(RecCachePhaseTrackerTest, ANarrowWindowOnTheDateSecondCarriesToTheNextCopyUntilRefuted) {
    // The last look finds the next copy at Age 0, 0.5 s after its Date second: alone it bounds
    // the birth by that second and its own arrival. Where the copies may be born on their Date
    // second, whole periods apart, the previous copy's narrow window bounds it as well.
    const Look next = Look().at(T0 + 15.4).dated(T0 + 15).aged(0).payload("bbbb");
    struct Case {
        const char* name;
        std::vector<Look> before;
        double high;  // of the last copy's birth, seconds after T0
    };
    const Case cases[] = {
        {"whole seconds", {Look().at(T0 + 3).dated(T0).aged(3)}, 15.1},
        {"a miss was seen",
         {Look().at(T0 - 15 + 0.2).dated(T0 - 15).verdict(RecXCache::miss).payload("cccc"),
          Look().at(T0 + 3).dated(T0).aged(3)},
         15.5},
        {"dates off whole periods",
         {Look().at(T0 - 13).dated(T0 - 16).aged(3).payload("cccc"),
          Look().at(T0 + 3).dated(T0).aged(3)},
         15.5},
        {"previous window wide", {Look().at(T0 + 3.7).dated(T0).aged(3)}, 15.5},
    };
    for (const Case& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        for (const Look& look : c.before)
            tracker.observe(look);
        const auto d = tracker.observe(next);
        ASSERT_TRUE(d.birth.has_value()) << c.name;
        EXPECT_NEAR(d.birth->low, T0 + 15, EPS) << c.name;
        EXPECT_NEAR(d.birth->high, T0 + c.high, EPS) << c.name;
    }
}

// Copies whose narrow birth windows open on their Date second, copy after copy, mean an edge
// that publishes on the whole second, and the look then aims at that second. The evidence is
// counted in copies, not looks: where copies live 30 s, longer than the maximum silence, each
// is seen twice (just after its birth and by the look the silence forces), and three copies born
// early in their second on a busy edge are not yet that edge.
TEST(RecCachePhaseTrackerTest, AimsAtTheDateSecondAfterFiveCopiesBornOnItHoweverOftenSeen) {
    struct Case {
        const char* name;
        int copies;
        bool seenTwice;
        bool onTheSecond;
    };
    const Case cases[] = {
        {"three copies, each seen twice", 3, true, false},
        {"four copies, each seen twice", 4, true, false},
        {"five copies, each seen once", 5, false, true},
        {"five copies, each seen twice", 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecCachePhaseTracker tracker(watchConfiguration(30));
        RecCacheDecision decision;
        for (int k = 0; k < c.copies; ++k) {
            const double date = T0 + 30.0 * k;
            const std::string copy = "copy " + std::to_string(k);
            // At Age 0 a tenth of a second after the Date: born within [date, date + 0.2].
            decision = tracker.observe(Look().at(date + 0.1).dated(date).aged(0).payload(copy));
            if (c.seenTwice)
                decision = tracker.observe(Look().at(date + 20).dated(date).aged(20).payload(copy));
        }
        ASSERT_EQ(decision.confidence, RecCacheConfidence::reliable);
        ASSERT_TRUE(decision.birth.has_value());
        const double date = T0 + 30.0 * (c.copies - 1);
        ASSERT_NEAR(decision.birth->low, date, EPS);
        ASSERT_TRUE(decision.predictedEdgeAt.has_value());
        // Narrower than a rung: aimed at the window's end, or at the Date second itself.
        EXPECT_NEAR(*decision.predictedEdgeAt,
                    (c.onTheSecond ? decision.birth->low : decision.birth->high) + 30, EPS);
    }
}

TEST(RecCachePhaseTrackerTest, AWideWindowOnTheDateSecondAsksForALookAWholeSecondLater) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto wide = tracker.observe(Look().at(T0 + 3.7).dated(T0).aged(3));  // [0, 0.8]
    ASSERT_EQ(wide.confidence, RecCacheConfidence::reliable);
    ASSERT_TRUE(wide.birthCheckAt.has_value());
    // Reaches the edge the guard after Age 4 begins (one way: half the 0.1 s round trip).
    EXPECT_NEAR(*wide.birthCheckAt, T0 + 4, EPS);
    // Born on the second: found at Age 4, the window narrows to the check's round trip and
    // no other check is asked for.
    const auto born = tracker.observe(Look().at(T0 + 4).dated(T0).aged(4));
    EXPECT_NEAR(born.birth->low, T0, EPS);
    EXPECT_NEAR(born.birth->high, T0 + 0.1, EPS);
    EXPECT_FALSE(born.birthCheckAt.has_value());

    // Born later in the second: found at Age 3, the birth lies past the Date's second, and
    // this edge is asked no more.
    RecCachePhaseTracker later(watchConfiguration(15));
    later.observe(Look().at(T0 + 3.7).dated(T0).aged(3));
    const auto past = later.observe(Look().at(T0 + 4.05).dated(T0).aged(3));
    EXPECT_NEAR(past.birth->low, T0 + 0.05, EPS);  // sent after the Date's fourth second
    EXPECT_NEAR(past.birth->high, T0 + 0.8, EPS);
    EXPECT_FALSE(past.birthCheckAt.has_value());
    const auto nextWide = later.observe(Look().at(T0 + 18.7).dated(T0 + 15).aged(3).payload("b"));
    EXPECT_FALSE(nextWide.birthCheckAt.has_value());

    // A miss says births follow requests: no check.
    RecCachePhaseTracker busy(watchConfiguration(15));
    busy.observe(Look().at(T0 - 15 + 0.2).dated(T0 - 15).verdict(RecXCache::miss).payload("c"));
    EXPECT_FALSE(busy.observe(Look().at(T0 + 3.7).dated(T0).aged(3)).birthCheckAt.has_value());
}

TEST(RecCachePhaseTrackerTest, ResponsesAtVariedOffsetsNarrowTheBirthTogether) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    tracker.observe(Look().at(T0 + 3.7).dated(T0).aged(3));                    // [0, 0.8]
    const auto same = tracker.observe(Look().at(T0 + 5.2).dated(T0).aged(4));  // (0.2, 1.3]
    EXPECT_EQ(same.disposition, RecCacheDisposition::duplicate);
    EXPECT_NEAR(same.birth->low, T0 + 0.2, EPS);
    EXPECT_NEAR(same.birth->high, T0 + 0.8, EPS);
    EXPECT_NEAR(*same.predictedNextUsefulAt, T0 + 15.8, EPS);  // at the latest birth

    // A newer copy was born no earlier than a period after the old one could have been.
    const auto newer = tracker.observe(Look().at(T0 + 15.9).dated(T0 + 15).aged(0).payload("bbbb"));
    EXPECT_EQ(newer.disposition, RecCacheDisposition::generationAdvanced);
    EXPECT_NEAR(newer.birth->low, T0 + 15.2, EPS);
    EXPECT_NEAR(newer.birth->high, T0 + 16, EPS);

    // Bounds that cannot all hold (a copy that lived less than the period) leave the newest
    // response's own.
    const auto odd = tracker.observe(Look().at(T0 + 30.05).dated(T0 + 30).aged(0).payload("cccc"));
    ASSERT_TRUE(odd.birth.has_value());
    EXPECT_NEAR(odd.birth->low, T0 + 30, EPS);
    EXPECT_NEAR(odd.birth->high, T0 + 30.15, EPS);
}

// An edge that publishes on a strict schedule, each copy born exactly at its whole-second Date,
// looked at only when the tracker says (its aimed looks, and the look it asks for at the copy
// already had to tell a birth on the Date's second): however late in its second the first look
// fell, the aimed looks close in on the births within a few periods, and none of them comes early.
TEST(RecCachePhaseTrackerTest, LooksCloseInOnAStrictlyScheduledEdge) {
    for (const double firstOffset : {0.05, 0.45, 0.93}) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        const double rtt = 0.02;
        double sent = T0 + firstOffset;
        bool check = false;  // the look now sent is the one asked for at the copy already had
        std::vector<double> lags;
        int early = 0;
        for (int look = 0; look < 12; ++look) {
            const double arrival = sent + rtt / 2;
            const double birth = T0 + 15 * std::floor((arrival - T0) / 15);
            const auto d = tracker.observe(Look()
                                               .at(sent)
                                               .roundTrip(rtt)
                                               .dated(birth)
                                               .aged(std::floor(arrival) - birth)
                                               .payload(hashOf(birth)));
            if (look > 0 && !check) {
                const double sought = T0 + 15 * std::round((sent - T0) / 15);
                if (arrival < sought) {
                    ++early;
                } else {
                    lags.push_back(arrival - sought);
                }
            }
            ASSERT_EQ(d.confidence, RecCacheConfidence::reliable) << firstOffset;
            check = d.birthCheckAt && *d.birthCheckAt < *d.predictedNextUsefulAt;
            sent = check ? *d.birthCheckAt : *d.predictedNextUsefulAt;
        }
        EXPECT_EQ(early, 0) << firstOffset;
        // The first aimed look already halves the first look's lateness.
        EXPECT_LE(lags.front(), firstOffset / 2 + 0.1) << firstOffset;
        for (std::size_t i = 4; i < lags.size(); ++i) {
            EXPECT_LE(lags[i], 0.25) << firstOffset << " look " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Prediction

TEST(RecCachePhaseTrackerTest, ALateBirthMovesTheAimLaterAndProbesWithoutUnlocking) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto locked = directCycles(tracker, 2).back();
    ASSERT_EQ(locked.confidence, RecCacheConfidence::reliable);
    ASSERT_NEAR(*locked.predictedNextUsefulAt, T0 + 30.1, EPS);

    // The refresh is late: the aimed look still sees the expired copy. The clock stays locked
    // and the aim learns the lateness: the next look waits half a second more.
    const auto late =
        tracker.observe(Look().at(T0 + 30.1).dated(T0 + 15).aged(15).payload(hashOf(T0 + 15)));
    EXPECT_EQ(late.disposition, RecCacheDisposition::duplicate);
    EXPECT_EQ(late.confidence, RecCacheConfidence::reliable);
    EXPECT_GE(*late.predictedNextUsefulAt, T0 + 30.5 - EPS);

    // Still not there: probed again shortly after, as long as a late birth explains it.
    const auto probe = tracker.observe(
        Look().at(*late.predictedNextUsefulAt).dated(T0 + 15).aged(15).payload(hashOf(T0 + 15)));
    EXPECT_EQ(probe.rungIndex, 2);
    EXPECT_EQ(probe.confidence, RecCacheConfidence::reliable);
    EXPECT_NEAR(*probe.predictedNextUsefulAt, *late.predictedNextUsefulAt + 0.1 + 1.05, EPS);
    const auto again = tracker.observe(
        Look().at(*probe.predictedNextUsefulAt).dated(T0 + 15).aged(16).payload(hashOf(T0 + 15)));
    EXPECT_EQ(again.rungIndex, 3);
    EXPECT_EQ(again.confidence, RecCacheConfidence::reliable);
    EXPECT_NEAR(*again.predictedNextUsefulAt, *probe.predictedNextUsefulAt + 0.1 + 1.05, EPS);

    // The late copy arrives: still locked, on the same period.
    const auto fresh =
        tracker.observe(Look().at(T0 + 32.9).dated(T0 + 32).aged(0).payload(hashOf(T0 + 32)));
    EXPECT_EQ(fresh.confidence, RecCacheConfidence::reliable);
    EXPECT_EQ(fresh.ttlSeconds, 15);

    // A copy served far past any late birth unlocks it.
    const auto outlived =
        tracker.observe(Look().at(T0 + 51).dated(T0 + 32).aged(19).payload(hashOf(T0 + 32)));
    EXPECT_NE(outlived.confidence, RecCacheConfidence::reliable);
}

// Two edge hosts out of step, answering in turns: each keeps its own chain of copies a period
// apart. A switch to the other host is recognised, whichever way its copies lie from the chain's
// last, and keeps the period and the lock; the look after it aims at the chain now answering.
TEST(RecCachePhaseTrackerTest, TwoHostsOutOfStepKeepTwoChainsOnOnePeriod) {
    struct Step {
        double sent;  // after T0
        double date;  // after T0
        double age;
        bool otherHost;    // taken for a switch to the other host's chain
        double nextBirth;  // after T0: the next copy of the chain answering
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // The second host's copies are born 6 s after the first's. The first switch finds a copy
        // 6 s newer than the chain's last but 9 s old: on one host the older copy would have
        // expired before this one was born, so it is the second chain, not a 6 s period.
        {"second host 6 s behind",
         {{0.2, 0, 0, false, 15},
          {15.2, 15, 0, false, 30},
          {30.2, 21, 9, true, 36},
          {36.2, 36, 0, false, 51},
          // Back on the first host: 9 s newer, only 6 s old, but on the first chain's periods.
          {51.2, 45, 6, true, 60},
          {60.2, 60, 0, false, 75}}},
        // The second host's copies are born 2 s before the first's: the first switch finds an
        // older copy. Back on the first host, a copy 2 s newer than the chain's last does not
        // continue that chain at no period at all: it is the other chain, a period on.
        {"second host 2 s ahead",
         {{0.2, 0, 0, false, 15},
          {15.2, 15, 0, false, 30},
          {16.0, 13, 3, true, 28},
          {28.2, 28, 0, false, 43},
          {31.0, 30, 1, true, 45},
          {45.2, 45, 0, false, 60}}},
    };
    for (const Case& c : cases) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(c.name) + ", look at +" + std::to_string(step.sent));
            const auto d = tracker.observe(Look()
                                               .at(T0 + step.sent)
                                               .dated(T0 + step.date)
                                               .aged(step.age)
                                               .payload(hashOf(T0 + step.date)));
            EXPECT_EQ(d.fromOtherHost, step.otherHost);
            EXPECT_EQ(d.ttlSeconds, 15);
            EXPECT_EQ(d.confidence, RecCacheConfidence::reliable);
            ASSERT_TRUE(d.predictedNextUsefulAt.has_value());
            EXPECT_GE(*d.predictedNextUsefulAt, T0 + step.nextBirth);
            EXPECT_LE(*d.predictedNextUsefulAt, T0 + step.nextBirth + 1.2);
        }
    }
}

TEST(RecCachePhaseTrackerTest, ANewerCopyAlreadyPastItsRefreshIsProbedNotSkipped) {
    // Seen 15.5 s after its Date, the copy's predicted refresh has passed but it is still
    // served: the refresh is imminent, so the next look is a short probe rather than a whole
    // period on, which would land every later look just before a refresh.
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto d = tracker.observe(Look().at(T0 + 15.5).dated(T0).aged(15));
    ASSERT_EQ(d.confidence, RecCacheConfidence::reliable);
    EXPECT_EQ(d.rungIndex, 1);
    EXPECT_FALSE(d.appliedGuardSeconds.has_value());
    EXPECT_NEAR(*d.predictedNextUsefulAt, T0 + 15.75, EPS);
    EXPECT_NEAR(d.safeNotBefore, T0 + 15.75, EPS);
    // Age 15 caps the birth at T0 + 0.6; a copy served at its period's end may be a late
    // birth, so its lifetime does not lift the window, whose latest birth is aimed at.
    EXPECT_NEAR(*d.predictedEdgeAt, T0 + 15.6, EPS);

    // The same for a newer generation seen at the end of its life, a period after the last look.
    const auto next = tracker.observe(Look().at(T0 + 30.6).dated(T0 + 15).aged(15).payload("bbbb"));
    EXPECT_EQ(next.disposition, RecCacheDisposition::generationAdvanced);
    EXPECT_EQ(next.rungIndex, 1);
    EXPECT_NEAR(*next.predictedNextUsefulAt, T0 + 30.85, EPS);

    // Without a reliable phase nothing is probed: the prediction moves on by whole periods.
    RecCachePhaseTracker learning(watchConfiguration());
    const auto hint = learning.observe(Look().at(T0 + 15.5).dated(T0).aged(15));
    EXPECT_EQ(hint.rungIndex, 0);
    EXPECT_NEAR(*hint.predictedNextUsefulAt, T0 + 30.6, EPS);
}

TEST(RecCachePhaseTrackerTest, KnownPeriodRefutedByADirectTransitionFarLongerThanIt) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    tracker.observe(Look().at(T0 + 14).dated(T0).aged(14));
    tracker.observe(Look().at(T0 + 16).dated(T0).aged(16));
    // Copies now live 20 s: a direct look sees the Dates 20 s apart.
    const auto longer = tracker.observe(Look().at(T0 + 20.4).dated(T0 + 20).aged(0).payload("b"));
    EXPECT_EQ(longer.resetReason, RecCacheResetReason::ttlShifted);
    EXPECT_NE(longer.confidence, RecCacheConfidence::reliable);
    // The next response must not bring the configured 15 s back.
    const auto after = tracker.observe(Look().at(T0 + 24).dated(T0 + 20).aged(4).payload("b"));
    EXPECT_EQ(after.disposition, RecCacheDisposition::duplicate);
    EXPECT_NE(after.confidence, RecCacheConfidence::reliable);
    EXPECT_FALSE(after.mayEnforcePrediction);
    // A direct look that sees 15 s again restores it.
    tracker.observe(Look().at(T0 + 34).dated(T0 + 20).aged(14).payload("b"));
    const auto back = tracker.observe(Look().at(T0 + 35.5).dated(T0 + 35).aged(0).payload("c"));
    EXPECT_EQ(back.confidence, RecCacheConfidence::reliable);
    EXPECT_EQ(back.ttlSeconds, 15);
}

TEST(RecCachePhaseTrackerTest, YoungDuplicatesUseNoRung) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    tracker.observe(Look().at(T0 + 2).dated(T0).aged(2));
    const auto d = tracker.observe(Look().at(T0 + 5).dated(T0).aged(5));
    EXPECT_EQ(d.disposition, RecCacheDisposition::duplicate);
    EXPECT_EQ(d.rungIndex, 0);
    EXPECT_NEAR(*d.predictedNextUsefulAt, T0 + 15.1, EPS);
}

TEST(RecCachePhaseTrackerTest, PredictionBehindTheReceiptMovesOnByWholePeriods) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const auto d = tracker.observe(Look().at(T0 + 100).dated(T0).aged(100));
    EXPECT_NEAR(*d.predictedEdgeAt, T0 + 15.1, EPS);
    EXPECT_NEAR(*d.predictedNextUsefulAt, T0 + 105.1, EPS);
    EXPECT_GT(*d.predictedNextUsefulAt, T0 + 100.1);
}

TEST(RecCachePhaseTrackerTest, BirthComesFromTheAgeWhenTheDateIsTooOld) {
    RecCachePhaseTracker tracker(watchConfiguration());
    // Date 200 s before receipt: the copy's birth is taken as receipt minus age.
    const auto d = tracker.observe(Look().at(T0 + 200).dated(T0).aged(194));
    EXPECT_NEAR(*d.predictedEdgeAt, T0 + 200.1 - 194 + 15, EPS);
}

TEST(RecCachePhaseTrackerTest, OneWayDelayIsHalfTheRoundTripUntilFiveHitsGiveAMedian) {
    struct Case {
        double rtt;
        double oneWay;
    };
    for (const Case c : {Case{0.2, 0.1}, Case{0.4, 0.15}}) {
        RecCachePhaseTracker tracker(watchConfiguration(15));
        const auto d = tracker.observe(Look().at(T0 + 3).dated(T0).aged(3).roundTrip(c.rtt));
        EXPECT_NEAR(d.appliedOneWaySeconds, c.oneWay, EPS) << c.rtt;
    }

    RecCachePhaseTracker tracker(watchConfiguration(15));
    const double firstBytes[] = {0.40, 0.08, 0.30, 0.10, 0.12};
    RecCacheDecision last;
    int n = 0;
    for (const double fb : firstBytes) {
        const RecCacheUnit unit{"23244" + std::to_string(n), "2025-07"};
        last = tracker.observe(
            Look().of(unit).at(T0 + 3).dated(T0).aged(3).roundTrip(0.5).firstByte(fb));
        ++n;
        EXPECT_EQ(last.oneWaySampleCount, n);
    }
    EXPECT_NEAR(last.appliedOneWaySeconds, 0.06, EPS);

    // With an even count the upper of the two middle samples is taken.
    RecCachePhaseTracker even(watchConfiguration(15));
    for (const double fb : {0.12, 0.02, 0.10, 0.04, 0.08, 0.06}) {
        last = even.observe(Look().at(T0 + 3).dated(T0).aged(3).roundTrip(0.5).firstByte(fb));
    }
    EXPECT_NEAR(last.appliedOneWaySeconds, 0.04, EPS);
}

TEST(RecCachePhaseTrackerTest, OnlyUsableEdgeHitsFeedTheFirstByteSamples) {
    RecCachePhaseTracker tracker(watchConfiguration(15));
    const Look base = Look().at(T0 + 3).dated(T0).aged(3).roundTrip(0.5).firstByte(0.2);
    EXPECT_EQ(tracker.observe(Look(base).verdict(RecXCache::miss)).oneWaySampleCount, 0);
    EXPECT_EQ(tracker.observe(Look(base).verdict(RecXCache::refreshHit)).oneWaySampleCount, 0);
    EXPECT_EQ(tracker.observe(Look(base).roundTrip(7).firstByte(6)).oneWaySampleCount, 0);
    EXPECT_EQ(tracker.observe(base).oneWaySampleCount, 1);
    for (int i = 0; i < 20; ++i)
        tracker.observe(base);
    EXPECT_EQ(tracker.observe(base).oneWaySampleCount, 15);
    // The samples belong to the tracker, not to a unit.
    tracker.resetAll();
    EXPECT_EQ(tracker.observe(Look(base).verdict(RecXCache::miss)).oneWaySampleCount, 15);
}

// ---------------------------------------------------------------------------------------------
// Edge locations, missing Dates and the unit states

// A month looked at every 12 to 30 s never sees two responses around one refresh, yet the Dates
// of the copies others took and the Ages it saw pin the period: once two gaps that the Ages prove
// one period long agree, the period is reliable, whatever the configured one said.
TEST(RecCachePhaseTrackerTest, AgreeingOnePeriodGapsBetweenHitsMakeTheirPeriodReliable) {
    struct Response {
        double sent;  // seconds after T0
        double date;  // seconds after T0, a whole second
        double age;
    };
    struct Case {
        const char* name;
        double lifetime;
        std::vector<Response> responses;  // the last shows the second agreeing gap
    };
    const Case cases[] = {
        // Ages 5 and 7 prove the gaps of 10 s one period each.
        {"copies live 10 s", 10, {{0, -3, 3}, {12, 7, 5}, {24, 17, 7}}},
        // An Age of 19 is past the configured 15 s and any late birth; the 30 s gaps then span
        // one period each.
        {"copies live 30 s", 30, {{0, -5, 5}, {14, -5, 19}, {28, 25, 3}, {58, 55, 3}}},
    };
    for (const Case& edgeCase : cases) {
        SCOPED_TRACE(edgeCase.name);
        RecCachePhaseTracker tracker(watchConfiguration(15));
        RecCacheDecision decision;
        for (const Response& response : edgeCase.responses) {
            decision = tracker.observe(Look()
                                           .at(T0 + response.sent)
                                           .dated(T0 + response.date)
                                           .aged(response.age)
                                           .payload("copy " + std::to_string(response.date)));
        }
        EXPECT_EQ(decision.confidence, RecCacheConfidence::reliable);
        EXPECT_NEAR(decision.ttlSeconds, edgeCase.lifetime, 1.25);
        // The next look goes to the next refresh, a period after the last copy's birth.
        ASSERT_TRUE(decision.predictedEdgeAt.has_value());
        EXPECT_NEAR(*decision.predictedEdgeAt,
                    T0 + edgeCase.responses.back().date + edgeCase.lifetime, 1.25);
    }
}

TEST(RecCachePhaseTrackerTest, AnotherEdgeLocationStartsThePeriodOver) {
    RecCachePhaseTracker tracker(watchConfiguration());
    directCycles(tracker, 3);
    ASSERT_EQ(tracker.snapshot(JULY)->confidence, RecCacheConfidence::reliable);
    const auto d = tracker.observe(
        Look().at(T0 + 50).dated(std::nullopt).edge(std::string(" lax3-c1 ")).payload("gen2"));
    EXPECT_EQ(d.disposition, RecCacheDisposition::popChanged);
    EXPECT_EQ(d.resetReason, RecCacheResetReason::popChanged);
    EXPECT_EQ(d.estimatedGenerationAdvance, std::optional<int>(1));
    EXPECT_EQ(d.generation.ordinal, 5u);
    EXPECT_EQ(d.generation.cloudFrontPOP, std::optional<std::string>("LAX3-C1"));
    EXPECT_FALSE(d.generation.originDateAt.has_value());  // the old location's Date is dropped
    EXPECT_EQ(d.ttlSeconds, 15);
    EXPECT_EQ(tracker.snapshot(JULY)->transitionSupport, 0);

    // A response naming no location keeps the one stored.
    const auto anonymous = tracker.observe(
        Look().at(T0 + 52).dated(T0 + 51).aged(1).edge(std::nullopt).payload("gen2"));
    EXPECT_EQ(anonymous.generation.cloudFrontPOP, std::optional<std::string>("LAX3-C1"));
    EXPECT_EQ(anonymous.disposition, RecCacheDisposition::generationAdvancedSamePayload);
}

TEST(RecCachePhaseTrackerTest, ResponsesWithoutADateAreJudgedByTheirPayload) {
    RecCachePhaseTracker tracker(watchConfiguration());
    const Look undated = Look().dated(std::nullopt).verdict(RecXCache::miss);
    EXPECT_EQ(tracker.observe(Look(undated).at(T0)).disposition, RecCacheDisposition::first);
    const auto same = tracker.observe(Look(undated).at(T0 + 5));
    EXPECT_EQ(same.disposition, RecCacheDisposition::duplicate);
    const auto changed = tracker.observe(Look(undated).at(T0 + 10).payload("bbbb"));
    EXPECT_EQ(changed.disposition, RecCacheDisposition::unphasedPayloadChanged);
    EXPECT_EQ(changed.generation.ordinal, 2u);
    const auto unknown = tracker.observe(Look(undated).at(T0 + 15).payload(std::nullopt));
    EXPECT_EQ(unknown.disposition, RecCacheDisposition::unclassified);
    const auto dated = tracker.observe(Look().at(T0 + 20).dated(T0 + 19).aged(1));
    EXPECT_EQ(dated.disposition, RecCacheDisposition::generationAdvanced);
    EXPECT_EQ(dated.estimatedGenerationAdvance, std::optional<int>(1));
    EXPECT_EQ(dated.generation.ordinal, 3u);
    // No period is learned from a first Date.
    EXPECT_EQ(tracker.snapshot(JULY)->transitionSupport, 0);
}

TEST(RecCachePhaseTrackerTest, UnitsAreTrackedApartAndCanBeForgotten) {
    RecCachePhaseTracker tracker(watchConfiguration());
    const RecCacheUnit august{"232447", "2025-08"};
    EXPECT_FALSE(tracker.snapshot(JULY).has_value());
    EXPECT_FALSE(tracker.reset(JULY));
    tracker.observe(Look().at(T0 + 3).dated(T0).aged(3));
    tracker.observe(Look().of(august).at(T0 + 3).dated(T0 + 1).aged(2));
    EXPECT_EQ(tracker.trackedUnitCount(), 2u);
    EXPECT_EQ(tracker.snapshot(august)->generation.originDateAt, std::optional<double>(T0 + 1));

    EXPECT_TRUE(tracker.reset(JULY));
    EXPECT_EQ(tracker.trackedUnitCount(), 1u);
    EXPECT_EQ(tracker.observe(Look().at(T0 + 5).dated(T0).aged(5)).disposition,
              RecCacheDisposition::first);
    tracker.resetAll();
    EXPECT_EQ(tracker.trackedUnitCount(), 0u);
}

TEST(RecCachePhaseTrackerTest, SnapshotCopiesTheLastDecision) {
    RecCachePhaseTracker tracker(watchConfiguration());
    directCycles(tracker, 2);
    const auto d =
        tracker.observe(Look().at(T0 + 20).dated(T0 + 15).aged(5).payload(hashOf(T0 + 15)));
    const auto s = tracker.snapshot(JULY);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->unit, JULY);
    EXPECT_EQ(s->generation, d.generation);
    EXPECT_EQ(s->estimatedGenerationAdvance, d.estimatedGenerationAdvance);
    EXPECT_EQ(s->ttlSeconds, d.ttlSeconds);
    EXPECT_EQ(s->confidence, d.confidence);
    EXPECT_EQ(s->predictedNextUsefulAt, d.predictedNextUsefulAt);
    EXPECT_EQ(s->safeNotBefore, d.safeNotBefore);
    EXPECT_EQ(s->predictedEdgeAt, d.predictedEdgeAt);
    EXPECT_EQ(s->appliedGuardSeconds, d.appliedGuardSeconds);
    EXPECT_EQ(s->appliedOneWaySeconds, d.appliedOneWaySeconds);
    EXPECT_EQ(s->oneWaySampleCount, d.oneWaySampleCount);
    EXPECT_EQ(s->rungIndex, d.rungIndex);
    EXPECT_EQ(s->transitionSupport, 2);
    EXPECT_TRUE(s->hasDirectAnchor);
}

TEST(RecCachePhaseTrackerTest, ACopiedTrackerKeepsItsOwnStates) {
    RecCachePhaseTracker tracker(watchConfiguration());
    tracker.observe(Look().at(T0 + 3).dated(T0).aged(3));
    RecCachePhaseTracker copy = tracker;
    copy.observe(Look().at(T0 + 16).dated(T0 + 15).aged(1).payload("b"));
    EXPECT_EQ(tracker.snapshot(JULY)->generation.ordinal, 1u);
    EXPECT_EQ(copy.snapshot(JULY)->generation.ordinal, 2u);
}

}  // namespace
}  // namespace tarnbell
