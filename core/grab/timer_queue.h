#pragma once

#include <memory>

#include "core/base/run_context.h"
#include "core/base/task_runner.h"

namespace tarnbell {

// Where delayed work waits for its time. An item runs once after its delay, never on the
// caller's thread and never on the main thread; a cancelled item does nothing. Items due at
// about the same time may run at the same time on different threads, so an item that blocks
// (a page evaluation) does not hold back the others.
class TimerQueue {
  public:
    virtual ~TimerQueue() = default;

    // Runs `item` once after `delaySeconds` (zero, negative or not a number: as soon as it can).
    virtual void enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) = 0;

    // The queue the running system uses: the current run context's task runner, which stops
    // with the application.
    static std::shared_ptr<TimerQueue> shared();
};

// A timer queue on a task runner of its own. The queue may be destroyed from inside one of its
// own items.
class ThreadTimerQueue : public TimerQueue {
  public:
    static constexpr int DEFAULT_WORKERS = TaskRunner::DEFAULT_POOL_THREADS;

    explicit ThreadTimerQueue(int maxWorkers = DEFAULT_WORKERS);
    // Drops the items still waiting and waits for items already running to end.
    ~ThreadTimerQueue() override = default;

    ThreadTimerQueue(const ThreadTimerQueue&) = delete;
    ThreadTimerQueue& operator=(const ThreadTimerQueue&) = delete;

    void enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) override;

  private:
    TaskRunner runner_;
};

}  // namespace tarnbell
