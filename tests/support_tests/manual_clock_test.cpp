/*
 * Checks a manually moved clock both through the static Clock calls of code running in its
 * RunContext and through direct calls on the object. In auto-advance a sleep moves time forward
 * itself and returns. In driven mode a sleeper blocks a real thread until the test moves time,
 * sets its signal or leaves the mode. The driven tests therefore start a thread, wait until it is
 * asleep, act, and join it before reading the plain variables it wrote.
 */
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace tarnbell::testing {
namespace {

using Mode = ManualClock::Mode;

TEST(ManualClockTest, ClockReadsInsideRunUseVirtualTime) {
    auto clock = ManualClock::make(ManualClock::START);
    clock->run([&] {
        EXPECT_EQ(Clock::now(), ManualClock::START);
        EXPECT_EQ(Clock::today(), Day::of(ManualClock::START));
        Clock::sleep(86400 * 3);
        EXPECT_EQ(Clock::now(), ManualClock::START + 86400 * 3);
        EXPECT_EQ(Clock::today(), Day::of(ManualClock::START).adding(3));
    });
    // run hands back the callable's result. The next line evaluates the same expression outside
    // run, showing that the binding does not leak into the calling thread.
    EXPECT_EQ(clock->run([] { return RunContext::current(); }), clock->context());
    EXPECT_NE(RunContext::current(), clock->context());
}

TEST(ManualClockTest, AutoAdvanceRunsADeadlineLoopWithoutWaiting) {
    auto clock = ManualClock::make();
    // Each round adds 0.25 to virtual time, so 22 / 0.25 = 88 rounds reach the deadline exactly
    // and the strict comparison ends the loop.
    int rounds = clock->run([] {
        const double deadline = Clock::now() + 22;
        int n = 0;
        while (Clock::now() < deadline) {
            Clock::sleep(0.25);
            ++n;
        }
        return n;
    });
    EXPECT_EQ(rounds, 88);
    EXPECT_EQ(clock->now(), ManualClock::START + 22);
}

TEST(ManualClockTest, AutoAdvanceSleepWithASetSignalSpendsNoTime) {
    auto clock = ManualClock::make();
    Signal stop;
    clock->run([&] {
        EXPECT_FALSE(Clock::wait(stop, 15));
        EXPECT_EQ(Clock::now(), ManualClock::START + 15);
        stop.set();
        EXPECT_TRUE(Clock::wait(stop, 15));
        Clock::sleep(10, &stop);
        EXPECT_EQ(Clock::now(), ManualClock::START + 15);
        EXPECT_TRUE(stop.isSet());
    });
    // Requested durations are recorded even when the set signal cuts them to nothing: 40 seconds
    // are listed though time moved by 15.
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{15, 15, 10}));
}

TEST(ManualClockTest, OddDurationsNeverMoveTimeBackOrToInfinity) {
    auto clock = ManualClock::make();
    clock->sleep(-5, nullptr);
    clock->sleep(std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_EQ(clock->now(), ManualClock::START);
    // An infinite request must still move time forward, but to a finite value, or later deadline
    // arithmetic would break down.
    clock->sleep(std::numeric_limits<double>::infinity(), nullptr);
    EXPECT_TRUE(std::isfinite(clock->now()));
    EXPECT_GT(clock->now(), ManualClock::START);
}

TEST(ManualClockTest, AutoAdvanceIsThreadSafe) {
    auto clock = ManualClock::make(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // A new thread does not start in the clock's context; bind carries it over so that the
        // static sleep reaches this clock. With 8 * 500 sleeps of 1 from time 0, a lost update
        // would show as less than 4000.
        threads.emplace_back(clock->context()->bind([] {
            for (int i = 0; i < 500; ++i) {
                Clock::sleep(1);
            }
        }));
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(clock->now(), 4000);
    EXPECT_EQ(clock->sleeps().size(), 4000u);
}

TEST(ManualClockTest, DrivenSleeperWakesOnlyWhenItsDeadlineIsReached) {
    auto clock = ManualClock::make(100, Mode::Driven);
    std::atomic<bool> woke{false};
    double wokeAt = 0;
    std::thread sleeper(clock->context()->bind([&] {
        Clock::sleep(15);
        wokeAt = Clock::now();
        woke = true;
    }));
    // Time may only move once the sleeper is registered; otherwise its deadline could be counted
    // from a later time than 100 and miss 115.
    clock->waitForSleepers(1);
    clock->advance(10);
    clock->advance(4.5);
    EXPECT_FALSE(woke.load()) << "woke before its deadline";  // not yet: at 114.5
    EXPECT_EQ(clock->sleepers(), 1);
    clock->advanceTo(200);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    // The jump goes from 114.5 straight to 200, so the sleeper reads 200 on waking, not its
    // deadline of 115.
    EXPECT_EQ(wokeAt, 200);
    EXPECT_EQ(clock->sleepers(), 0);
}

TEST(ManualClockTest, DrivenSleeperWakesWhenItsSignalIsSet) {
    auto clock = ManualClock::make(0, Mode::Driven);
    auto stop = std::make_shared<Signal>();
    bool sawStop = false;
    std::thread sleeper(clock->context()->bind([&] { sawStop = Clock::wait(*stop, 3600); }));
    clock->waitForSleepers(1);
    stop->set();
    sleeper.join();  // hangs if the set went unnoticed: time never moves here
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(clock->now(), 0);
}

TEST(ManualClockTest, LeavingDrivenModeReleasesSleepers) {
    auto clock = ManualClock::make(0, Mode::Driven);
    std::thread sleeper([&] { clock->sleep(50, nullptr); });
    clock->waitForSleepers(1);
    // Time stays short of the deadline of 50, so the mode change itself has to wake the thread or
    // the join would hang.
    clock->setMode(Mode::AutoAdvance);
    sleeper.join();
    EXPECT_EQ(clock->sleepers(), 0);
}

TEST(ManualClockTest, SetNowMovesBothWays) {
    auto clock = ManualClock::make(1000);
    clock->setNow(10);
    EXPECT_EQ(clock->now(), 10);
    clock->advanceTo(5);
    EXPECT_EQ(clock->now(), 10) << "advanceTo never goes back";
}

TEST(ManualClockTest, ContextIsKeptAndOutlivesTheClock) {
    std::shared_ptr<RunContext> context;
    {
        auto clock = ManualClock::make(50);
        context = clock->context();
        EXPECT_EQ(clock->context(), context);
    }
    // The test's own handle to the clock is gone here, yet the context still answers with the time
    // it was made with.
    EXPECT_EQ(context->withValue([] { return Clock::now(); }), 50);
}

}  // namespace
}  // namespace tarnbell::testing
