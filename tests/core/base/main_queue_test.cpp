/*
 * Hands work to the main thread in two ways: postToMain leaves it for later, and runOnMainAndWait
 * blocks until it has run and returns its result. ScopedMainQueue installs a queue for one scope,
 * and the free functions act on whichever queue is installed. With PumpedMainQueue the test's own
 * thread plays main and runs work on request; ThreadMainQueue runs it on a separate thread.
 */
#include "core/base/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pumped_main_queue.h"
#include "tests/support/scoped_main_queue.h"
#include "tests/support/thread_main_queue.h"

namespace tarnbell {
namespace {

using testing::PumpedMainQueue;
using testing::ScopedMainQueue;
using testing::ThreadMainQueue;

TEST(MainQueue, NothingRunsWithoutAnInstalledQueue) {
    ScopedMainQueue none(nullptr);
    bool ran = false;
    EXPECT_FALSE(postToMain([&] { ran = true; }));
    EXPECT_FALSE(runOnMainAndWait([&] { ran = true; }));
    // A body with a result reports refusal as an empty optional, a void body as false.
    EXPECT_EQ(runOnMainAndWait([] { return 7; }), std::nullopt);
    EXPECT_FALSE(isMainThread());
    EXPECT_FALSE(ran);
}

TEST(MainQueue, PostedWorkRunsInOrderWhenTheMainThreadGetsToIt) {
    auto main = std::make_shared<PumpedMainQueue>();
    ScopedMainQueue installed(main);
    std::vector<int> order;
    EXPECT_TRUE(postToMain([&] {
        order.push_back(1);
        // Posted while runPending is at work, so it lands behind 2, which was queued before the
        // run began. The run also picks up this late arrival, hence a count of 3.
        postToMain([&] { order.push_back(3); });
    }));
    EXPECT_TRUE(postToMain([&] { order.push_back(2); }));
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(main->runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, RunAndWaitOnTheMainThreadRunsAtOnce) {
    auto main = std::make_shared<PumpedMainQueue>();
    ScopedMainQueue installed(main);
    EXPECT_TRUE(isMainThread());
    EXPECT_EQ(runOnMainAndWait([] { return std::string("now"); }), "now");
    // Queueing here would deadlock, since the thread that waits is the one that must run the work.
    // The empty queue shows that the body ran directly.
    EXPECT_EQ(main->pendingCount(), 0u);
}

TEST(MainQueue, RunAndWaitFromAWorkerRunsOnMainAndHandsBackTheResult) {
    auto main = std::make_shared<PumpedMainQueue>();
    ScopedMainQueue installed(main);
    std::optional<int> answer;
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        answer = runOnMainAndWait([&] {
            ranOnMain = isMainThread();
            return 42;
        });
    });
    // The worker stays blocked until its request has run on this thread, so joining it first would
    // hang.
    ASSERT_TRUE(main->runNext());
    worker.join();
    EXPECT_EQ(answer, 42);
    EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, WorkDroppedAtShutDownReleasesTheWaiter) {
    auto main = std::make_shared<PumpedMainQueue>();
    ScopedMainQueue installed(main);
    // Starts at -1, so the 0 after the first join can come only from a wait that ended without
    // running its body.
    std::atomic<int> outcome{-1};
    std::thread worker([&] { outcome = runOnMainAndWait([] {}) ? 1 : 0; });
    // Wait (real time) until the request is queued, then shut the queue down under it.
    while (main->pendingCount() == 0) {
        std::this_thread::yield();
    }
    main->close();
    worker.join();
    EXPECT_EQ(outcome, 0);
    // A closed queue refuses outright.
    EXPECT_FALSE(postToMain([] {}));
    std::thread late([&] { outcome = runOnMainAndWait([] {}) ? 1 : 0; });
    late.join();
    EXPECT_EQ(outcome, 0);
}

TEST(MainQueue, AnExceptionOnMainReachesTheWaiter) {
    auto main = std::make_shared<ThreadMainQueue>();
    ScopedMainQueue installed(main);
    bool caught = false;
    try {
        // Thrown on the queue's thread and caught on this one, so the exception has to be carried
        // across with its type and text intact.
        runOnMainAndWait([]() -> void { throw std::runtime_error("page gone"); });
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "page gone";
    }
    EXPECT_TRUE(caught);
    // The main thread survives it.
    EXPECT_EQ(runOnMainAndWait([] { return 5; }), 5);
}

TEST(MainQueue, ADedicatedThreadActsAsMain) {
    auto main = std::make_shared<ThreadMainQueue>();
    ScopedMainQueue installed(main);
    EXPECT_FALSE(isMainThread());
    EXPECT_EQ(runOnMainAndWait([] { return isMainThread(); }), true);

    std::atomic<int> count{0};
    for (int i = 0; i < 100; ++i) {
        postToMain([&] { ++count; });
    }
    // Posting does not wait, so without this the count could be read while some of the 100
    // increments are still queued.
    main->drain();
    EXPECT_EQ(count, 100);
}

TEST(MainQueue, InstallAnswersThePreviousQueue) {
    auto first = std::make_shared<PumpedMainQueue>();
    auto second = std::make_shared<PumpedMainQueue>();
    ScopedMainQueue outer(first);
    {
        // Leaving the block restores the queue that was in force when inner was made, so nested
        // scopes have to end in reverse order.
        ScopedMainQueue inner(second);
        EXPECT_EQ(MainQueue::installed(), second);
    }
    EXPECT_EQ(MainQueue::installed(), first);
}

}  // namespace
}  // namespace tarnbell
