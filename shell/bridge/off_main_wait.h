#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/locks.h"
#include "core/base/main_queue.h"

namespace tarnbell {

// Runs a command's slow work (a network look-up, the secret store) off the main thread while the
// main thread waits for its answer. Off the main thread the work simply runs inline. On the main
// thread it runs on a worker thread while the one nested event loop of the bridge keeps turning,
// user input held back so the interface cannot re-enter the hub; posted work, timers and the
// browser's answers keep running. The wait lasts at most `waitSeconds()`, or `atLeastSeconds`
// when that is longer; none when no answer came in time, and a late answer is dropped.
//
// The interface's commands answer synchronously, so the caller must have the answer before it
// returns; this is the only place in the bridge that turns the event loop to get it.
class OffMainWait {
  public:
    // The usual bound of a wait.
    static constexpr double DEFAULT_WAIT_SECONDS = 20;

    OffMainWait() = default;
    // Waits for the workers still running: their work must end before what it uses does.
    ~OffMainWait();
    OffMainWait(const OffMainWait&) = delete;
    OffMainWait& operator=(const OffMainWait&) = delete;

    template <typename T>
    std::optional<T> run(std::function<T()> work, double atLeastSeconds = 0) {
        if (!isMainThread()) {
            return work();
        }
        auto result = std::make_shared<Locked<std::optional<T>>>();
        if (!waitOnWorker([result, work = std::move(work)] { result->set(work()); },
                          atLeastSeconds)) {
            return std::nullopt;
        }
        return result->get();
    }

    double waitSeconds() const { return waitSeconds_; }
    // Tests shorten the usual bound.
    void setWaitSeconds(double seconds) { waitSeconds_ = seconds; }

  private:
    // Main thread: starts `work` on a worker and turns the event loop until it finished or the
    // bound passed; whether it finished in time.
    bool waitOnWorker(std::function<void()> work, double atLeastSeconds);
    void reapWorkers(bool all);

    double waitSeconds_ = DEFAULT_WAIT_SECONDS;
    // The workers still running (on the run context's task runner, which joins their threads).
    Locked<std::vector<std::shared_ptr<Signal>>> workers_;
};

}  // namespace tarnbell
