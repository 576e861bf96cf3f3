/*
 * Runs posted work one piece at a time on its own thread. post() appends under the lock, serve()
 * takes from the front and runs the work unlocked, so work may itself post, and drain() waits for
 * an empty queue with nothing running.
 */
#include "tests/support/thread_main_queue.h"

#include <utility>

namespace tarnbell::testing {

ThreadMainQueue::ThreadMainQueue() : thread_([this] { serve(); }) {}

ThreadMainQueue::~ThreadMainQueue() {
    // Declared outside the locked block so that dropped work is destroyed after the lock is
    // released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        dropped.swap(work_);
    }
    changed_.notify_all();
    thread_.join();
}

bool ThreadMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
            return false;
        }
        work_.push_back(std::move(work));
    }
    changed_.notify_all();
    return true;
}

bool ThreadMainQueue::isMainThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void ThreadMainQueue::drain() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return stopping_ || (work_.empty() && !busy_); });
}

void ThreadMainQueue::serve() {
    while (true) {
        std::function<void()> next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || !work_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(work_.front());
            work_.pop_front();
            busy_ = true;
        }
        next();
        // Destroys the work and its captures before busy_ is cleared, so they are gone when
        // drain() returns.
        next = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace tarnbell::testing
