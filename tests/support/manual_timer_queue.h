#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/grab/timer_queue.h"
#include "tests/support/manual_clock.h"

namespace tarnbell::testing {

// A timer queue on a manual clock: items wait in virtual time and run only when the test
// moves time on, on the test's own thread, each with the clock set to its due moment.
//
//   auto clock = ManualClock::make();
//   auto queue = std::make_shared<ManualTimerQueue>(clock);
//   timers = std::make_shared<HoldTimers>(host, queue);
//   ...
//   EXPECT_EQ(queue->pendingDelays(), (std::vector<double>{540, 600, 925}));
//   queue->advance(540);   // runs the first extension probe at exactly +540 s
//
// Thread-safe; items never run while the queue's lock is held, so an item may enqueue more.
class ManualTimerQueue : public TimerQueue {
  public:
    explicit ManualTimerQueue(std::shared_ptr<ManualClock> clock);

    // Due at the clock's now plus the delay (a delay that is not positive: due now).
    void enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) override;

    // Moves the clock to `moment` (never backwards), running on the way, in due order (ties in
    // enqueue order), every item due by then, also those enqueued by the items themselves.
    // Answers how many items ran (cancelled ones are dropped without counting).
    int advanceTo(double moment);
    int advance(double seconds);
    // Runs the earliest item that is not cancelled, first moving the clock to its due moment
    // when that lies ahead. False when none waits.
    bool runNext();

    // Items waiting that are not cancelled: how far ahead of now each is due, earliest first.
    std::vector<double> pendingDelays() const;
    int pending() const;
    // Every delay handed to enqueue, in call order.
    std::vector<double> delays() const;

  private:
    struct Waiting {
        double due = 0;
        uint64_t order = 0;
        std::shared_ptr<DelayedWork> item;
    };

    // Takes the earliest item that is not cancelled and due by `limit`, dropping cancelled ones.
    std::shared_ptr<DelayedWork> takeDue(double limit, double* due);

    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex lock_;
    std::vector<Waiting> waiting_;
    std::vector<double> delays_;
    uint64_t nextOrder_ = 0;
};

}  // namespace tarnbell::testing
