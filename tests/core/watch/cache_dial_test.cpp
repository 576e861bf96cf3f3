#include "core/watch/cache_dial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/rate_limiter.h"
#include "core/service/unit_breaker.h"
#include "core/watch/availability_sweeper.h"
#include "tests/core/service/rec_cache_test_looks.h"
#include "tests/core/watch/watch_test_fixture.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::RecordingMonitorDelegate;
using testing::StubSweeper;
using testing_looks::Look;
using testing_looks::T0;

const RecCacheUnit JULY{"232447", "2031-07"};
const RecCacheUnit AUGUST{"232447", "2031-08"};
const RecCacheUnit NORTH{"232449", "2031-07"};

// A stub sweep whose dial is the real one, over its own cache state.
class DialSweeper : public StubSweeper {
  public:
    using StubSweeper::StubSweeper;
    void pushCacheDial(WatchOutlet& outlet) override { CacheDial::push(outlet, cache); }
    void refreshCacheDial(WatchOutlet& outlet) override { CacheDial::refresh(outlet, cache); }

    CacheState cache;
};

// A response of the edge as the watch observes it: sent at `sent`, back 0.1 s later, from a copy
// born at `birth` (Date) and `age` seconds old.
RecCacheObservation edgeLook(const RecCacheUnit& unit, double sent, double birth, double age,
                             const std::string& payload = "p1") {
    return RecCacheObservation::make(unit, sent, birth, sent + 0.1, age, RecXCache::hit,
                                     std::string("SFO53-P1"), payload);
}

class CacheDialTest : public testing::WatchTest {
  protected:
    void SetUp() override {
        WatchTest::SetUp();
        watch = makeWatch(sweeper);
        cache().cacheDialEntries = {
            CacheDialEntry{"Upper Pines", Day(2031, 7, 1), JULY},
            CacheDialEntry{"Upper Pines", Day(2031, 8, 1), AUGUST},
            CacheDialEntry{"North Pines", Day(2031, 7, 1), NORTH},
        };
    }

    CacheState& cache() { return sweeper->cache; }
    double now() { return clock->now(); }

    // Teaches the scheduler a unit whose copies refresh every 15 s, the last one just now.
    void learnLocked(const RecCacheUnit& unit) {
        const double t = now();
        cache().recScanScheduler.observe(edgeLook(unit, t - 0.1, t - 1, 1),
                                         [] { return RecScanPayload{}; });
        ASSERT_EQ(cache().recScanScheduler.cachePhase(unit)->confidence,
                  RecCacheConfidence::reliable);
    }

    CacheDial::Rows build(const CacheDial::UnitPause& pause = {}) {
        return clock->run([&] { return CacheDial::build(cache(), now(), pause); });
    }
    void push() {
        clock->run([&] { CacheDial::push(*watch, cache()); });
    }
    void refresh() {
        clock->run([&] { CacheDial::refresh(*watch, cache()); });
    }
    std::vector<PageMessage::Wire> dials() const { return owner->ofType("cachedial"); }

    std::shared_ptr<DialSweeper> sweeper = std::make_shared<DialSweeper>();
    std::shared_ptr<Monitor> watch;
};

TEST_F(CacheDialTest, ANewUnitIsStartingAndDueAtOnce) {
    const auto rows = build();
    ASSERT_EQ(rows.units.size(), 3u);
    const CacheDialUnit& july = rows.units[0];
    EXPECT_EQ(july.campground, "Upper Pines");
    EXPECT_EQ(july.month, "Jul");
    EXPECT_EQ(rows.units[1].month, "Aug");
    EXPECT_EQ(july.state, "starting");
    EXPECT_EQ(july.health, "syncing");
    EXPECT_EQ(july.firstStreak, 0);
    EXPECT_EQ(july.nextLookIn, std::optional<double>(0));
    EXPECT_FALSE(july.progress || july.aimSeconds || july.pausedBackIn || july.behindSeconds ||
                 july.everySeconds || july.pop);

    // Building notes each state once, with the time it changed.
    const RecUnitTelemetry& row = cache().recUnitTelemetry.rows.at(JULY);
    EXPECT_EQ(row.cacheDialState, std::optional<std::string>("starting"));
    EXPECT_EQ(row.cacheDialChangedAt, std::optional<double>(now()));
    clock->advance(30);
    build();
    EXPECT_EQ(cache().recUnitTelemetry.rows.at(JULY).cacheDialChangedAt,
              std::optional<double>(now() - 30));
}

TEST_F(CacheDialTest, ALockedUnitIsOkOnceItsFirstLookStreakBegins) {
    learnLocked(JULY);
    const double changedBefore = now();
    clock->advance(3);
    auto rows = build();
    EXPECT_EQ(rows.units[0].state, "locked");
    EXPECT_EQ(rows.units[0].health, "syncing");
    EXPECT_EQ(cache().recUnitTelemetry.rows.at(JULY).cacheDialChangedAt,
              std::optional<double>(changedBefore + 3));
    // Held for the next copy: about 15 s after the last one, 3 s of that already gone.
    const auto safe = cache().recScanScheduler.cachePhase(JULY)->safeNotBefore;
    EXPECT_EQ(rows.units[0].nextLookIn, std::round(safe - now()));

    RecUnitTelemetry& row = cache().recUnitTelemetry.rows[JULY];
    row.firstStreak = 1;
    row.bestFirstStreak = 4;
    row.aimSeconds = 0.12345;
    row.lastPop = "SFO53-P1";
    rows = build();
    EXPECT_EQ(rows.units[0].health, "ok");
    EXPECT_EQ(rows.units[0].bestFirstStreak, 4);
    EXPECT_DOUBLE_EQ(*rows.units[0].aimSeconds, 0.123);
    EXPECT_EQ(rows.units[0].pop, std::optional<std::string>("SFO53-P1"));
    // The others are untouched.
    EXPECT_EQ(rows.units[1].state, "starting");

    // However well aimed, a clock whose looks go out late is not on target.
    row.lastSendLateSeconds = 10.5;
    EXPECT_EQ(build().units[0].health, "syncing");
    row.lastSendLateSeconds = 0.2;
    EXPECT_EQ(build().units[0].health, "ok");
    // Nor is one whose last aimed look found its copy born over a second before it.
    row.lastLandingErrorSeconds = 1.6;
    EXPECT_EQ(build().units[0].health, "syncing");
    row.lastLandingErrorSeconds = 0.3;
    EXPECT_EQ(build().units[0].health, "ok");
}

TEST_F(CacheDialTest, AServiceBlockShowsAProblemWithTheTimeLeft) {
    learnLocked(JULY);
    cache().recUnitTelemetry.rows[JULY].firstStreak = 2;
    clock->run([] {
        Limiters::rec()->standDown(37);
        UnitBreakers::rec()->trip(NORTH, Clock::now(), 90);
    });
    push();
    const auto sent = dials();
    ASSERT_EQ(sent.size(), 1u);
    const auto rows = build([&](const RecCacheUnit& unit) {
        return clock->run([&] {
            return std::max(Limiters::rec()->coolingDown(),
                            UnitBreakers::rec()->coolingDown(unit, now()));
        });
    });
    EXPECT_EQ(rows.units[0].health, "problem");
    EXPECT_EQ(rows.units[0].pausedBackIn, std::optional<double>(37));
    EXPECT_GE(*rows.units[0].nextLookIn, 37);
    EXPECT_EQ(rows.units[1].pausedBackIn, std::optional<double>(37));
    EXPECT_EQ(rows.units[2].pausedBackIn, std::optional<double>(90));
    EXPECT_EQ(rows.units[2].nextLookIn, std::optional<double>(90));
}

TEST_F(CacheDialTest, FetchGapsGiveTheCadenceAndTheNextLookOfADueUnit) {
    const double t = now();
    RecUnitTelemetry& row = cache().recUnitTelemetry.rows[JULY];
    row.fetchGaps = {16, 14, 15.4};
    row.lastFetchAt = t - 4;
    row.lastAgeSeconds = 2.5;
    auto rows = build();
    // Never observed by the scheduler, so due: the last fetch plus the usual gap.
    EXPECT_EQ(rows.units[0].everySeconds, std::optional<double>(15));
    EXPECT_EQ(rows.units[0].nextLookIn, std::optional<double>(11));
    EXPECT_EQ(rows.units[0].behindSeconds, std::optional<double>(7));  // 2.5 + 4, to the second

    // Two gaps are too few for a median: the scheduler's target interval stands in.
    row.fetchGaps = {16, 14};
    rows = build();
    EXPECT_FALSE(rows.units[0].everySeconds);
    const double target = cache().recScanScheduler.targetIntervalSeconds(JULY);
    EXPECT_EQ(rows.units[0].nextLookIn, std::optional<double>(std::round(target - 4)));

    // A negative or unknown age tells nothing about how far behind the copy is.
    row.lastAgeSeconds = -1;
    EXPECT_FALSE(build().units[0].behindSeconds);
    row.lastAgeSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(build().units[0].behindSeconds);
}

TEST(CacheDialState, FollowsConfidenceAndSupport) {
    struct Case {
        std::optional<RecCacheConfidence> confidence;  // none: no snapshot
        double support;
        std::string state;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, "starting"},
        {RecCacheConfidence::none, 3, "starting"},
        {RecCacheConfidence::hint, 3, "starting"},
        {RecCacheConfidence::learning, 0.99, "learning"},
        {RecCacheConfidence::learning, 1, "dialing"},
        {RecCacheConfidence::reliable, 0, "locked"},
    };
    for (const Case& c : cases) {
        std::optional<RecCachePhaseSnapshot> phase;
        if (c.confidence) {
            phase = RecCachePhaseSnapshot{};
            phase->confidence = *c.confidence;
            phase->transitionSupport = c.support;
        }
        EXPECT_EQ(CacheDial::stateFor(phase), c.state) << c.support;
    }
}

TEST_F(CacheDialTest, TheThrottleSendsAChangeAtMostEveryTwoSeconds) {
    push();
    ASSERT_EQ(dials().size(), 1u);
    EXPECT_EQ(RecordingMonitorDelegate::text(dials()[0], "type"), "cachedial");

    // Unchanged: never sent again, and nothing owed.
    clock->advance(5);
    push();
    EXPECT_EQ(dials().size(), 1u);
    EXPECT_FALSE(cache().dial.isOwed);

    // A change 5 s on goes at once; the next, 0.5 s later, is owed.
    cache().recUnitTelemetry.rows[JULY].firstStreak = 1;
    push();
    EXPECT_EQ(dials().size(), 2u);
    const double firstAt = now();
    clock->advance(0.5);
    cache().recUnitTelemetry.rows[JULY].firstStreak = 2;
    push();
    EXPECT_EQ(dials().size(), 2u);
    EXPECT_TRUE(cache().dial.isOwed);

    clock->advance(1.4);
    refresh();
    EXPECT_EQ(dials().size(), 2u);
    clock->advance(0.1);
    refresh();
    EXPECT_EQ(dials().size(), 3u);
    EXPECT_FALSE(cache().dial.isOwed);
    EXPECT_EQ(cache().dial.lastPushedAt, firstAt + 2);

    // A change undone before it was sent clears the debt.
    clock->advance(0.5);
    cache().recUnitTelemetry.rows[JULY].firstStreak = 3;
    push();
    EXPECT_TRUE(cache().dial.isOwed);
    cache().recUnitTelemetry.rows[JULY].firstStreak = 2;
    push();
    EXPECT_FALSE(cache().dial.isOwed);
    clock->advance(5);
    refresh();
    EXPECT_EQ(dials().size(), 3u);
}

TEST_F(CacheDialTest, ARefusedDialIsOfferedAgain) {
    owner->setPushAnswer(false);
    push();
    EXPECT_EQ(dials().size(), 1u);  // offered, refused
    EXPECT_FALSE(cache().dial.lastSignature);
    EXPECT_EQ(cache().dial.lastPushedAt, 0);

    owner->setPushAnswer(true);
    push();
    EXPECT_EQ(dials().size(), 2u);
    EXPECT_TRUE(cache().dial.lastSignature);
}

TEST_F(CacheDialTest, TheDialRowsReachTheOwnerAsACacheDialMessage) {
    learnLocked(JULY);
    push();
    ASSERT_EQ(dials().size(), 1u);
    const JSONValue::Object message = dials()[0];
    const JSONValue* units = message.find("units");
    ASSERT_NE(units, nullptr);
    ASSERT_NE(units->arrayValue(), nullptr);
    EXPECT_EQ(units->arrayValue()->size(), 3u);
}

// The loop's wait slices send a change that the throttle held back.
class CacheDialLoopTest : public testing::WatchTest {};

TEST_F(CacheDialLoopTest, AnOwedChangeGoesOutFromTheWaitTwoSecondsAfterTheFirst) {
    double firstAt = 0;
    std::shared_ptr<DialSweeper> sweeper;
    sweeper = std::make_shared<DialSweeper>([&](SweepHost& host, int index) {
        CacheState& cache = sweeper->cache;
        if (index == 0) {
            cache.cacheDialEntries = {CacheDialEntry{"Upper Pines", Day(2031, 7, 1), JULY}};
            sweeper->pushCacheDial(host);
            firstAt = Clock::now();
            Clock::sleep(0.5);
            cache.recUnitTelemetry.rows[JULY].firstStreak = 1;
            sweeper->pushCacheDial(host);
            // The cache schedule asks for a wait, in whose slices the owed dial goes out.
            cache.schedule.nextUsefulAt = Clock::now() + 5;
        } else {
            host.stop(false);
        }
        return SweepResult::done(false, cache.cadence());
    });
    auto watch = makeWatch(sweeper);
    runLoop(*watch);

    EXPECT_EQ(owner->ofType("cachedial").size(), 2u);
    EXPECT_EQ(sweeper->cache.dial.lastPushedAt, firstAt + 2);
    EXPECT_FALSE(sweeper->cache.dial.isOwed);
}

// ---- "cache_state" event lines ----

RecCacheDecision decided(RecCacheConfidence confidence, double ttl = 15,
                         std::optional<RecCacheResetReason> reset = std::nullopt) {
    RecCacheDecision decision;
    decision.confidence = confidence;
    decision.ttlSeconds = ttl;
    decision.resetReason = reset;
    return decision;
}

std::optional<RecCachePhaseSnapshot> phaseOf(RecCacheConfidence confidence, double support) {
    RecCachePhaseSnapshot phase;
    phase.confidence = confidence;
    phase.transitionSupport = support;
    return phase;
}

class CachePhaseLinesTest : public ::testing::Test {
  protected:
    std::vector<std::string> lines(const std::optional<RecCachePhaseSnapshot>& before,
                                   const RecCacheDecision& decision,
                                   const std::optional<RecCachePhaseSnapshot>& after) {
        return cachePhaseEventLines(cache, JULY, "Upper Pines", Day(2031, 7, 1), before, decision,
                                    after);
    }

    static std::string head() {
        return "cache_state | campground=Upper Pines | month=2031-07 | event=";
    }

    CacheState cache;
};

TEST_F(CachePhaseLinesTest, TheLearningOfAUnitIsToldStepByStep) {
    using C = RecCacheConfidence;
    struct Step {
        std::optional<RecCachePhaseSnapshot> before;
        RecCacheDecision decision;
        std::optional<RecCachePhaseSnapshot> after;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps = {
        {std::nullopt,
         decided(C::hint),
         phaseOf(C::hint, 0),
         {head() + "phase_init | confidence=starting"}},
        {phaseOf(C::hint, 0), decided(C::learning, 14.96), phaseOf(C::learning, 0.5), {}},
        {phaseOf(C::learning, 0.5),
         decided(C::learning, 14.96),
         phaseOf(C::learning, 0.9995),
         {head() + "evidence_update | confidence=learning | evidence=1/2 | ttl=15.0s"}},
        {phaseOf(C::learning, 1), decided(C::learning), phaseOf(C::learning, 1.5), {}},
        {phaseOf(C::learning, 1.5),
         decided(C::reliable, 15.04),
         phaseOf(C::reliable, 2),
         {head() + "confidence_change | confidence=learning→reliable | ttl=15.0s"}},
        {phaseOf(C::reliable, 2), decided(C::reliable), phaseOf(C::reliable, 3), {}},
        {phaseOf(C::reliable, 3),
         decided(C::learning, 30, RecCacheResetReason::ttlShifted),
         phaseOf(C::learning, 0),
         {head() + "reset | reason=ttlShifted | confidence=reliable→learning"}},
        {phaseOf(C::learning, 0),
         decided(C::reliable),
         phaseOf(C::reliable, 2),
         {head() + "confidence_change | confidence=learning→reliable | ttl=15.0s"}},
        {phaseOf(C::reliable, 2),
         decided(C::none, 15),
         phaseOf(C::none, 0),
         {head() + "confidence_change | confidence=reliable→none"}},
        {phaseOf(C::none, 0), decided(C::none), phaseOf(C::none, 0), {}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(lines(steps[i].before, steps[i].decision, steps[i].after), steps[i].expected)
            << "step " << i;
    }
    EXPECT_EQ(cache.recUnitTelemetry.rows.at(JULY).humanConfidence, C::none);
    EXPECT_EQ(cache.recUnitTelemetry.rows.at(JULY).humanSupportBucket, 0);
}

TEST_F(CachePhaseLinesTest, AFirstLookThatLocksAtOnceSaysSoAfterItsInit) {
    const auto said = lines(std::nullopt, decided(RecCacheConfidence::reliable, 15),
                            phaseOf(RecCacheConfidence::reliable, 0));
    const std::vector<std::string> expected = {
        head() + "phase_init | confidence=locked",
        head() + "confidence_change | confidence=none→reliable | ttl=15.0s",
    };
    EXPECT_EQ(said, expected);
}

TEST_F(CachePhaseLinesTest, AResetIsToldOnlyWhenTheUnitWasLocked) {
    lines(std::nullopt, decided(RecCacheConfidence::learning),
          phaseOf(RecCacheConfidence::learning, 0));
    // Not locked before, nor reported locked: the reset passes silently.
    EXPECT_TRUE(lines(phaseOf(RecCacheConfidence::learning, 0),
                      decided(RecCacheConfidence::hint, 15, RecCacheResetReason::popChanged),
                      phaseOf(RecCacheConfidence::hint, 0))
                    .empty());
    // Locked by the snapshot before, though never reported locked.
    EXPECT_EQ(lines(phaseOf(RecCacheConfidence::reliable, 2),
                    decided(RecCacheConfidence::hint, 15, RecCacheResetReason::popChanged),
                    phaseOf(RecCacheConfidence::hint, 0)),
              std::vector<std::string>{head() +
                                       "reset | reason=popChanged | confidence=reliable→starting"});
}

TEST_F(CacheDialTest, RealObservationsGiveOnePhaseInitPerUnit) {
    const double t = now();
    std::vector<std::string> said;
    for (int i = 0; i < 3; ++i) {
        const auto before = cache().recScanScheduler.cachePhase(JULY);
        const auto result = cache().recScanScheduler.observe(
            edgeLook(JULY, t + 15 * i + 0.9, t + 15 * i, 1, "p" + std::to_string(i)),
            [] { return RecScanPayload{}; });
        const auto lines =
            cachePhaseEventLines(cache(), JULY, "Upper Pines", Day(2031, 7, 1), before,
                                 result.cache, cache().recScanScheduler.cachePhase(JULY));
        said.insert(said.end(), lines.begin(), lines.end());
    }
    int inits = 0;
    for (const auto& line : said) {
        inits += line.find("event=phase_init") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(said.front().rfind("cache_state | campground=Upper Pines | month=2031-07 | "
                                 "event=phase_init | confidence=",
                                 0),
              0u);
}

// ---- Digests ----

TEST_F(CacheDialTest, TheDialDigestNamesRecentChangesAndCountsTheRest) {
    EXPECT_EQ(CacheDial::digest(cache(), now()), std::nullopt);  // no rows yet

    learnLocked(JULY);
    cache().recUnitTelemetry.rows[JULY].aimSeconds = -0.04;
    build();
    EXPECT_EQ(CacheDial::digest(cache(), now()),
              std::optional<std::string>("cache_dial | UP-Jul state=locked ttl=15s aim=-0.0s | "
                                         "UP-Aug state=starting | NP-Jul state=starting"));

    clock->advance(59.9);
    cache().recUnitTelemetry.rows[AUGUST].cacheDialChangedAt = now();
    cache().recUnitTelemetry.rows[AUGUST].cacheDialState = "learning";
    EXPECT_EQ(CacheDial::digest(cache(), now() + 0.1),
              std::optional<std::string>("cache_dial | UP-Aug state=learning | rest locked=1 "
                                         "starting=1"));
    EXPECT_EQ(CacheDial::digest(cache(), now() + 60), std::nullopt);
}

TEST(AimDigest, NeedsSixErrorsAndCountsWhereTheyLanded) {
    CacheState cache;
    RecUnitTelemetry& july = cache.recUnitTelemetry.rows[JULY];
    july.aimErrors = {-0.3, -0.001, 0, 0.1, 0.51};
    july.delayedSends = 2;
    EXPECT_EQ(aimDigest(cache), std::nullopt);

    RecUnitTelemetry& august = cache.recUnitTelemetry.rows[AUGUST];
    august.aimErrors = {0.5};
    august.delayedSends = 1;
    // Sorted: -0.3 -0.001 0 0.1 0.5 0.51. Any negative error is a look that got the copy it was
    // meant to outlive; on target 3 of 6; median the fourth.
    EXPECT_EQ(aimDigest(cache),
              std::optional<std::string>("aim | on_target=3 | total=6 | pct=50% | "
                                         "median_err=+0.1s | early_retries=2 | held_back=3"));
}

// Aimed looks are scored against the moment the responses prove the copy could be had, not
// against the prediction they were sent on, late sends included, and the first-look streak
// counts a busy edge's fresh hits too. A look a second host answered is not scored.
TEST(AimScore, AnAimedLookIsScoredAgainstTheCopyItGot) {
    struct Case {
        const char* name;
        Look look;
        std::optional<double> error;  // none: not scored
        int64_t delayed;
        int64_t firstStreak;
    };
    const Case cases[] = {
        // Sent 0.1 s after the prediction (the latest birth the bounds allow), it still got the
        // old copy: early, however close.
        {"got the previous copy", Look().at(T0 + 15.9).dated(T0).aged(15), -0.001, 0, 0},
        // A hit of a copy born in [15, 16]: it reached the edge about 0.45 s after the birth.
        {"hit of the new copy", Look().at(T0 + 15.9).dated(T0 + 15).aged(0).payload("b"), 0.45, 0,
         1},
        // The miss that brought the copy in is scored against the previous copy's expiry (its
        // birth's middle, T0 + 0.4, plus 15 s), not against its own arrival: it came 0.5 s late.
        {"miss", Look().at(T0 + 15.85).dated(T0 + 15).verdict(RecXCache::miss).payload("b"), 0.5, 0,
         1},
        // A look that left 1.6 s after its moment is scored like any other (1.55 s after the
        // middle of the copy's birth window) and counted as a late send.
        {"late send", Look().at(T0 + 17).dated(T0 + 15).aged(1).payload("b"), 1.55, 1, 0},
        // A look held a whole period found the copy after next: it is scored against the copy it
        // passed over, born between the previous one's expiry (T0 + 15.4) and a period before
        // the one it found (T0 + 15.05), not against the one it found, which flattered it by a
        // whole period.
        {"passed over a copy", Look().at(T0 + 31).dated(T0 + 30).aged(1).payload("c"), 15.825, 1,
         0},
        // Answered by a second host 6 s out of step, whose copy had lived longer than its lead
        // over the first host's allows on one host: the look was aimed at the other host's copy.
        {"another host's copy", Look().at(T0 + 15.5).dated(T0 + 6).aged(9).payload("b"),
         std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        RecScanScheduler scheduler(watchCacheConfiguration(), 20, 4);
        scheduler.observe(Look().at(T0 + 3.7).dated(T0).aged(3), [] { return RecScanPayload{}; });
        const auto before = scheduler.cachePhase(Look().unit);
        ASSERT_NEAR(*before->predictedNextUsefulAt, T0 + 15.8, 1e-6) << c.name;

        RecUnitTelemetry row;
        const RecCacheObservation observation = c.look;
        const RecScanObservationResult observed =
            scheduler.observe(observation, [] { return RecScanPayload{}; });
        const auto landing =
            AvailabilitySweeper::noteLanding(row, observation, before, observed.cache);
        ASSERT_EQ(landing.errorSeconds.has_value(), c.error.has_value()) << c.name;
        if (c.error) {
            EXPECT_NEAR(*landing.errorSeconds, *c.error, 1e-6) << c.name;
            EXPECT_EQ(row.aimErrors, std::vector<double>{*landing.errorSeconds}) << c.name;
        } else {
            EXPECT_TRUE(row.aimErrors.empty()) << c.name;
        }
        EXPECT_EQ(row.delayedSends, c.delayed) << c.name;
        EXPECT_EQ(row.firstStreak, c.firstStreak) << c.name;
    }
}

// ---- The end of a calibration burst ----

TEST_F(CacheDialTest, AnIncompleteBurstRestsItsUnitButLeavesTheStamps) {
    cache().burst.current = CalibrationBurst{JULY, "Upper Pines", Day(2031, 7, 1), now(), 3, 0};
    clock->advance(10);
    clock->run([&] {
        AvailabilitySweeper::endCalibrationBurst(*watch, cache(), *cache().burst.current, false);
    });

    EXPECT_FALSE(cache().burst.current);
    EXPECT_EQ(cache().burst.lastUnit, std::optional<RecCacheUnit>(JULY));
    EXPECT_EQ(cache().burst.stampedStart, 0);
    EXPECT_EQ(cache().burst.stampedEnd, 0);
    EXPECT_EQ(cache().recUnitTelemetry.rows.at(JULY).calibrationBurstRetryAt,
              std::optional<double>(now() + 120));
    const auto said = owner->logTexts();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(),
              "cache_state | campground=Upper Pines | month=2031-07 | "
              "event=calibration_burst_end | result=unpinned");
}

}  // namespace
}  // namespace tarnbell
