/*
 * Checks the messages a watch sends to its owner, and how its worker is started, stopped and kept
 * alive. The message tests call the watch inside clock->run and read what a recording owner
 * received. The lifecycle tests start a worker, by default under a clock that the test moves by
 * hand. They usually wait until it sleeps before they act, and wait until it has finished before
 * they read what it left. The last tests use the lifecycle object alone, without a watch.
 */
#include "core/watch/monitor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "core/base/task_runner.h"
#include "core/service/monitor_log_sink.h"
#include "tests/core/watch/watch_test_fixture.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::RecordingMonitorDelegate;
using testing::StubSweeper;
using testing::WatchTest;

// ---- Page messages ----

using MonitorMessagesTest = WatchTest;

TEST_F(MonitorMessagesTest, PushOnlySendsAStampedLogMessage) {
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    clock->run([&] {
        watch->pushOnly("Hello there", LogKind::activity);
        watch->log("About Wawona", LogKind::nearby, "Wawona");
    });
    const auto logs = owner->ofType("log");
    ASSERT_EQ(logs.size(), 2u);
    // Taken after the messages and still equal to their stamps, because nothing sleeps in between
    // and the manual clock stands still.
    const std::string stamp = clock->run([&] { return clockStamp(Clock::now()); });
    EXPECT_EQ(text(logs[0], "text"), "Hello there");
    EXPECT_EQ(text(logs[0], "kind"), "activity");
    EXPECT_EQ(text(logs[0], "at"), stamp);
    EXPECT_EQ(logs[0].find("campground"), nullptr);
    EXPECT_EQ(text(logs[1], "kind"), "nearby");
    EXPECT_EQ(text(logs[1], "campground"), "Wawona");
}

// The cap counts lines, and the line that sums up the rest comes on top of it: 61 lines with a cap
// of 60 give 61 items, the last of which speaks of 1 more.
TEST_F(MonitorMessagesTest, LogManyCapsTheItemsAndCountsTheRest) {
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    std::vector<LogLine> lines;
    for (int i = 0; i < 61; ++i) {
        lines.emplace_back("line " + std::to_string(i), LogKind::nearby,
                           std::optional<std::string>("Camp " + std::to_string(i)));
    }
    clock->run([&] {
        watch->logMany({}, 60);
        watch->logMany(lines, 60);
    });
    const auto batches = owner->ofType("logs");
    ASSERT_EQ(batches.size(), 1u) << "an empty list sends nothing";
    const JSONValue::Array* items = batches[0].find("items")->arrayValue();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 61u);
    // The first item's stamp is the measure for the others, as the lines of one batch share one
    // time.
    const std::string stamp = text(*(*items)[0].objectPairs(), "at");
    for (int i = 0; i < 60; ++i) {
        const auto& item = *(*items)[i].objectPairs();
        EXPECT_EQ(text(item, "text"), "line " + std::to_string(i));
        EXPECT_EQ(text(item, "campground"), "Camp " + std::to_string(i));
        EXPECT_EQ(text(item, "at"), stamp);
    }
    const auto& more = *(*items)[60].objectPairs();
    EXPECT_EQ(text(more, "text"), "…and 1 more this check (full detail in the log file).");
    EXPECT_EQ(text(more, "kind"), "nearby");
    EXPECT_EQ(more.find("campground"), nullptr);
}

// push and setCards hand back the owner's answer. A message answered with false has still been
// delivered, which is why all four calls are recorded.
TEST_F(MonitorMessagesTest, AnswersAreTheOwnersAndNothingWithoutOne) {
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    clock->run([&] {
        EXPECT_TRUE(watch->push(PageMessage::running(true)));
        owner->setPushAnswer(false);
        EXPECT_FALSE(watch->push(PageMessage::running(true)));
        EXPECT_FALSE(watch->setCards({}, "1:00:00 PM"));
        watch->post(PageMessage::watchCheck("Wawona", "2025-07", WatchCheckResult::quick, 3));
    });
    ASSERT_EQ(owner->entries().size(), 4u);
    EXPECT_EQ(owner->entries()[3].via, RecordingMonitorDelegate::Via::post);

    // The test gives up its hold on the owner. The calls below must answer false or return quietly
    // with nobody to receive them.
    owner.reset();
    clock->run([&] {
        EXPECT_FALSE(watch->push(PageMessage::running(true)));
        EXPECT_FALSE(watch->setCards({}, "1:00:00 PM"));
        EXPECT_FALSE(watch->setNearby({}, "1:00:00 PM", "", 0, 0));
        EXPECT_FALSE(watch->setCacheDial({}));
        watch->pushOnly("dropped", LogKind::activity);
        watch->post(PageMessage::checked("1:00:00 PM"));
    });
}

TEST_F(MonitorMessagesTest, AWatchWhoseOwnerIsGoneKeepsWatching) {
    auto sweeper = std::make_shared<StubSweeper>([](SweepHost& watch, int index) {
        Clock::sleep(1);
        if (index == 2) {
            watch.stop(true);
        }
        return SweepResult::done(false);
    });
    auto watch = makeWatch(sweeper);
    // Dropped before the loop starts, so the question whether to pause for a booking finds nobody
    // to answer it. The loop must take that as a no and reach all three sweeps.
    owner.reset();
    runLoop(*watch);
    EXPECT_EQ(sweeper->calls().size(), 3u);
}

TEST_F(MonitorMessagesTest, ActivitySinkReachesTheWatchOnlyWhileItLives) {
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    // The sink is given a weak pointer, so it does not prolong the watch's life. After the reset
    // its second call finds no watch and drops the text, which leaves one log message.
    auto sink = monitorActivitySink(std::weak_ptr<MonitorPushOnly>(watch));
    clock->run([&] { sink("Asked too fast; waiting."); });
    watch.reset();
    clock->run([&] { sink("nobody hears this"); });
    const auto logs = owner->ofType("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(text(logs[0], "text"), "Asked too fast; waiting.");
    EXPECT_EQ(text(logs[0], "kind"), "activity");
}

// ---- Lifecycle ----

class MonitorLifecycleTest : public WatchTest {
  protected:
    // In Driven mode virtual time stands still until a test advances it, so a worker that goes to
    // sleep stays asleep and can be caught in its wait.
    void SetUp() override { useClock(ManualClock::Mode::Driven); }

    // The three stop messages, in order, at the end of the recorded messages.
    void expectStopMessagesLast() {
        const auto entries = owner->entries();
        // Guards the indexing below. A failed ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_GE(entries.size(), 3u);
        const auto& last = entries[entries.size() - 1].wire;
        const auto& running = entries[entries.size() - 2].wire;
        const auto& line = entries[entries.size() - 3].wire;
        EXPECT_EQ(text(line, "type"), "log");
        EXPECT_EQ(text(line, "text"), "Watching stopped");
        EXPECT_EQ(text(running, "type"), "running");
        EXPECT_EQ(running.find("value")->boolValue(), false);
        EXPECT_EQ(text(last, "type"), "status");
        EXPECT_EQ(text(last, "text"), "Stopped.");
        EXPECT_EQ(text(last, "tone"), "idle");
    }
};

// A sweep after which the loop waits 15 s: it polled nothing.
SweepResult idleSweep(SweepHost&, int) {
    SweepResult result = SweepResult::done(false);
    result.cadence.lastSweep.campgroundsPolled = 0;
    return result;
}

struct StopCase {
    const char* name;
    // Runs before start, so a block or a booking is already in place when the loop first looks.
    std::function<void(Monitor&, RateLimiter&, RecordingMonitorDelegate&)> arrange;
    // Not reached in the block and booking cases, where the loop waits before its first sweep.
    StubSweeper::Body sweep;
};

class StopLatencyTest : public MonitorLifecycleTest,
                        public ::testing::WithParamInterface<StopCase> {};

// Once the worker sleeps, the time is noted, the watch stopped and the worker waited for. Nobody
// advances the clock, so a wait that had to run out first would hang here instead of passing late.
TEST_P(StopLatencyTest, AStopEndsTheWaitAtOnce) {
    auto sweeper = std::make_shared<StubSweeper>(GetParam().sweep);
    auto watch = makeWatch(sweeper);
    GetParam().arrange(*watch, *limiter(), *owner);
    watch->start();
    EXPECT_TRUE(watch->isRunning());
    clock->waitForSleepers(1);
    const double before = clock->now();

    watch->stop();
    watch->waitUntilFinished();

    EXPECT_EQ(clock->now(), before) << "no virtual time had to pass";
    EXPECT_FALSE(watch->isRunning());
    EXPECT_EQ(watch->phase(), MonitorLifecycle::Phase::finished);
    EXPECT_TRUE(watch->stoppedByUser());
    expectStopMessagesLast();
}

// Left alone, these waits would last 15 s, 600 s, without end, and 2 s.
INSTANTIATE_TEST_SUITE_P(
    Waits, StopLatencyTest,
    ::testing::Values(StopCase{"WaitAfterAnIdleSweep",
                               [](Monitor&, RateLimiter&, RecordingMonitorDelegate&) {}, idleSweep},
                      StopCase{"ServiceWideBlock",
                               [](Monitor&, RateLimiter& limiter, RecordingMonitorDelegate&) {
                                   limiter.standDown(600);
                               },
                               idleSweep},
                      StopCase{"BookingPause",
                               [](Monitor&, RateLimiter&, RecordingMonitorDelegate& owner) {
                                   owner.setShouldPause([] { return true; });
                               },
                               idleSweep},
                      StopCase{"WaitAfterAFailedSweep",
                               [](Monitor&, RateLimiter&, RecordingMonitorDelegate&) {},
                               [](SweepHost&, int) { return SweepResult::failed("boom"); }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// The wait after an idle sweep runs in slices of 0.5 s, so advancing by one slice is enough for
// the loop to see the request, far short of the full 15 s. The sleeper is awaited first so that
// the request falls within the wait and not into the sweep before it.
TEST_F(MonitorLifecycleTest, CheckNowEndsTheWaitWithinHalfASecondAndForcesTheNextSweep) {
    auto sweeper = std::make_shared<StubSweeper>(idleSweep);
    auto watch = makeWatch(sweeper);
    watch->start();
    sweeper->waitForCalls(1);
    clock->waitForSleepers(1);
    const double requestedAt = clock->now();

    watch->requestCheckNow();
    clock->advance(0.5);
    sweeper->waitForCalls(2);

    const auto calls = sweeper->calls();
    EXPECT_LE(calls[1].at - requestedAt, 0.5);
    EXPECT_TRUE(calls[1].forced);
    EXPECT_FALSE(calls[0].forced);
    EXPECT_TRUE(calls[0].first);
    EXPECT_FALSE(calls[1].first);
    // waitForCalls(2) returns once the second sweep has been called, so the request must be
    // cleared by then and not only after that sweep.
    EXPECT_FALSE(watch->checkNowRequested()) << "the loop clears the request it served";
    watch->stop();
    watch->waitUntilFinished();
}

TEST_F(MonitorLifecycleTest, WorkerRunsInTheWatchContextOnItsOwnNamedThread) {
    std::string threadName;
    double sweptAt = 0;
    auto sweeper = std::make_shared<StubSweeper>([&](SweepHost& watch, int) {
        char name[32] = {};
        // A Linux thread name holds at most 15 characters and the closing null, and the expected
        // "tarnbell-monito" fills all 15.
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        // Gives the manual clock's time only if the worker runs in that clock's context, which a
        // reading of START + 100 shows.
        sweptAt = Clock::now();
        watch.stop(true);
        return SweepResult::done(false);
    });
    auto watch = makeWatch(sweeper);
    clock->advance(100);
    watch->start();
    watch->waitUntilFinished();
    // Both values were written on the worker's thread. They can be read here without a lock
    // because waitUntilFinished has returned.
    EXPECT_EQ(threadName, "tarnbell-monito");
    EXPECT_EQ(sweptAt, ManualClock::START + 100);
}

TEST_F(MonitorLifecycleTest, ASecondStartIsRefused) {
    auto sweeper = std::make_shared<StubSweeper>(idleSweep);
    auto watch = makeWatch(sweeper);
    watch->start();
    sweeper->waitForCalls(1);
    watch->start();
    clock->waitForSleepers(1);
    watch->stop();
    watch->waitUntilFinished();
    // A loop marks its first sweep as first, so a second loop would add another such call.
    // Counting these works however many sweeps were made.
    int firsts = 0;
    for (const auto& call : sweeper->calls()) {
        firsts += call.first ? 1 : 0;
    }
    EXPECT_EQ(firsts, 1) << "one run of the loop only";
}

TEST_F(MonitorLifecycleTest, AStartAfterAStopIsRefusedSilently) {
    auto sweeper = std::make_shared<StubSweeper>();
    auto watch = makeWatch(sweeper);
    // With no worker to wind down, the stop goes straight to finished, and false records that it
    // was not the user's. That phase is final: the later start sweeps nothing and sends nothing.
    watch->stop(false);
    EXPECT_EQ(watch->phase(), MonitorLifecycle::Phase::finished);
    watch->start();
    EXPECT_FALSE(watch->isRunning());
    EXPECT_EQ(watch->phase(), MonitorLifecycle::Phase::finished);
    EXPECT_FALSE(watch->stoppedByUser());
    EXPECT_TRUE(watch->stopRequested());
    EXPECT_TRUE(sweeper->calls().empty());
    EXPECT_EQ(owner->count(), 0u);
}

TEST_F(MonitorLifecycleTest, ASupersededWatchStopsSilently) {
    auto sweeper = std::make_shared<StubSweeper>(idleSweep);
    auto watch = makeWatch(sweeper);
    watch->start();
    sweeper->waitForCalls(1);
    clock->waitForSleepers(1);
    // Counted once the worker sleeps, so the messages of its first sweep are in and any growth
    // would come from the stop.
    const std::size_t before = owner->count();
    // Has to come before the stop, which would otherwise send its three messages to the owner.
    watch->setSuperseded(true);
    watch->stop();
    watch->waitUntilFinished();
    EXPECT_EQ(owner->count(), before);
    EXPECT_FALSE(watch->isRunning());
}

TEST_F(MonitorLifecycleTest, TheWorkerKeepsTheWatchAliveUntilItEnds) {
    auto sweeper = std::make_shared<StubSweeper>(idleSweep);
    auto watch = makeWatch(sweeper);
    std::weak_ptr<Monitor> weak = watch;
    watch->start();
    sweeper->waitForCalls(1);
    clock->waitForSleepers(1);
    // From here the running worker is what holds the watch, and so the weak pointer can still be
    // locked. Without that hold the watch would be destroyed while its loop was using it.
    watch.reset();
    std::shared_ptr<Monitor> still = weak.lock();
    ASSERT_NE(still, nullptr);
    // Ends the worker before the test does, so that none is left running.
    still->stop();
    still->waitUntilFinished();
    still.reset();
}

TEST_F(MonitorLifecycleTest, ALoopThatFailsReportsItAndCountsAsStopped) {
    // Replaces the fixture's driven clock, so a wait on the way would run out without the test
    // advancing time.
    useClock(ManualClock::Mode::AutoAdvance);
    // Thrown from the loop's own question to the owner. An exception from a sweep is logged and
    // the sweep tried again after 2 s, but this one ends the loop.
    owner->setShouldPause([]() -> bool { throw std::runtime_error("owner broke"); });
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    watch->start();
    watch->waitUntilFinished();
    EXPECT_FALSE(watch->isRunning());
    EXPECT_EQ(owner->logTexts(),
              (std::vector<std::string>{"The watch stopped because of an unexpected error. Press "
                                        "Start Watching to pick it up again."}));
    const auto types = owner->types();
    // A log line, "running" and a status, as after an ordinary stop, but the log line tells of the
    // error in place of "Watching stopped".
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[1], "running");
    const auto last = owner->entries().back().wire;
    EXPECT_EQ(text(last, "text"), "Stopped.");
    EXPECT_EQ(text(last, "tone"), "idle");
}

TEST(MonitorLifecyclePhases, StopBeforeTheStartReachedIt) {
    TaskRunner runner("lifecycle-test");
    auto lifecycle = MonitorLifecycle::make();
    // startClaimed says that a start is on its way but has no worker yet. The stop then leaves the
    // phase at idle, so that start still gets its worker, which begins in stopping. With false, as
    // in the next test, the same call finishes at once.
    lifecycle->requestStop(/*startClaimed=*/true);
    EXPECT_EQ(lifecycle->phase(), MonitorLifecycle::Phase::idle);
    // Keeps the worker from ending while the phase is read and a second start is tried. The limit
    // of 60 s keeps a failed test from hanging.
    Signal release;
    bool ran = false;
    ASSERT_TRUE(lifecycle->start(runner, [&] {
        release.wait(60);
        ran = true;
    }));
    EXPECT_EQ(lifecycle->phase(), MonitorLifecycle::Phase::stopping);
    EXPECT_FALSE(lifecycle->start(runner, [] {})) << "one worker only";
    release.set();
    lifecycle->waitUntilFinished();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(lifecycle->hasWorker());
}

TEST(MonitorLifecyclePhases, StopWithoutAnyStartFinishes) {
    TaskRunner runner("lifecycle-test");
    auto lifecycle = MonitorLifecycle::make();
    lifecycle->requestStop(/*startClaimed=*/false);
    EXPECT_EQ(lifecycle->phase(), MonitorLifecycle::Phase::finished);
    EXPECT_FALSE(lifecycle->start(runner, [] {}));
    EXPECT_EQ(rawValue(MonitorLifecycle::Phase::stopping), "stopping");
    // The raw names can be read back, and an unknown one gives nullopt instead of some default
    // phase.
    EXPECT_EQ(monitorLifecyclePhaseFromRaw("finished"), MonitorLifecycle::Phase::finished);
    EXPECT_EQ(monitorLifecyclePhaseFromRaw("done"), std::nullopt);
}

}  // namespace
}  // namespace tarnbell
