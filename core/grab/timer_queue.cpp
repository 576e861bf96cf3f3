#include "core/grab/timer_queue.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

namespace tarnbell {

namespace {

// Beyond this a delay stands for "never in this process" and stays representable.
constexpr double LONGEST_DELAY_SECONDS = 1e9;

}  // namespace

DelayedWork::DelayedWork(std::function<void()> work) : work_(std::move(work)) {}

void DelayedWork::cancel() {
    std::function<void()> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancelled_ = true;
        dropped.swap(work_);
    }
    // The captures are released here, outside the lock.
}

bool DelayedWork::isCancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

void DelayedWork::perform() {
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_) {
            return;
        }
        work.swap(work_);
    }
    if (work) {
        work();
    }
}

std::shared_ptr<TimerQueue> TimerQueue::shared() {
    // Deliberately never destroyed: an item may still be running when the process exits.
    static auto* queue = new std::shared_ptr<TimerQueue>(std::make_shared<ThreadTimerQueue>());
    return *queue;
}

struct ThreadTimerQueue::State {
    using Instant = std::chrono::steady_clock::time_point;

    struct Waiting {
        Instant due;
        uint64_t order = 0;  // ties run in the order they were enqueued
        std::shared_ptr<DelayedWork> item;
    };
    struct Later {
        bool operator()(const Waiting& a, const Waiting& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    explicit State(int maxWorkers) : maxWorkers(maxWorkers) {}

    const int maxWorkers;
    std::mutex lock;
    std::condition_variable changed;
    std::priority_queue<Waiting, std::vector<Waiting>, Later> waiting;
    std::queue<std::shared_ptr<DelayedWork>> ready;
    uint64_t nextOrder = 0;
    int idleWorkers = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::thread scheduler;
};

ThreadTimerQueue::ThreadTimerQueue(int maxWorkers)
    : state_(std::make_shared<State>(maxWorkers > 0 ? maxWorkers : 1)) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->scheduler = std::thread([state = state_] { schedule(state); });
}

ThreadTimerQueue::~ThreadTimerQueue() {
    std::thread scheduler;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->stopping = true;
        scheduler.swap(state_->scheduler);
    }
    state_->changed.notify_all();
    // Once the scheduler is gone no worker is started any more.
    scheduler.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        workers.swap(state_->workers);
        // Items that never ran go now, not with the last thread.
        state_->waiting = {};
        state_->ready = {};
    }
    for (std::thread& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            // Destroyed from inside an item: this worker ends on its own after the item.
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void ThreadTimerQueue::enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) {
    if (!item) {
        return;
    }
    double delay = std::isnan(delaySeconds) || delaySeconds < 0 ? 0 : delaySeconds;
    if (delay > LONGEST_DELAY_SECONDS) {
        delay = LONGEST_DELAY_SECONDS;
    }
    const State::Instant due = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(delay));
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (state_->stopping) {
            return;
        }
        state_->waiting.push(State::Waiting{due, state_->nextOrder++, std::move(item)});
    }
    state_->changed.notify_all();
}

void ThreadTimerQueue::schedule(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stopping) {
        if (state->waiting.empty()) {
            state->changed.wait(lock);
            continue;
        }
        const State::Instant due = state->waiting.top().due;
        if (std::chrono::steady_clock::now() < due) {
            state->changed.wait_until(lock, due);
            continue;
        }
        std::shared_ptr<DelayedWork> item = state->waiting.top().item;
        state->waiting.pop();
        if (item->isCancelled()) {
            continue;
        }
        state->ready.push(std::move(item));
        if (state->idleWorkers == 0 &&
            static_cast<int>(state->workers.size()) < state->maxWorkers) {
            state->workers.emplace_back([state] { work(state); });
        }
        state->changed.notify_all();
    }
}

void ThreadTimerQueue::work(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stopping) {
        if (state->ready.empty()) {
            ++state->idleWorkers;
            state->changed.wait(lock);
            --state->idleWorkers;
            continue;
        }
        std::shared_ptr<DelayedWork> item = std::move(state->ready.front());
        state->ready.pop();
        lock.unlock();
        item->perform();
        item.reset();
        lock.lock();
    }
}

}  // namespace tarnbell
