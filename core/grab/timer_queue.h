#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tarnbell {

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

// Where delayed work waits for its time. An item runs once after its delay, never on the
// caller's thread and never on the main thread; a cancelled item does nothing. Items due at
// about the same time may run at the same time on different threads, so an item that blocks
// (a page evaluation) does not hold back the others.
class TimerQueue {
  public:
    virtual ~TimerQueue() = default;

    // Runs `item` once after `delaySeconds` (zero, negative or not a number: as soon as it can).
    virtual void enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) = 0;

    // The process-wide queue the running system uses; made on first use, never destroyed.
    static std::shared_ptr<TimerQueue> shared();
};

// A timer queue on threads of its own: one thread waits for the earliest deadline (measured
// on the steady clock, so setting the wall clock moves nothing) and hands due items to a few
// worker threads, started as they are needed. The queue may be destroyed from inside one of
// its own items.
class ThreadTimerQueue : public TimerQueue {
  public:
    static constexpr int DEFAULT_WORKERS = 4;

    explicit ThreadTimerQueue(int maxWorkers = DEFAULT_WORKERS);
    // Drops the items still waiting and waits for items already running to end.
    ~ThreadTimerQueue() override;

    ThreadTimerQueue(const ThreadTimerQueue&) = delete;
    ThreadTimerQueue& operator=(const ThreadTimerQueue&) = delete;

    void enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) override;

  private:
    // Shared with the threads, so that a worker whose item drops the last owner of the queue
    // (and so runs this destructor) can still finish its turn after the queue is gone.
    struct State;

    static void schedule(const std::shared_ptr<State>& state);
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace tarnbell
