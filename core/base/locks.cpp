#include "core/base/locks.h"

#include <chrono>
#include <cmath>

namespace tarnbell {

namespace {

// About 31 years: far beyond any wait the system makes, and small enough that the deadline
// stays inside the nanosecond range of the system clock (an infinite time-out would overflow).
constexpr double LONGEST_WAIT_SECONDS = 1e9;

}  // namespace

void Signal::set() {
    std::lock_guard<std::mutex> guard(mutex_);
    flag_ = true;
    cond_.notify_all();
}

void Signal::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    flag_ = false;
}

bool Signal::isSet() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return flag_;
}

bool Signal::wait(double seconds) {
    if (!(seconds > 0)) {
        return isSet();
    }
    if (seconds > LONGEST_WAIT_SECONDS) {
        seconds = LONGEST_WAIT_SECONDS;
    }
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!flag_) {
        if (cond_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return flag_;
        }
    }
    return true;
}

}  // namespace tarnbell
