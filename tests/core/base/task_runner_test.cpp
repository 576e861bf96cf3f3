/*
 * Checks how a runner carries out pooled, delayed and own-thread work in a context, and how it
 * winds down. Record supplies work that notes its name, thread and context, and the test thread
 * blocks in waitFor until enough notes are in. Where order matters, signals or a pool of one
 * thread force it, so results don't hang on scheduling. The last tests are about lifetime: a
 * context must live while its work runs and be freed afterwards.
 */
#include "core/base/task_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/run_context.h"

namespace tarnbell {
namespace {

// Records what ran, where and in which context; waits (real time, bounded) for a count.
struct Record {
    // Guards the three vectors, which grow together: before any sorting, the same index in each
    // describes the same run.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<RunContext>> contexts;
    std::vector<std::thread::id> threads;

    // The returned function keeps `this`, so the record has to outlive the work it is given to.
    std::function<void()> note(std::string name) {
        return [this, name] {
            char thread[32] = {};
            pthread_getname_np(pthread_self(), thread, sizeof thread);
            {
                std::lock_guard<std::mutex> guard(lock);
                names.push_back(name + "@" + thread);
                contexts.push_back(RunContext::current());
                threads.push_back(std::this_thread::get_id());
            }
            // Called after the lock is released, so a woken waiter does not run straight into a
            // held mutex.
            changed.notify_all();
        };
    }
    // Gives back the count reached even on a timeout, so a caller's comparison fails instead of
    // the test hanging. The predicate also covers notes made before the wait began.
    size_t waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return names.size() >= count; });
        return names.size();
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return names.size();
    }
};

TEST(TaskRunner, RunsWorkOffTheCallersThreadInItsContextOnNamedThreads) {
    auto context = RunContext::make();
    Record record;
    {
        TaskRunner runner("runner-with-a-long-name", context);
        ASSERT_TRUE(runner.post(record.note("posted")));
        ASSERT_TRUE(runner.postAfter(0.01, record.note("delayed")));
        ASSERT_TRUE(runner.startThread("own-thread", record.note("own")));
        // All three must have run before the block ends, because destroying the runner drops work
        // that is still waiting.
        ASSERT_EQ(record.waitFor(3), 3u);
    }
    // The three run on different threads in no fixed order, so the names are sorted before
    // comparing. No lock is needed once the runner is gone.
    std::sort(record.names.begin(), record.names.end());
    // Linux keeps 15 characters of a thread name, which cuts "runner-with-a-long-name" to
    // "runner-with-a-l".
    EXPECT_EQ(record.names, (std::vector<std::string>{"delayed@runner-with-a-l", "own@own-thread",
                                                      "posted@runner-with-a-l"}));
    for (const auto& seen : record.contexts) {
        EXPECT_EQ(seen, context);
    }
    for (const auto& thread : record.threads) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(TaskRunner, DelayedWorkRunsInDueOrderAndNeverOnceCancelled) {
    Record record;
    TaskRunner runner("order");
    auto late = runner.postAfter(0.2, record.note("late"));
    // Due before both others, so once "late" has run, a missing "cancelled" means it was cancelled
    // and not merely still waiting.
    auto cancelled = runner.postAfter(0.05, record.note("cancelled"));
    auto early = runner.postAfter(0.1, record.note("early"));
    cancelled->cancel();
    ASSERT_EQ(record.waitFor(2), 2u);
    // Ends the runner's threads, so the names can be read without the lock.
    runner.stop();
    EXPECT_EQ(record.names, (std::vector<std::string>{"early@order", "late@order"}));
}

TEST(TaskRunner, StopDropsWaitingWorkRefusesNewWorkAndJoinsRunningWork) {
    TaskRunner runner("stopping", RunContext::current(), 1);
    std::atomic<bool> longWorkEnded{false};
    std::atomic<bool> ownThreadEnded{false};
    std::atomic<int> dropped{0};
    auto captured = std::make_shared<int>(0);
    Signal started;
    // The one pool thread is busy until the stop, so the next item still waits when it comes.
    ASSERT_TRUE(runner.post([&] {
        started.set();
        runner.stopping().wait(20);
        // Keeps the work going a little past the stop signal, so a stop that did not join would
        // return with the flag still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        longWorkEnded = true;
    }));
    ASSERT_TRUE(runner.post([&dropped, captured] { ++dropped; }));
    auto timer = runner.postAfter(30, [&dropped, captured] { ++dropped; });
    ASSERT_TRUE(timer);
    ASSERT_TRUE(runner.startThread("long", [&] {
        runner.stopping().wait(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ownThreadEnded = true;
    }));
    ASSERT_TRUE(started.wait(20));
    // One reference here, one in the queued item and one in the timer's function.
    EXPECT_EQ(captured.use_count(), 3);

    runner.stop();
    // Stop returns only once the work that was running has ended; what waited never ran, and
    // what it captured is gone.
    EXPECT_TRUE(longWorkEnded);
    EXPECT_TRUE(ownThreadEnded);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_TRUE(runner.stopping().isSet());
    EXPECT_FALSE(runner.post([&] { ++dropped; }));
    // A refused delayed post gives a null handle, where the other two return false.
    EXPECT_EQ(runner.postAfter(0, [&] { ++dropped; }), nullptr);
    EXPECT_FALSE(runner.startThread("late", [&] { ++dropped; }));
    EXPECT_TRUE(runner.waitIdle(0));
    EXPECT_EQ(dropped, 0);
}

TEST(TaskRunner, WaitIdleTellsWhenRunningWorkHasEnded) {
    TaskRunner runner("idle");
    Signal release;
    ASSERT_TRUE(runner.startThread("held", [&] { release.wait(20); }));
    // Times out with false, as the held thread cannot end before the release below.
    EXPECT_FALSE(runner.waitIdle(0.05));
    release.set();
    EXPECT_TRUE(runner.waitIdle(20));
}

TEST(TaskRunner, WorkMayDestroyItsOwnRunner) {
    // The work shares the outer pointer, so the holder outlives the runner that the work destroys
    // through it.
    auto owner =
        std::make_shared<std::unique_ptr<TaskRunner>>(std::make_unique<TaskRunner>("self"));
    Signal done;
    Signal otherStopped;
    TaskRunner& runner = **owner;
    ASSERT_TRUE(runner.startThread("other", [&] { otherStopped.set(); }));
    ASSERT_TRUE(otherStopped.wait(20));
    ASSERT_TRUE(runner.post([owner, &done] {
        owner->reset();  // stops and joins from inside its own work
        // Runs after the runner is gone, so the running function and its captures must not depend
        // on the runner's storage.
        done.set();
    }));
    EXPECT_TRUE(done.wait(20));
}

TEST(TaskRunner, AnExceptionEndsTheWorkNotTheThread) {
    TaskRunner runner("throws", RunContext::current(), 1);
    Record record;
    ASSERT_TRUE(runner.post([] { throw std::runtime_error("boom"); }));
    // With a single pool thread, this can run only if that thread survived the exception.
    ASSERT_TRUE(runner.post(record.note("after")));
    EXPECT_EQ(record.waitFor(1), 1u);
}

TEST(TaskRunner, ThreadsOfTheirOwnThatEndedAreJoinedAsNewOnesStart) {
    TaskRunner runner("reaped");
    Record record;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(runner.startThread("short", record.note("short")));
        // Each round waits for its own note, so one thread's work is noted before the next thread
        // starts.
        ASSERT_EQ(record.waitFor(i + 1), static_cast<size_t>(i + 1));
    }
    EXPECT_TRUE(runner.waitIdle(20));
}

TEST(TaskRunner, TheContextsOwnRunnerEndsWithTheContext) {
    Record record;
    std::weak_ptr<RunContext> gone;
    {
        auto context = RunContext::make();
        gone = context;
        ASSERT_TRUE(context->tasks().post(record.note("posted")));
        // The runner holds its context only while work runs, so the context can go.
        ASSERT_EQ(record.waitFor(1), 1u);
        std::lock_guard<std::mutex> guard(record.lock);
        // The notes hold strong references to the context and would keep it alive past this block.
        record.contexts.clear();
    }
    // The pool thread lets go of it as its work returns.
    for (int i = 0; i < 2000 && !gone.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone.expired());
}

TEST(TaskRunner, WorkInProgressKeepsItsContextUntilItEnds) {
    Signal release;
    Signal started;
    std::weak_ptr<RunContext> watched;
    std::atomic<bool> sawContext{false};
    {
        auto context = RunContext::make();
        watched = context;
        // Captures a weak pointer, so the function itself does not keep the context alive and only
        // the runner's hold is tested.
        ASSERT_TRUE(context->tasks().startThread("holder", [&, weak = watched] {
            started.set();
            release.wait(20);
            sawContext = RunContext::current() == weak.lock();
        }));
        ASSERT_TRUE(started.wait(20));
    }
    // The local pointer is gone by now, so the running work is what still holds the context.
    EXPECT_FALSE(watched.expired());
    release.set();
    for (int i = 0; i < 2000 && !watched.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(sawContext);
}

}  // namespace
}  // namespace tarnbell
