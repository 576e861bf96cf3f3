#pragma once

#include <memory>
#include <utility>

#include "core/base/main_queue.h"

namespace tarnbell::testing {

// Installs a main queue for the life of a test and puts the previous one back afterwards.
class ScopedMainQueue {
  public:
    explicit ScopedMainQueue(std::shared_ptr<MainQueue> queue)
        : previous_(MainQueue::install(std::move(queue))) {}
    ~ScopedMainQueue() { MainQueue::install(std::move(previous_)); }
    ScopedMainQueue(const ScopedMainQueue&) = delete;
    ScopedMainQueue& operator=(const ScopedMainQueue&) = delete;

  private:
    std::shared_ptr<MainQueue> previous_;
};

}  // namespace tarnbell::testing
