/*
 * Checks how long UnitBreaker keeps a refused campground-month paused, with times passed in as
 * plain numbers so that a test can jump ahead freely. trip() records a refusal and returns the
 * pause left in whole seconds; coolingDown() and openCount() then read that same history at a
 * chosen time. Since the history drives the next pause, the order of the trip() calls inside a
 * test matters. The last test instead checks that threads bound to one run context share a
 * breaker.
 */
#include "core/service/unit_breaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/base/run_context.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

const RecCacheUnit JULY{"232447", "2025-07"};
const RecCacheUnit AUGUST{"232447", "2025-08"};
const RecCacheUnit OTHER_PARK{"233232", "2025-07"};
constexpr double T = 1'700'000'000.0;

TEST(UnitBreakerTest, FirstRefusalPausesOnlyThatMonthFor20Seconds) {
    UnitBreaker breaker;
    EXPECT_EQ(breaker.trip(JULY, T, 0), 20);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T), 20);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T + 12.5), 7.5);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T + 20), 0);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T + 30), 0);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(AUGUST, T), 0);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(OTHER_PARK, T), 0);
    EXPECT_EQ(breaker.openCount(T + 19.9), 1);
    EXPECT_EQ(breaker.openCount(T + 20), 0);
}

// Six back-to-back refusals fall at T, T+20, T+60, T+140, T+300 and T+540; the doubling stops at
// 240. The 600 s run from the start of the latest pause, not from its end: 599 s after it still
// escalates, 600 s starts over at 20.
TEST(UnitBreakerTest, EscalatesWhileRefusalsComeWithin600SecondsAndStartsOverAfter) {
    UnitBreaker breaker;
    std::vector<std::int64_t> pauses;
    double now = T;
    for (int i = 0; i < 6; ++i) {
        pauses.push_back(breaker.trip(JULY, now, 0));
        now += breaker.coolingDown(JULY, now);  // next refusal right as the pause ends
    }
    EXPECT_EQ(pauses, (std::vector<std::int64_t>{20, 40, 80, 160, 240, 240}));
    const double lastBegan = now - 240;
    EXPECT_EQ(breaker.trip(JULY, lastBegan + 599, 0), 240);
    EXPECT_EQ(breaker.trip(JULY, lastBegan + 599 + 600, 0), 20);  // quiet spell of 600 s
}

TEST(UnitBreakerTest, RefusalDuringAPauseNeverEscalates) {
    UnitBreaker breaker;
    breaker.trip(JULY, T, 0);
    EXPECT_EQ(breaker.trip(JULY, T + 5, 0), 15);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T + 5), 15);
    // The pause now ends at T+65, which is why 55 s are left at T+10 below.
    EXPECT_EQ(breaker.trip(JULY, T + 5, 60), 60);  // a longer minimum extends it
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T + 5), 60);
    EXPECT_EQ(breaker.trip(JULY, T + 10, 10), 55);  // a shorter one does not shorten it
    // The step stayed 20: the next pause after this one is 40, not more.
    EXPECT_EQ(breaker.trip(JULY, T + 70, 0), 40);
}

TEST(UnitBreakerTest, ServiceMinimumLengthensThePauseButNotTheStep) {
    UnitBreaker breaker;
    EXPECT_EQ(breaker.trip(JULY, T, 90), 90);
    EXPECT_DOUBLE_EQ(breaker.coolingDown(JULY, T), 90);
    EXPECT_EQ(breaker.trip(JULY, T + 100, 0), 40);  // step 20 doubled, not 180
    EXPECT_EQ(breaker.trip(AUGUST, T, 12.3), 20);   // the step is larger
    // The returned seconds are rounded up, 20.2 to 21, while coolingDown() keeps the fraction.
    // NEAR is needed because doubles around 1.7e9 lie about 2.4e-7 apart.
    EXPECT_EQ(breaker.trip(OTHER_PARK, T, 20.2), 21);
    EXPECT_NEAR(breaker.coolingDown(OTHER_PARK, T), 20.2, 1e-6);
}

TEST(UnitBreakerTest, NonsensicalMinimumsAreCleaned) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double minimum : {nan, -5.0, inf, -inf}) {
        UnitBreaker breaker;
        EXPECT_EQ(breaker.trip(JULY, T, minimum), 20) << minimum;
    }
    UnitBreaker breaker;
    // A finite but enormous minimum is capped near 2^62 instead of overflowing the integer;
    // doubles of that size are 1024 apart, hence the tolerance.
    const std::int64_t huge = breaker.trip(JULY, T, 1e30);
    EXPECT_GE(huge, 4611686018427387904LL - 2048);
    EXPECT_LE(huge, 4611686018427387904LL + 2048);
}

TEST(UnitBreakerTest, CountsMonthsPausedAtOnce) {
    UnitBreaker breaker;
    breaker.trip(JULY, T, 0);
    breaker.trip(AUGUST, T + 1, 0);
    EXPECT_EQ(breaker.openCount(T + 2), 2);
    EXPECT_FALSE(breaker.shouldStandDownAll(T + 2));
    breaker.trip(OTHER_PARK, T + 2, 0);
    EXPECT_EQ(breaker.openCount(T + 2), 3);
    EXPECT_TRUE(breaker.shouldStandDownAll(T + 2));
    EXPECT_EQ(breaker.openCount(T + 20.5), 2);  // July's pause is over; its entry stays
    breaker.clear();
    EXPECT_EQ(breaker.openCount(T + 2), 0);
    // T+30 lies within 600 s of July's first refusal, so without clear() this would be 40.
    EXPECT_EQ(breaker.trip(JULY, T + 30, 0), 20);  // history forgotten: no escalation
}

TEST(UnitBreakersTest, OneBreakerPerRunContext) {
    auto clock = testing::ManualClock::make();
    auto context = clock->context();
    std::shared_ptr<UnitBreaker> a, b;
    std::thread t1(context->bind([&] { a = UnitBreakers::rec(); }));
    std::thread t2(context->bind([&] { b = UnitBreakers::rec(); }));
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    auto other = testing::ManualClock::make();
    other->run([&] { EXPECT_NE(UnitBreakers::rec(), a); });
}

}  // namespace
}  // namespace tarnbell
