#include "core/grab/timer_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/manual_timer_queue.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::ManualTimerQueue;

// Counts runs and the threads they ran on; waits (real time, bounded) for a number of runs.
struct Runs {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;

    std::shared_ptr<DelayedWork> item() {
        return std::make_shared<DelayedWork>([this] {
            {
                std::lock_guard<std::mutex> guard(lock);
                threads.push_back(std::this_thread::get_id());
            }
            changed.notify_all();
        });
    }
    size_t waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return threads.size() >= count; });
        return threads.size();
    }
};

TEST(DelayedWork, RunsOnceAndNeverAfterItWasCancelled) {
    int runs = 0;
    auto captured = std::make_shared<int>(0);
    DelayedWork once([&runs, captured] { ++runs; });
    once.perform();
    once.perform();
    EXPECT_EQ(runs, 1);

    DelayedWork cancelled([&runs, captured] { ++runs; });
    EXPECT_EQ(captured.use_count(), 2);  // `once` let go of its copy when it ran
    cancelled.cancel();
    EXPECT_EQ(captured.use_count(), 1);  // cancelling lets go of what the work captured
    cancelled.perform();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(cancelled.isCancelled());
}

TEST(ThreadTimerQueue, RunsDueItemsOffTheCallersThreadAndSkipsCancelledOnes) {
    Runs runs;
    {
        ThreadTimerQueue queue;
        std::shared_ptr<DelayedWork> cancelled = runs.item();
        queue.enqueue(0.05, cancelled);
        cancelled->cancel();
        queue.enqueue(0, runs.item());
        queue.enqueue(-3, runs.item());
        queue.enqueue(std::nan(""), runs.item());
        EXPECT_EQ(runs.waitFor(3), 3u);
        // An item far in the future is dropped, not waited for, when the queue goes.
        queue.enqueue(3600, runs.item());
    }
    std::lock_guard<std::mutex> guard(runs.lock);
    ASSERT_EQ(runs.threads.size(), 3u);
    for (const std::thread::id& id : runs.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(ThreadTimerQueue, AnItemThatBlocksDoesNotHoldBackTheNextOne) {
    Runs runs;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    ThreadTimerQueue queue(2);
    queue.enqueue(0, std::make_shared<DelayedWork>([&] {
                      std::unique_lock<std::mutex> guard(gate);
                      opened.wait_for(guard, std::chrono::seconds(20), [&] { return open; });
                  }));
    queue.enqueue(0, runs.item());
    EXPECT_EQ(runs.waitFor(1), 1u);
    {
        std::lock_guard<std::mutex> guard(gate);
        open = true;
    }
    opened.notify_all();
}

TEST(ThreadTimerQueue, AnItemMayDropTheLastOwnerOfItsOwnQueue) {
    // Hold timers own their queue and their items hold them weakly: when an item's run drops
    // the last owner, the queue goes from inside one of its own workers.
    Runs runs;
    auto owner =
        std::make_shared<std::shared_ptr<ThreadTimerQueue>>(std::make_shared<ThreadTimerQueue>());
    std::shared_ptr<ThreadTimerQueue> queue = *owner;
    std::shared_ptr<DelayedWork> last = runs.item();
    queue->enqueue(0, std::make_shared<DelayedWork>([owner, last] {
                       owner->reset();  // the queue now lives only in `held` below
                   }));
    std::weak_ptr<ThreadTimerQueue> watch = queue;
    queue->enqueue(0, std::make_shared<DelayedWork>([held = std::move(queue), last]() mutable {
                       held.reset();
                       last->perform();
                   }));
    EXPECT_EQ(runs.waitFor(1), 1u);
    // Whichever item ran last destroyed the queue; nothing deadlocked or crashed.
    for (int i = 0; i < 2000 && !watch.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(watch.expired());
}

TEST(ManualTimerQueue, RunsItemsInDueOrderAtTheirOwnMomentsIncludingThoseTheyEnqueue) {
    auto clock = ManualClock::make();
    ManualTimerQueue queue(clock);
    std::vector<std::string> ran;
    auto note = [&](std::string name) {
        return std::make_shared<DelayedWork>([&ran, &clock, name] {
            ran.push_back(name + "@" +
                          std::to_string(static_cast<int>(clock->now() - ManualClock::START)));
        });
    };
    queue.enqueue(20, note("b"));
    queue.enqueue(10, note("a"));
    queue.enqueue(20, note("c"));  // same moment as b: after it
    queue.enqueue(5, std::make_shared<DelayedWork>([&] {
                      ran.push_back("chain");
                      queue.enqueue(1, note("chained"));
                  }));
    std::shared_ptr<DelayedWork> cancelled = note("cancelled");
    queue.enqueue(1, cancelled);
    cancelled->cancel();

    EXPECT_EQ(queue.pendingDelays(), (std::vector<double>{5, 10, 20, 20}));
    EXPECT_EQ(queue.advance(15), 3);
    EXPECT_EQ(clock->now(), ManualClock::START + 15);
    EXPECT_TRUE(queue.runNext());
    EXPECT_TRUE(queue.runNext());
    EXPECT_FALSE(queue.runNext());
    EXPECT_EQ(ran, (std::vector<std::string>{"chain", "chained@6", "a@10", "b@20", "c@20"}));
}

}  // namespace
}  // namespace tarnbell
