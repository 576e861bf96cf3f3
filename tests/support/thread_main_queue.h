#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base/main_queue.h"

namespace tarnbell::testing {

// A main queue served by a dedicated thread that stands in for the application's main thread.
// Work runs in posting order as soon as that thread gets to it.
class ThreadMainQueue : public MainQueue {
  public:
    ThreadMainQueue();
    // Stops the thread; work not yet run is dropped.
    ~ThreadMainQueue() override;

    ThreadMainQueue(const ThreadMainQueue&) = delete;
    ThreadMainQueue& operator=(const ThreadMainQueue&) = delete;

    bool post(std::function<void()> work) override;
    bool isMainThread() const override;

    // Blocks until everything posted so far (and what it posts) has run. Must not be called on
    // the queue's own thread.
    void drain();

  private:
    void serve();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tarnbell::testing
