#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/locks.h"

namespace tarnbell {

class RunContext;

// One piece of delayed work: it runs at most once, and never once cancelled. Cancelling also
// lets go of the work (and whatever it captured) at once, so a cancelled item that still waits
// in a queue keeps nothing alive.
class DelayedWork {
  public:
    explicit DelayedWork(std::function<void()> work);

    DelayedWork(const DelayedWork&) = delete;
    DelayedWork& operator=(const DelayedWork&) = delete;

    void cancel();
    bool isCancelled() const;
    // Runs the work unless it was cancelled or has already run.
    void perform();

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> work_;
};

// Where the core's background and delayed work runs: a few pool threads for short work and
// timers (started as needed, waiting on the steady clock, so setting the wall clock moves
// nothing), and threads of their own for long work (a watch, a grab). Everything runs with the
// run context the runner was made for bound, on threads named after the runner or the work.
//
// Stopping refuses new work, cancels what has not started, sets stopping() for long work to see,
// and joins every thread, so nothing the runner ran outlives what its owner gave it. A runner
// may be stopped, or destroyed, from inside its own work: that thread then ends on its own once
// the work returns, without touching the runner.
class TaskRunner {
  public:
    static constexpr int DEFAULT_POOL_THREADS = 4;

    // `name` names the pool's threads (the system keeps 15 bytes of a thread's name).
    explicit TaskRunner(std::string name, std::shared_ptr<RunContext> context = currentContext(),
                        int poolThreads = DEFAULT_POOL_THREADS);
    // A runner that its context owns: it refers to the context without keeping it alive.
    TaskRunner(std::string name, std::weak_ptr<RunContext> context,
               int poolThreads = DEFAULT_POOL_THREADS);
    // Stops (see stop()).
    ~TaskRunner();

    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs `work` soon on a pool thread. False once stopping: the work is dropped.
    bool post(std::function<void()> work);
    // Runs `work` once after `delaySeconds` (zero, negative or not a number: as soon as it
    // can); the handle cancels it. Empty once stopping.
    std::shared_ptr<DelayedWork> postAfter(double delaySeconds, std::function<void()> work);
    // The same for an item the caller made. False once stopping.
    bool enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item);
    // Runs `body` on a thread of its own named `threadName`. False once stopping or when the
    // system gives no thread.
    bool startThread(const std::string& threadName, std::function<void()> body);

    // Set once a stop was asked for; long work waits on it (or looks at it) to end early.
    Signal& stopping();
    // Refuses new work and cancels what has not started; returns at once.
    void requestStop();
    // Waits at most `seconds` (wall clock) until no work is running; answers whether none is.
    bool waitIdle(double seconds);
    // requestStop(), then joins every thread but the caller's own.
    void stop();

  private:
    struct State;
    static std::shared_ptr<RunContext> currentContext();

    std::shared_ptr<State> state_;
};

}  // namespace tarnbell
