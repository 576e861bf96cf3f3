/*
 * Keeps delayed work in an unsorted list and runs it on the caller's thread as virtual time moves
 * on. advanceTo and runNext both draw items through takeDue, which removes one under the lock and
 * hands it back, so the clock move and the item's own code happen with the lock free.
 */
#include "tests/support/manual_timer_queue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnbell::testing {

ManualTimerQueue::ManualTimerQueue(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

void ManualTimerQueue::enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) {
    if (!item) {
        return;
    }
    // NaN is tested by itself because it compares false with everything, and a NaN due moment
    // would break the ordering in takeDue. delays_ still gets the raw value.
    const double delay = std::isnan(delaySeconds) || delaySeconds < 0 ? 0 : delaySeconds;
    const double due = clock_->now() + delay;
    std::lock_guard<std::mutex> guard(lock_);
    delays_.push_back(delaySeconds);
    waiting_.push_back(Waiting{due, nextOrder_++, std::move(item)});
}

std::shared_ptr<DelayedWork> ManualTimerQueue::takeDue(double limit, double* due) {
    std::lock_guard<std::mutex> guard(lock_);
    // Cancelled items go first, so that none can be chosen as the earliest.
    std::erase_if(waiting_, [](const Waiting& w) { return w.item->isCancelled(); });
    auto earliest =
        std::min_element(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
    if (earliest == waiting_.end() || earliest->due > limit) {
        return nullptr;
    }
    *due = earliest->due;
    // Moved out before the erase, which invalidates the iterator.
    std::shared_ptr<DelayedWork> item = std::move(earliest->item);
    waiting_.erase(earliest);
    return item;
}

int ManualTimerQueue::advanceTo(double moment) {
    int ran = 0;
    double due = 0;
    // Asked afresh on each turn: with now at 100 and a target of 110, an item due at 104 that
    // enqueues a delay of 3 sees that one run too, at 107, while a delay of 8 (due 112) stays
    // waiting.
    while (std::shared_ptr<DelayedWork> item = takeDue(moment, &due)) {
        clock_->advanceTo(due);
        item->perform();
        ++ran;
    }
    clock_->advanceTo(moment);
    return ran;
}

int ManualTimerQueue::advance(double seconds) {
    return advanceTo(clock_->now() + (seconds > 0 ? seconds : 0));
}

bool ManualTimerQueue::runNext() {
    double due = 0;
    std::shared_ptr<DelayedWork> item = takeDue(std::numeric_limits<double>::infinity(), &due);
    if (!item) {
        return false;
    }
    clock_->advanceTo(due);
    item->perform();
    return true;
}

std::vector<double> ManualTimerQueue::pendingDelays() const {
    const double now = clock_->now();
    std::vector<Waiting> live;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Waiting& w : waiting_) {
            if (!w.item->isCancelled()) {
                live.push_back(w);
            }
        }
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const Waiting& a, const Waiting& b) { return a.due < b.due; });
    std::vector<double> delays;
    for (const Waiting& w : live) {
        // Negative when the clock was moved past the item directly, not through this queue.
        delays.push_back(w.due - now);
    }
    return delays;
}

int ManualTimerQueue::pending() const {
    return static_cast<int>(pendingDelays().size());
}

std::vector<double> ManualTimerQueue::delays() const {
    std::lock_guard<std::mutex> guard(lock_);
    return delays_;
}

}  // namespace tarnbell::testing
