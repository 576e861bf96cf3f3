/*
 * Carries one worker thread from idle to finished, with phase, stop flag and worker flag guarded
 * by a single mutex. start() hands a wrapped body to the runner, and the wrapper reports the end
 * through workerFinished(). requestStop() does not interrupt the body; it only records the wish
 * and moves the phase. Each change of state signals changed_, on which waitUntilFinished() sleeps.
 */
#include "core/watch/monitor_lifecycle.h"

#include <utility>

#include "core/base/task_runner.h"

namespace tarnbell {

std::shared_ptr<MonitorLifecycle> MonitorLifecycle::make() {
    // std::make_shared cannot reach the private constructor. The shared_ptr must exist before
    // start(), since weak_from_this() gives an empty reference without one.
    return std::shared_ptr<MonitorLifecycle>(new MonitorLifecycle());
}

bool MonitorLifecycle::start(TaskRunner& runner, std::function<void()> body) {
    // Held across startThread(): a worker that ends at once waits in workerFinished() until the
    // phase and hasWorker_ are set below. Otherwise these late writes would overwrite finished.
    std::lock_guard<std::mutex> guard(mutex_);
    if (phase_ != Phase::idle || hasWorker_) {
        return false;
    }
    std::weak_ptr<MonitorLifecycle> owner = weak_from_this();
    const bool started = runner.startThread(THREAD_NAME, [owner, body = std::move(body)]() mutable {
        body();
        // Whatever the body captured goes now, before the end is reported.
        body = nullptr;
        if (auto lifecycle = owner.lock()) {
            lifecycle->workerFinished();
        }
    });
    if (!started) {
        // No thread to be had: the start is refused and the phase stays idle.
        return false;
    }
    phase_ = stopRequested_ ? Phase::stopping : Phase::running;
    hasWorker_ = true;
    changed_.notify_all();
    return true;
}

void MonitorLifecycle::requestStop(bool startClaimed) {
    std::lock_guard<std::mutex> guard(mutex_);
    stopRequested_ = true;
    if (phase_ == Phase::running) {
        phase_ = Phase::stopping;
    } else if (phase_ == Phase::idle && !hasWorker_ && !startClaimed) {
        // No worker will come to report an end, so the phase is closed here; a waiter would
        // otherwise sleep on.
        phase_ = Phase::finished;
    }
    changed_.notify_all();
}

void MonitorLifecycle::workerFinished() {
    std::lock_guard<std::mutex> guard(mutex_);
    hasWorker_ = false;
    phase_ = Phase::finished;
    changed_.notify_all();
}

MonitorLifecycle::Phase MonitorLifecycle::phase() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return phase_;
}

bool MonitorLifecycle::stopRequested() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopRequested_;
}

bool MonitorLifecycle::hasWorker() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return hasWorker_;
}

void MonitorLifecycle::waitUntilFinished() const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so an end that came earlier is not missed.
    changed_.wait(lock, [this] { return phase_ == Phase::finished; });
}

std::string_view rawValue(MonitorLifecycle::Phase phase) {
    switch (phase) {
        case MonitorLifecycle::Phase::idle:
            return "idle";
        case MonitorLifecycle::Phase::running:
            return "running";
        case MonitorLifecycle::Phase::stopping:
            return "stopping";
        case MonitorLifecycle::Phase::finished:
            return "finished";
    }
    return "finished";
}

std::optional<MonitorLifecycle::Phase> monitorLifecyclePhaseFromRaw(std::string_view raw) {
    for (auto phase : {MonitorLifecycle::Phase::idle, MonitorLifecycle::Phase::running,
                       MonitorLifecycle::Phase::stopping, MonitorLifecycle::Phase::finished}) {
        if (raw == rawValue(phase)) {
            return phase;
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell
