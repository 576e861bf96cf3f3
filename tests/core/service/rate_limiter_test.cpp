#include "core/service/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "core/base/run_context.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

// A limiter shaped like the shared one, made on the given clock.
std::shared_ptr<RateLimiter> sharedShape(ManualClock& clock) {
    return clock.run([] { return std::make_shared<RateLimiter>(56, 48, 6); });
}

TEST(RateLimiterTest, ConstructionClampsCeilingStartAndFloor) {
    auto clock = ManualClock::make();
    clock->run([] {
        RateLimiter shared(56, 48, 6);
        EXPECT_EQ(shared.ceiling(), 56);
        EXPECT_EQ(shared.floor(), 6);
        EXPECT_DOUBLE_EQ(shared.rate(), 48);
        EXPECT_DOUBLE_EQ(shared.safeCeiling(), 56);

        RateLimiter odd(0, 500, 0);  // ceiling at least 1, floor 1, start capped
        EXPECT_EQ(odd.ceiling(), 1);
        EXPECT_EQ(odd.floor(), 1);
        EXPECT_DOUBLE_EQ(odd.rate(), 1);

        RateLimiter lowStart(10, 2, 20);  // floor capped at the ceiling, start raised to it
        EXPECT_EQ(lowStart.floor(), 10);
        EXPECT_DOUBLE_EQ(lowStart.rate(), 10);
    });
}

TEST(RateLimiterTest, SharedShapeSpacesStartsAQuarterSecondOverOneSecond) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    std::vector<double> slept;
    std::vector<double> startedAt;
    clock->run([&] {
        for (int i = 0; i < 10; ++i) {
            slept.push_back(limiter->acquire());
            startedAt.push_back(Clock::now());
        }
    });
    EXPECT_DOUBLE_EQ(slept[0], 0);
    for (int i = 1; i < 10; ++i) {
        EXPECT_NEAR(slept[i], 1.25, 1e-9) << i;
    }
    EXPECT_NEAR(startedAt.back() - startedAt.front(), 11.25, 1e-9);
}

TEST(RateLimiterTest, WindowCapWaitsForEnoughStartsToAgeOut) {
    auto clock = ManualClock::make();
    const double t0 = clock->now();
    auto limiter = clock->run([] { return std::make_shared<RateLimiter>(120, 120, 6); });
    clock->run([&] {
        for (int i = 0; i < 80; ++i) {
            limiter->acquire();  // every 0.5 s: t0, t0 + 0.5, ... t0 + 39.5
        }
        EXPECT_NEAR(Clock::now(), t0 + 39.5, 1e-9);
        limiter->setCeiling(56);
        limiter->acquire();
        // Position 80 - 56 = 24 started at t0 + 12; it leaves the window at t0 + 72.
        EXPECT_NEAR(Clock::now(), t0 + 72, 1e-9);
    });
}

TEST(RateLimiterTest, OnTimeStartIgnoresQueuedSpacingButNotTheBlockOrTheWindow) {
    auto clock = ManualClock::make();
    const double t0 = clock->now();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->acquire();
        limiter->acquire();  // t0 + 1.25; the next spaced start is due at t0 + 2.5
        clock->advance(0.5);
        // An aimed look leaves at once, and the requests after it are spaced behind it.
        EXPECT_DOUBLE_EQ(limiter->acquire(nullptr, RateLimiter::Pace::onTime), 0);
        EXPECT_NEAR(Clock::now(), t0 + 1.75, 1e-9);
        limiter->acquire();
        EXPECT_NEAR(Clock::now(), t0 + 3, 1e-9);

        limiter->trip();  // a block holds every request, aimed or not
        EXPECT_DOUBLE_EQ(limiter->acquire(nullptr, RateLimiter::Pace::onTime), 20);
    });

    auto capped = clock->run([] { return std::make_shared<RateLimiter>(2, 120, 1); });
    clock->run([&] {
        const double start = Clock::now();
        capped->acquire(nullptr, RateLimiter::Pace::onTime);
        capped->acquire(nullptr, RateLimiter::Pace::onTime);
        capped->acquire(nullptr, RateLimiter::Pace::onTime);  // the window holds two
        EXPECT_NEAR(Clock::now(), start + 60, 1e-9);
    });
}

TEST(RateLimiterTest, TripHalvesRateAndEscalatesTheBlock) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        const double first = Clock::now();
        EXPECT_EQ(limiter->trip(), 20);
        EXPECT_DOUBLE_EQ(limiter->rate(), 24);
        EXPECT_NEAR(limiter->safeCeiling(), 40.8, 1e-9);
        EXPECT_DOUBLE_EQ(limiter->coolingDown(), 20);
        EXPECT_EQ(limiter->blockRates(), (std::vector<RateLimiter::Block>{{first, 48}}));
        EXPECT_DOUBLE_EQ(limiter->lastTrippedAt(), first);

        clock->advance(5);
        EXPECT_EQ(limiter->trip(), 15);  // inside the block: nothing changes
        EXPECT_DOUBLE_EQ(limiter->rate(), 24);
        EXPECT_EQ(limiter->blockRates().size(), 1u);

        clock->advanceTo(first + 100);
        EXPECT_EQ(limiter->trip(), 40);
        EXPECT_DOUBLE_EQ(limiter->rate(), 12);
        EXPECT_NEAR(limiter->safeCeiling(), 20.4, 1e-9);  // 0.85 x the 24 in force

        limiter->setRate(8);
        clock->advance(50);
        EXPECT_EQ(limiter->trip(), 80);
        EXPECT_DOUBLE_EQ(limiter->rate(), 6);  // the floor, not 4
        EXPECT_NEAR(limiter->safeCeiling(), 6.8, 1e-9);
    });
}

TEST(RateLimiterTest, CooldownEscalatesToTheCapAndResetsAfterAQuietSpell) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        std::vector<int> blocks;
        for (int i = 0; i < 6; ++i) {
            blocks.push_back(limiter->trip());
            clock->advance(limiter->coolingDown());  // next trip right after the block
        }
        EXPECT_EQ(blocks, (std::vector<int>{20, 40, 80, 160, 240, 240}));

        // 599 s after the previous trip still doubles (capped); 601 s starts over.
        clock->advance(599 - 240);
        EXPECT_EQ(limiter->trip(), 240);
        clock->advance(601);
        EXPECT_EQ(limiter->trip(), 20);
        clock->advance(599);
        EXPECT_EQ(limiter->trip(), 40);
    });
}

TEST(RateLimiterTest, BackoffRule) {
    EXPECT_EQ(Backoff::nextCooldown(20, 0, 100, 20, 240, 600), 20);      // never tripped
    EXPECT_EQ(Backoff::nextCooldown(20, 100, 699, 20, 240, 600), 40);    // within 600 s
    EXPECT_EQ(Backoff::nextCooldown(20, 100, 700, 20, 240, 600), 20);    // exactly 600 s later
    EXPECT_EQ(Backoff::nextCooldown(160, 100, 200, 20, 240, 600), 240);  // capped
}

TEST(RateLimiterTest, CleanSuccessesRecoverTheRateUpToTheSafeCeiling) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->trip();  // at rate 48: rate 24, safe ceiling 40.8, cap 43.2, blocked 20 s
        clock->advance(20);
        const double streakStart = Clock::now();

        // Successes every 10 s; note the rate and the safe ceiling after each.
        std::map<int, std::pair<double, double>> at;  // seconds into streak -> (rate, safe)
        for (int i = 0; i <= 140; ++i) {
            limiter->noteSuccess();
            at[static_cast<int>(Clock::now() - streakStart)] = {limiter->rate(),
                                                                limiter->safeCeiling()};
            clock->advance(10);
        }
        // Nothing changes in the streak's first minute.
        for (int age = 0; age < 60; age += 10) {
            EXPECT_DOUBLE_EQ(at[age].first, 24) << age;
        }
        // Then +2.8 (5 % of 56) at most every 30 s, until the safe ceiling of 40.8.
        EXPECT_NEAR(at[60].first, 26.8, 1e-9);
        EXPECT_NEAR(at[80].first, 26.8, 1e-9);
        EXPECT_NEAR(at[90].first, 29.6, 1e-9);
        EXPECT_NEAR(at[120].first, 32.4, 1e-9);
        EXPECT_NEAR(at[180].first, 38.0, 1e-9);
        EXPECT_NEAR(at[210].first, 40.8, 1e-9);
        EXPECT_NEAR(at[410].first, 40.8, 1e-9);
        // The safe ceiling rises by 1 once the streak is 420 s old (the trip is older still),
        // then every 420 s, never above 0.9 x 48 while the trip is remembered.
        EXPECT_NEAR(at[410].second, 40.8, 1e-9);
        EXPECT_NEAR(at[420].second, 41.8, 1e-9);
        EXPECT_NEAR(at[430].first, 41.8, 1e-9);  // the rate follows at its next step
        EXPECT_NEAR(at[830].second, 41.8, 1e-9);
        EXPECT_NEAR(at[840].second, 42.8, 1e-9);
        EXPECT_NEAR(at[1260].second, 43.2, 1e-9);
        EXPECT_NEAR(at[1400].second, 43.2, 1e-9);
        EXPECT_NEAR(at[1400].first, 43.2, 1e-9);
    });
}

TEST(RateLimiterTest, SafeCeilingRelaxesOneStepPerSevenMinutesBelowNinetyPercentOfRefusedRate) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->setRate(20);
        limiter->trip();  // refused at 20: rate 10, safe ceiling 17, cap 18 while remembered
        EXPECT_DOUBLE_EQ(limiter->safeCeiling(), 17);
        clock->advance(20);
        const double streakStart = Clock::now();
        std::vector<std::pair<double, double>> safeAt;
        for (int i = 0; i <= 170; ++i) {  // 1700 s of successes every 10 s
            limiter->noteSuccess();
            safeAt.emplace_back(Clock::now() - streakStart, limiter->safeCeiling());
            clock->advance(10);
        }
        for (auto& [age, safe] : safeAt) {
            // One step at 420 s, then held by the cap of 0.9 x the refused 20.
            EXPECT_DOUBLE_EQ(safe, age < 420 ? 17 : 18) << age;
        }
        EXPECT_DOUBLE_EQ(limiter->rate(), 18);
    });
}

TEST(RateLimiterTest, SafeCeilingRelaxesPastTheCapOnceTheTripIsForgotten) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->setRate(20);
        const double tripAt = Clock::now();
        limiter->trip();
        clock->advance(20);
        while (Clock::now() < tripAt + 1800 + 420 * 2 + 10) {
            limiter->noteSuccess();
            clock->advance(10);
        }
        // Forgotten after 1800 s: the cap becomes the ceiling and the steps resume.
        EXPECT_GT(limiter->safeCeiling(), 18);
        EXPECT_TRUE(limiter->blockRates().empty());
    });
}

TEST(RateLimiterTest, GapOverThirtySecondsRestartsTheStreak) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->trip();
        clock->advance(20);
        limiter->noteSuccess();
        clock->advance(30);
        limiter->noteSuccess();  // 30 s apart: same streak
        clock->advance(31);
        limiter->noteSuccess();  // 31 s: a new streak starts here
        for (int i = 0; i < 5; ++i) {
            clock->advance(10);
            limiter->noteSuccess();  // up to 50 s into the new streak
        }
        EXPECT_DOUBLE_EQ(limiter->rate(), 24);
        clock->advance(10);
        limiter->noteSuccess();  // 60 s into it
        EXPECT_NEAR(limiter->rate(), 26.8, 1e-9);
    });
}

TEST(RateLimiterTest, SuccessesDuringABlockDoNotCount) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->trip();
        limiter->standDown(600);
        for (int i = 0; i < 59; ++i) {
            limiter->noteSuccess();
            clock->advance(10);
        }
        EXPECT_DOUBLE_EQ(limiter->rate(), 24);
    });
}

TEST(RateLimiterTest, StandDown) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->trip();
        clock->advance(5);
        limiter->standDown(2700);  // extends the 20 s block
        EXPECT_DOUBLE_EQ(limiter->coolingDown(), 2700);
        EXPECT_DOUBLE_EQ(limiter->rate(), 24);  // rate and trip memory untouched
        EXPECT_EQ(limiter->blockRates().size(), 1u);
    });

    auto other = sharedShape(*clock);
    clock->run([&] {
        clock->advance(10000);
        for (int i = 0; i < 4; ++i)
            other->trip(), clock->advance(other->coolingDown());
        other->trip();  // 240 s block
        clock->advance(10);
        other->standDown(5);
        EXPECT_DOUBLE_EQ(other->coolingDown(), 230);
    });

    auto open = sharedShape(*clock);
    clock->run([&] {
        open->noteSuccess();
        open->standDown(-3);
        EXPECT_DOUBLE_EQ(open->coolingDown(), 0);
        EXPECT_EQ(open->acquire(), 0);
    });
}

TEST(RateLimiterTest, AcquireSleepsThroughABlockThenSpaces) {
    auto clock = ManualClock::make();
    auto limiter = sharedShape(*clock);
    clock->run([&] {
        limiter->trip();  // 20 s, rate 24 -> 2.5 s spacing
        EXPECT_DOUBLE_EQ(limiter->acquire(), 20);
        EXPECT_DOUBLE_EQ(limiter->acquire(), 2.5);
    });
}

TEST(RateLimiterTest, StopSetBeforehandReturnsAtOnceAndRecordsNoStart) {
    auto clock = ManualClock::make();
    auto limiter = clock->run([] { return std::make_shared<RateLimiter>(1, 1, 1); });
    Signal stop;
    stop.set();
    clock->run([&] {
        const double before = Clock::now();
        EXPECT_EQ(limiter->acquire(&stop), 0);
        EXPECT_EQ(Clock::now(), before);
        // No start was recorded and no slot reserved: the next caller goes at once.
        EXPECT_EQ(limiter->acquire(), 0);
        EXPECT_EQ(Clock::now(), before);
    });
}

TEST(RateLimiterTest, StopDuringABlockSleepReturnsTheSecondsActuallySlept) {
    auto clock = ManualClock::make(ManualClock::START, ManualClock::Mode::Driven);
    auto limiter = sharedShape(*clock);
    clock->run([&] { limiter->trip(); });
    Signal stop;
    std::atomic<double> slept{-1};
    std::thread worker(clock->context()->bind([&] { slept = limiter->acquire(&stop); }));
    clock->waitForSleepers(1);
    clock->advance(7);
    stop.set();
    worker.join();
    EXPECT_DOUBLE_EQ(slept.load(), 7);
}

TEST(RateLimiterTest, ABlockThatBeginsDuringTheSpacingWaitIsWaitedOut) {
    auto clock = ManualClock::make(ManualClock::START, ManualClock::Mode::Driven);
    auto limiter = sharedShape(*clock);
    clock->run([&] { limiter->acquire(); });  // first start, at once
    std::atomic<double> slept{-1};
    std::thread worker(clock->context()->bind([&] { slept = limiter->acquire(); }));
    clock->waitForSleepers(1);  // waiting 1.25 s for its slot
    clock->run([&] { limiter->trip(); });
    clock->advance(1.25);  // slot reached, but a 20 s block runs now
    while (clock->sleeps().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clock->advance(18.75);  // block over; a fresh slot is free at once
    worker.join();
    EXPECT_DOUBLE_EQ(slept.load(), 20);
    EXPECT_DOUBLE_EQ(clock->now(), ManualClock::START + 20);
}

TEST(RateLimiterTest, SetCeiling) {
    auto clock = ManualClock::make();
    clock->run([&] {
        auto limiter = std::make_shared<RateLimiter>(56, 48, 6);
        limiter->setCeiling(40);
        EXPECT_EQ(limiter->ceiling(), 40);
        EXPECT_DOUBLE_EQ(limiter->rate(), 40);
        EXPECT_DOUBLE_EQ(limiter->safeCeiling(), 40);
        limiter->setCeiling(100);  // no trip remembered: the safe ceiling follows
        EXPECT_DOUBLE_EQ(limiter->safeCeiling(), 100);
        EXPECT_DOUBLE_EQ(limiter->rate(), 40);  // the rate still has to climb
        limiter->setCeiling(0);
        EXPECT_EQ(limiter->ceiling(), 1);
        EXPECT_EQ(limiter->floor(), 6);  // fixed at creation

        auto tripped = std::make_shared<RateLimiter>(56, 48, 6);
        tripped->trip();
        clock->advance(1799);
        tripped->setCeiling(100);  // a refusal within 30 minutes is respected
        EXPECT_NEAR(tripped->safeCeiling(), 40.8, 1e-9);
        clock->advance(1);
        tripped->setCeiling(101);
        EXPECT_DOUBLE_EQ(tripped->safeCeiling(), 101);
    });
}

TEST(RateLimiterTest, CurrentRateRoundsHalfToEven) {
    auto clock = ManualClock::make();
    clock->run([&] {
        RateLimiter limiter(56, 48, 6);
        const std::pair<double, int> cases[] = {{24.5, 24}, {25.5, 26}, {40.8, 41}, {6.4, 6}};
        for (auto [rate, rounded] : cases) {
            limiter.setRate(rate);
            EXPECT_EQ(limiter.currentRate(), rounded) << rate;
        }
    });
}

TEST(LimitersTest, SharedLimiterIsMadeOncePerContextInsideThatContext) {
    auto clock = ManualClock::make(5000.0);
    auto context = clock->context();
    std::shared_ptr<RateLimiter> a, b;
    std::thread t1(context->bind([&] { a = Limiters::rec(); }));
    std::thread t2(context->bind([&] { b = Limiters::rec(); }));
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->ceiling(), 56);
    EXPECT_DOUBLE_EQ(a->rate(), 48);
    EXPECT_EQ(a->floor(), 6);
    // Created on this context's clock: a trip's block is measured from virtual time.
    clock->run([&] {
        a->trip();
        EXPECT_DOUBLE_EQ(a->coolingDown(), 20);
        EXPECT_TRUE(Limiters::anyCoolingDown());
    });
    // Another context has its own limiter.
    auto other = ManualClock::make();
    other->run([&] {
        EXPECT_NE(Limiters::rec(), a);
        EXPECT_FALSE(Limiters::anyCoolingDown());
    });
}

TEST(LimitersTest, SizeRecCeiling) {
    auto clock = ManualClock::make();
    clock->run([&] {
        const std::pair<int, int> cases[] = {{0, 56},   {1, 56},   {12, 56},    {13, 60},
                                             {27, 116}, {28, 120}, {1000, 120}, {-5, 56}};
        for (auto [units, ceiling] : cases) {
            Limiters::sizeRecCeiling(units);
            EXPECT_EQ(Limiters::rec()->ceiling(), ceiling) << units;
        }
    });
}

TEST(LimitersTest, StandDownAllReachesTheSharedLimiter) {
    auto clock = ManualClock::make();
    clock->run([&] {
        EXPECT_FALSE(Limiters::anyCoolingDown());
        Limiters::standDownAll(2700);
        EXPECT_DOUBLE_EQ(Limiters::rec()->coolingDown(), 2700);
        EXPECT_TRUE(Limiters::anyCoolingDown());
        EXPECT_EQ(Limiters::all().size(), 1u);
    });
}

TEST(LimitersTest, PerUnitLimitersOnlyWhenTheContextAsksForThem) {
    auto clock = ManualClock::make();
    clock->run([&] {
        EXPECT_FALSE(Limiters::recLimitIsPerURL());
        EXPECT_EQ(Limiters::forUnit("232447", "2025-07"), Limiters::rec());
        RunContext::current()->update([](RunContext::Values& v) { v.recLimitIsPerURL = true; });
        auto unit = Limiters::forUnit("232447", "2025-07");
        EXPECT_NE(unit, Limiters::rec());
        EXPECT_EQ(Limiters::forUnit("232447", "2025-07"), unit);
        EXPECT_NE(Limiters::forUnit("232447", "2025-08"), unit);
        EXPECT_EQ(Limiters::allLive().size(), 3u);
        EXPECT_EQ(RunContext::current()->perUnitLimiters().get().count("232447|2025-07"), 1u);
        Limiters::resetPerUnit();
        EXPECT_EQ(Limiters::allLive().size(), 1u);
    });
}

TEST(PyReprTest, QuotesAndEscapes) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "None"},
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "\"it's\""},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\tb", "'a\\tb'"},
        {"a\nb\rc", "'a\\nb\\rc'"},
        {"a\r\nb", "'a\r\nb'"},  // one character, copied unchanged
        {"back\\slash", "'back\\\\slash'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(pyRepr(text), expected) << (text ? *text : "<none>");
    }
}

}  // namespace
}  // namespace tarnbell
