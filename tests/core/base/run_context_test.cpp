/*
 * Checks which context's values code on a thread sees. withValue binds a context to the calling
 * thread for the length of one call, and bind wraps a function so that it runs under its context
 * on whichever thread later calls it. Clock answers from the bound context, or from the shared
 * default when nothing is bound. The fake contexts have fixed times, so the number Clock::now
 * returns tells which one is in force. The last tests keep the default clock and check the day,
 * sleeping and waiting.
 */
#include "core/base/run_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/base/default_app_folders.h"

namespace tarnbell {
namespace {

std::shared_ptr<RunContext> contextAt(double now) {
    RunContext::Values values;
    // Captured by copy, because the context keeps this function after the call has returned.
    values.now = [now] { return now; };
    values.today = [] { return Day(2030, 1, 2); };
    return RunContext::make(std::move(values));
}

TEST(RunContextTest, DefaultValues) {
    RunContext::Values values;
    EXPECT_EQ(values.userAgent,
              "TarnbellUSA/2.138.0 (personal, non-commercial use; polite polling with backoff)");
    EXPECT_EQ(values.appDir, Paths::defaultAppDir());
    EXPECT_EQ(values.appDirLegacy, Paths::defaultAppDirLegacy());
    EXPECT_EQ(values.emailSender, nullptr);
    EXPECT_FALSE(values.recLimitIsPerURL);
    EXPECT_FALSE(static_cast<bool>(values.activityWriter));
    ASSERT_TRUE(static_cast<bool>(values.emailLog));
    // Calling an empty std::function throws, so this default has to be a real callable, unlike
    // activityWriter, which starts empty.
    values.emailLog("goes nowhere");

    auto context = RunContext::make();
    EXPECT_TRUE(context->learnedAccessibleSites().get().empty());
    EXPECT_EQ(context->refusedProductionWrites().get(), 0);
}

TEST(RunContextTest, UnboundThreadsSeeTheSameDefault) {
    auto here = RunContext::current();
    EXPECT_EQ(here, RunContext::defaultContext());
    std::shared_ptr<RunContext> there;
    // The join orders the write to `there` before the comparison below, so no lock is needed.
    std::thread([&] { there = RunContext::current(); }).join();
    EXPECT_EQ(here, there);
}

TEST(RunContextTest, BindingsNestAndUnwind) {
    auto outer = contextAt(100);
    auto inner = contextAt(200);
    const double wall = Clock::now();
    // Far above 100 and 200, so the reading comes from neither fake context: making a context does
    // not bind it.
    EXPECT_GT(wall, 1.6e9);

    outer->withValue([&] {
        EXPECT_EQ(RunContext::current(), outer);
        EXPECT_EQ(Clock::now(), 100);
        int result = inner->withValue([&] {
            EXPECT_EQ(Clock::now(), 200);
            EXPECT_EQ(Clock::today(), Day(2030, 1, 2));
            return 7;
        });
        EXPECT_EQ(result, 7);
        // Leaving the inner call brings back the outer binding, not the default.
        EXPECT_EQ(Clock::now(), 100);
    });
    EXPECT_EQ(RunContext::current(), RunContext::defaultContext());
}

TEST(RunContextTest, ExceptionPassesThroughAfterUnbinding) {
    auto context = contextAt(5);
    // An exception has to undo the binding as well, or later code on this thread would still read
    // 5 as the time.
    EXPECT_THROW(context->withValue([]() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(RunContext::current(), RunContext::defaultContext());
}

TEST(RunContextTest, BoundFunctionCarriesItsContextToAnotherThread) {
    auto context = contextAt(42);
    auto other = contextAt(9);
    auto bound = context->bind([](int add) { return Clock::now() + add; });

    double seen = 0;
    double afterwards = 0;
    std::thread([&] {
        other->withValue([&] {
            // The thread is already bound to `other`, so the call must put 42 over 9 for its own
            // length: 42 + 1 gives 43, and the next reading is 9 again.
            seen = bound(1);
            afterwards = Clock::now();
        });
    }).join();
    EXPECT_EQ(seen, 43);
    EXPECT_EQ(afterwards, 9) << "the calling thread's own binding comes back";

    // Without arguments, and stored as a std::function as queues would.
    std::function<void()> task = context->bindMain([&] { seen = Clock::now(); });
    std::thread(task).join();
    EXPECT_EQ(seen, 42);
}

TEST(RunContextTest, BoundFunctionPassesReferencesThrough) {
    auto context = contextAt(1);
    auto bound = context->bind([](std::string& text) -> std::string& {
        text += "!";
        return text;
    });
    std::string text = "hi";
    // The callee turns "hi" into "hi!", and "?" is then appended through the returned reference.
    // Had bind returned a copy, the "?" would be lost.
    bound(text) += "?";
    EXPECT_EQ(text, "hi!?");
}

TEST(RunContextTest, UpdateIsSeenOnEveryThreadBoundToTheContext) {
    auto context = contextAt(1);
    context->update([](RunContext::Values& v) {
        v.now = [] { return 77.0; };
        v.userAgent = "agent";
    });
    double seen = 0;
    std::thread(context->bind([&] { seen = Clock::now(); })).join();
    EXPECT_EQ(seen, 77);
    EXPECT_EQ(context->value(&RunContext::Values::userAgent), "agent");
    // The default context keeps its own agent, since an update changes only the context it is
    // called on.
    EXPECT_EQ(RunContext::defaultContext()->value(&RunContext::Values::userAgent),
              RunContext::DEFAULT_USER_AGENT);
}

TEST(RunContextTest, ContextsShareNoState) {
    auto a = RunContext::make();
    auto b = RunContext::make();
    a->learnedAccessibleSites().with([](auto& sites) { sites.insert("123"); });
    a->refusedProductionWrites().set(3);
    EXPECT_TRUE(b->learnedAccessibleSites().get().empty());
    EXPECT_EQ(b->refusedProductionWrites().get(), 0);
}

TEST(ClockTest, DefaultTodayIsTheMachinesDay) {
    // Both read the real clock; retry once in case midnight falls between them.
    Day first = Clock::today();
    Day expected = Day::today();
    if (first != expected) {
        // Reading only this one again is enough: it was read before `expected`, so after midnight
        // it is the one left on the old day.
        first = Clock::today();
    }
    EXPECT_EQ(first, expected);
}

TEST(ClockTest, DefaultSleepReturnsAtOnceForASetSignalAndLeavesItSet) {
    Signal signal;
    signal.set();
    Clock::sleep(3600, &signal);
    EXPECT_TRUE(signal.isSet());
    Clock::sleep(0);
    Clock::sleep(-4);
    // Returns true without waiting, because the sleep above did not use up the signal.
    EXPECT_TRUE(Clock::wait(signal, 3600));
}

TEST(ClockTest, DefaultSleepEndsWhenTheSignalIsSet) {
    auto signal = std::make_shared<Signal>();
    std::atomic<bool> started{false};
    std::thread sleeper([&] {
        // Set before the sleep begins, so the signal may arrive just before the sleep or during
        // it. Either way the sleep has to end.
        started = true;
        Clock::sleep(3600, signal);
    });
    while (!started) {
        std::this_thread::yield();
    }
    signal->set();
    sleeper.join();  // would hang for an hour if the set were missed
    EXPECT_TRUE(signal->isSet());
}

}  // namespace
}  // namespace tarnbell
