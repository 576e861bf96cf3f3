#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base/main_queue.h"

namespace tarnbell::testing {

// A main queue whose main thread is the test's own: work waits in a list until the test pumps
// it, so a test decides exactly when main-thread work happens.
//
//   auto main = std::make_shared<PumpedMainQueue>();     // this thread is now "main"
//   ScopedMainQueue installed(main);
//   std::thread worker([] { runOnMainAndWait([] { ... }); });
//   main->runNext();                                      // runs the worker's request
class PumpedMainQueue : public MainQueue {
  public:
    // The constructing thread is the main thread.
    PumpedMainQueue();
    ~PumpedMainQueue() override;

    bool post(std::function<void()> work) override;
    bool isMainThread() const override;

    // Runs what is queued now, and what that work posts, until the list is empty. Answers how
    // many items ran. Call on the main thread.
    std::size_t runPending();
    // Waits until an item is queued, then runs it. The limit only guards a broken test from
    // hanging (real seconds); answers false when it passed with nothing queued.
    bool runNext(double limitSeconds = 10.0);
    std::size_t pendingCount() const;

    // Refuses further work and drops (destroys unrun) everything queued.
    void close();

  private:
    std::thread::id mainThread_;
    mutable std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> work_;
    bool closed_ = false;
};

}  // namespace tarnbell::testing
