/*
 * Holds posted work in a first-in, first-out list until a thread calls runPending or runNext. Each
 * item is moved out under the lock and run after its release, so work may itself post more or
 * close the queue.
 */
#include "tests/support/pumped_main_queue.h"

#include <chrono>
#include <utility>

namespace tarnbell::testing {

PumpedMainQueue::PumpedMainQueue() : mainThread_(std::this_thread::get_id()) {}

PumpedMainQueue::~PumpedMainQueue() {
    close();
}

bool PumpedMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Tested under the lock that close holds while emptying the list, so no item can slip in
        // afterwards.
        if (closed_) {
            return false;
        }
        work_.push_back(std::move(work));
    }
    queued_.notify_all();
    return true;
}

bool PumpedMainQueue::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

std::size_t PumpedMainQueue::runPending() {
    std::size_t ran = 0;
    while (true) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (work_.empty()) {
                return ran;
            }
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
        ++ran;
    }
}

bool PumpedMainQueue::runNext(double limitSeconds) {
    std::function<void()> next;
    {
        std::unique_lock<std::mutex> guard(lock_);
        auto limit = std::chrono::duration<double>(limitSeconds);
        // The condition is tested before the first wait and after each wake-up, so an item already
        // queued runs at once and a spurious wake-up does not end the wait.
        if (!queued_.wait_for(guard, limit, [&] { return !work_.empty(); })) {
            return false;
        }
        next = std::move(work_.front());
        work_.pop_front();
    }
    next();
    return true;
}

std::size_t PumpedMainQueue::pendingCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return work_.size();
}

void PumpedMainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        dropped.swap(work_);
    }
    // Destroyed outside the lock: dropping work may wake threads waiting for it.
}

}  // namespace tarnbell::testing
