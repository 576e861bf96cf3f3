#include "core/base/task_runner.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/run_context.h"

namespace tarnbell {

namespace {

// Beyond this a delay stands for "never in this process" and stays representable.
constexpr double LONGEST_DELAY_SECONDS = 1e9;

void nameThisThread(const std::string& name) {
    // The system keeps 15 bytes of a thread's name and refuses longer ones.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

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

// Shared with the threads, so that a thread whose work destroys the runner can still finish its
// turn after the runner is gone.
struct TaskRunner::State {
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
    struct OwnThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    State(std::string name, std::shared_ptr<RunContext> kept, std::weak_ptr<RunContext> context,
          int poolThreads)
        : name(std::move(name)),
          keptContext(std::move(kept)),
          context(std::move(context)),
          poolThreads(poolThreads > 0 ? poolThreads : 1) {}

    // Runs `work` with the runner's context bound; an exception ends the work, not the thread.
    void runBound(const std::function<void()>& work) const {
        std::shared_ptr<RunContext> bound = keptContext ? keptContext : context.lock();
        try {
            if (bound) {
                bound->withValue(work);
            } else {
                work();
            }
        } catch (...) {
        }
    }

    // Under the lock: a pool thread for each ready item no idle one will take, up to the limit.
    void addWorkerIfNeeded(const std::shared_ptr<State>& self) {
        while (static_cast<int>(ready.size()) > idleWorkers &&
               static_cast<int>(workers.size()) < poolThreads) {
            try {
                workers.emplace_back([self] { work(self); });
            } catch (const std::system_error&) {
                return;
            }
            // The new thread counts as idle until it has taken an item.
            ++idleWorkers;
        }
    }

    static void work(const std::shared_ptr<State>& state) {
        nameThisThread(state->name);
        std::unique_lock<std::mutex> lock(state->lock);
        --state->idleWorkers;
        while (!state->stopping) {
            if (state->ready.empty()) {
                ++state->idleWorkers;
                state->changed.wait(lock);
                --state->idleWorkers;
                continue;
            }
            std::shared_ptr<DelayedWork> item = std::move(state->ready.front());
            state->ready.pop_front();
            ++state->running;
            lock.unlock();
            state->runBound([&item] { item->perform(); });
            item.reset();
            lock.lock();
            --state->running;
            state->changed.notify_all();
        }
    }

    static void schedule(const std::shared_ptr<State>& state) {
        nameThisThread(state->name);
        std::unique_lock<std::mutex> lock(state->lock);
        while (!state->stopping) {
            if (state->waiting.empty()) {
                state->changed.wait(lock);
                continue;
            }
            const Instant due = state->waiting.top().due;
            if (std::chrono::steady_clock::now() < due) {
                state->changed.wait_until(lock, due);
                continue;
            }
            std::shared_ptr<DelayedWork> item = state->waiting.top().item;
            state->waiting.pop();
            if (item->isCancelled()) {
                continue;
            }
            state->ready.push_back(std::move(item));
            state->addWorkerIfNeeded(state);
            state->changed.notify_all();
        }
    }

    // Under the lock: joins the threads of their own whose work has ended.
    void reapOwnThreads() {
        std::erase_if(ownThreads, [](OwnThread& own) {
            if (!own.done->load()) {
                return false;
            }
            own.thread.join();
            return true;
        });
    }

    const std::string name;
    const std::shared_ptr<RunContext> keptContext;
    const std::weak_ptr<RunContext> context;
    const int poolThreads;

    std::mutex lock;
    std::condition_variable changed;
    std::priority_queue<Waiting, std::vector<Waiting>, Later> waiting;
    std::deque<std::shared_ptr<DelayedWork>> ready;
    uint64_t nextOrder = 0;
    int idleWorkers = 0;
    int running = 0;  // work running now, on pool threads and threads of their own
    bool stopping = false;
    Signal stopSignal;
    std::vector<std::thread> workers;
    std::thread scheduler;  // started with the first delayed item
    std::vector<OwnThread> ownThreads;
};

std::shared_ptr<RunContext> TaskRunner::currentContext() {
    return RunContext::current();
}

TaskRunner::TaskRunner(std::string name, std::shared_ptr<RunContext> context, int poolThreads)
    : state_(std::make_shared<State>(std::move(name), context, context, poolThreads)) {}

TaskRunner::TaskRunner(std::string name, std::weak_ptr<RunContext> context, int poolThreads)
    : state_(std::make_shared<State>(std::move(name), nullptr, std::move(context), poolThreads)) {}

TaskRunner::~TaskRunner() {
    stop();
}

bool TaskRunner::post(std::function<void()> work) {
    return enqueue(0, std::make_shared<DelayedWork>(std::move(work)));
}

std::shared_ptr<DelayedWork> TaskRunner::postAfter(double delaySeconds,
                                                   std::function<void()> work) {
    auto item = std::make_shared<DelayedWork>(std::move(work));
    if (!enqueue(delaySeconds, item)) {
        item->cancel();
        return nullptr;
    }
    return item;
}

bool TaskRunner::enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) {
    if (!item) {
        return false;
    }
    double delay = std::isnan(delaySeconds) || delaySeconds < 0 ? 0 : delaySeconds;
    if (delay > LONGEST_DELAY_SECONDS) {
        delay = LONGEST_DELAY_SECONDS;
    }
    State& state = *state_;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.stopping) {
            return false;
        }
        if (delay == 0) {
            state.ready.push_back(std::move(item));
            state.addWorkerIfNeeded(state_);
            if (state.workers.empty()) {
                // No thread to be had: nothing would ever run it.
                state.ready.pop_back();
                return false;
            }
        } else {
            const State::Instant due =
                std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(delay));
            if (!state.scheduler.joinable()) {
                try {
                    state.scheduler = std::thread([shared = state_] { State::schedule(shared); });
                } catch (const std::system_error&) {
                    return false;
                }
            }
            state.waiting.push(State::Waiting{due, state.nextOrder++, std::move(item)});
        }
    }
    state.changed.notify_all();
    return true;
}

bool TaskRunner::startThread(const std::string& threadName, std::function<void()> body) {
    State& state = *state_;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.stopping) {
        return false;
    }
    state.reapOwnThreads();
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++state.running;
    try {
        std::thread thread([shared = state_, done, threadName, body = std::move(body)]() mutable {
            nameThisThread(threadName);
            shared->runBound(body);
            // Whatever the body captured goes now, before the end is reported.
            body = nullptr;
            std::lock_guard<std::mutex> guard(shared->lock);
            --shared->running;
            done->store(true);
            shared->changed.notify_all();
        });
        state.ownThreads.push_back(State::OwnThread{std::move(thread), done});
    } catch (const std::system_error&) {
        --state.running;
        return false;
    }
    return true;
}

Signal& TaskRunner::stopping() {
    return state_->stopSignal;
}

void TaskRunner::requestStop() {
    State& state = *state_;
    // Dropped outside the lock: what the work captured may call back into the runner.
    std::priority_queue<State::Waiting, std::vector<State::Waiting>, State::Later> waiting;
    std::deque<std::shared_ptr<DelayedWork>> ready;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.stopping = true;
        waiting.swap(state.waiting);
        ready.swap(state.ready);
    }
    state.changed.notify_all();
    state.stopSignal.set();
    // Cancelled, not only dropped: a handle someone still holds keeps nothing alive.
    for (; !waiting.empty(); waiting.pop()) {
        waiting.top().item->cancel();
    }
    for (const std::shared_ptr<DelayedWork>& item : ready) {
        item->cancel();
    }
}

bool TaskRunner::waitIdle(double seconds) {
    State& state = *state_;
    const auto limit =
        std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    std::unique_lock<std::mutex> lock(state.lock);
    return state.changed.wait_for(lock, limit,
                                  [&] { return state.running == 0 && state.ready.empty(); });
}

void TaskRunner::stop() {
    requestStop();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (state_->scheduler.joinable()) {
            threads.push_back(std::move(state_->scheduler));
        }
        for (std::thread& worker : state_->workers) {
            threads.push_back(std::move(worker));
        }
        state_->workers.clear();
        for (State::OwnThread& own : state_->ownThreads) {
            threads.push_back(std::move(own.thread));
        }
        state_->ownThreads.clear();
    }
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            // Stopped from inside its own work: this thread ends on its own afterwards.
            thread.detach();
        } else {
            thread.join();
        }
    }
}

}  // namespace tarnbell
