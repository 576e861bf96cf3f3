#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/day.h"
#include "core/base/locks.h"
#include "core/base/run_context.h"

namespace tarnbell::testing {

// Virtual time for tests. Run code under it and every Clock::now, Clock::today, Clock::sleep
// and Clock::wait reads or spends virtual seconds instead of real ones:
//
//   auto clock = ManualClock::make();                   // auto-advance, starts at START
//   clock->run([&] { loop.runUntilDeadline(); });       // a 22 s loop ends in milliseconds
//
//   auto driven = ManualClock::make(ManualClock::START, ManualClock::Mode::Driven);
//   std::thread worker(driven->context()->bind([&] { watch.run(); }));
//   driven->waitForSleepers(1);                         // real wait until the worker sleeps
//   driven->advance(15);                                // wakes sleepers whose time has come
//
// Auto-advance: a sleep returns at once; unless its signal is already set it first moves
// virtual time forward by its duration. Driven: a sleep blocks until advance()/advanceTo()
// reaches its deadline or its signal is set (noticed within about a millisecond).
// Thread-safe in both modes.
class ManualClock {
  public:
    enum class Mode { AutoAdvance, Driven };

    // 2023-11-14 22:13:20 UTC.
    static constexpr double START = 1'700'000'000.0;

    ManualClock(double start, Mode mode);
    static std::shared_ptr<ManualClock> make(double start = START, Mode mode = Mode::AutoAdvance);

    double now() const;
    // The day of virtual now in the machine's zone.
    Day today() const;
    void sleep(double seconds, Signal* signal);

    void advance(double seconds);
    // Moves to `moment`; never backwards.
    void advanceTo(double moment);
    // Jumps to any moment, backwards too, without waking anyone (a wall clock set back).
    void setNow(double moment);

    Mode mode() const;
    void setMode(Mode mode);

    // Threads blocked in a driven sleep right now.
    int sleepers() const;
    // Blocks (real time) until at least `count` threads are in a driven sleep.
    void waitForSleepers(int count);
    // Every duration passed to sleep(), in call order.
    std::vector<double> sleeps() const;

    // Default values with now, today and sleep running on this clock.
    RunContext::Values values();
    // A fresh context on this clock, made on first use and kept.
    std::shared_ptr<RunContext> context();

    // Runs `operation` inside context() and returns its result.
    template <typename F>
    decltype(auto) run(F&& operation) {
        return context()->withValue(std::forward<F>(operation));
    }

  private:
    // The time itself; the context's functions hold it, not the clock, so that a clock and
    // its context never keep each other alive.
    struct State;

    std::shared_ptr<State> state_;
    std::mutex contextMutex_;
    std::shared_ptr<RunContext> context_;
};

}  // namespace tarnbell::testing
