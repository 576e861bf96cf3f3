/*
 * Checks two thread primitives: Locked, a value reached through get, set and with, and Signal, a
 * flag that threads can wait on. The Locked cases separate what a caller may keep, a copy, from
 * what it may change in place inside with, and then let eight threads compete for one value. The
 * Signal cases go from a lone thread to several threads released by one set.
 */
#include "core/base/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnbell {
namespace {

TEST(LockedTest, GetReturnsAnIndependentCopy) {
    Locked<std::vector<int>> box(std::vector<int>{1, 2});
    auto copy = box.get();
    copy.push_back(3);
    EXPECT_EQ(box.get(), (std::vector<int>{1, 2}));
    box.set({7});
    EXPECT_EQ(box.get(), std::vector<int>{7});
    EXPECT_EQ(copy, (std::vector<int>{1, 2, 3}));
}

TEST(LockedTest, WithChangesInPlaceAndReturnsTheBodysResult) {
    Locked<std::string> box("ab");
    size_t size = box.with([](std::string& s) {
        s += "cd";
        return s.size();
    });
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(box.get(), "abcd");

    // A body that returns nothing has to compile as well, so this line also checks the template.
    box.with([](std::string& s) { s.clear(); });
    EXPECT_EQ(box.get(), "");
}

TEST(LockedTest, WithReturningAReferenceHandsOutACopy) {
    Locked<std::string> box("x");
    auto taken = box.with([](std::string& s) -> std::string& { return s; });
    taken += "y";
    EXPECT_EQ(box.get(), "x");
}

TEST(LockedTest, SharedReferenceIsGuardedButNotItsTarget) {
    auto shared = std::make_shared<int>(1);
    Locked<std::shared_ptr<int>> box(shared);
    *box.get() = 5;  // the box guards the pointer only
    EXPECT_EQ(*shared, 5);
    box.set(nullptr);
    // The box and the local variable made two owners, and the pointer from box.get() died with its
    // statement. Dropping the box's reference leaves 1.
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(LockedTest, ConcurrentIncrementsAreNotLost) {
    auto box = std::make_shared<Locked<int>>(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([box] {
            for (int i = 0; i < 1000; ++i) {
                // An increment is a read, an add and a write. The total of 8 * 1000 holds only if
                // the lock spans the whole body; get followed by set could lose steps.
                box->with([](int& v) { ++v; });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(box->get(), 8000);
}

TEST(SignalTest, FlagFollowsSetAndClear) {
    Signal signal;
    EXPECT_FALSE(signal.isSet());
    signal.clear();
    EXPECT_FALSE(signal.isSet());
    signal.set();
    signal.set();
    EXPECT_TRUE(signal.isSet());
    signal.clear();
    EXPECT_FALSE(signal.isSet());
}

TEST(SignalTest, NonPositiveOrNanTimeoutAnswersAtOnce) {
    // NaN compares false with every number, so a test such as timeout <= 0 alone would let it
    // through.
    for (double timeout : {0.0, -1.0, -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        Signal signal;
        EXPECT_FALSE(signal.wait(timeout)) << timeout;
        signal.set();
        EXPECT_TRUE(signal.wait(timeout)) << timeout;
    }
}

TEST(SignalTest, SetSignalReturnsAtOnceEvenWithAnEndlessTimeout) {
    Signal signal;
    signal.set();
    EXPECT_TRUE(signal.wait(std::numeric_limits<double>::infinity()));
    // Finite, but far too large for a count of clock ticks, so a plain conversion would overflow.
    EXPECT_TRUE(signal.wait(1e300));
    EXPECT_TRUE(signal.isSet()) << "waiting must not clear the flag";
}

TEST(SignalTest, ShortTimeoutOnAnUnsetSignalGivesFalse) {
    Signal signal;
    EXPECT_FALSE(signal.wait(0.02));
}

TEST(SignalTest, OneSetReleasesAllPresentAndFutureWaiters) {
    auto signal = std::make_shared<Signal>();
    std::atomic<int> waiting{0};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&, signal] {
            ++waiting;
            // Endless for a test: only set() can end it.
            if (signal->wait(3600)) {
                ++released;
            }
        });
    }
    // Shows that both threads have started, not that they are blocked already. A thread that
    // reaches wait after set() still finds the flag set.
    while (waiting.load() < 2) {
        std::this_thread::yield();
    }
    signal->set();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(released.load(), 2);

    bool late = false;
    std::thread third([&] { late = signal->wait(3600); });
    third.join();
    EXPECT_TRUE(late);
}

}  // namespace
}  // namespace tarnbell
