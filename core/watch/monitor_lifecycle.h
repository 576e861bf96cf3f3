#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarnbell {

class TaskRunner;

// Serialises the start, the stop requests and the end of a watch's worker thread. Always held
// by std::shared_ptr (the worker reports its end through a weak reference).
class MonitorLifecycle : public std::enable_shared_from_this<MonitorLifecycle> {
  public:
    enum class Phase { idle, running, stopping, finished };

    // The worker thread's name ("tarnbell-monitor", cut to the 15 characters Linux keeps).
    static constexpr const char* THREAD_NAME = "tarnbell-monito";

    static std::shared_ptr<MonitorLifecycle> make();

    MonitorLifecycle(const MonitorLifecycle&) = delete;
    MonitorLifecycle& operator=(const MonitorLifecycle&) = delete;

    // Starts the worker thread running `body` on `runner`, which joins it when it stops; refused
    // (false) unless the phase is idle and no worker exists, or when the runner is stopping. A
    // stop requested before the start leaves the phase at stopping.
    bool start(TaskRunner& runner, std::function<void()> body);
    // Records a stop request: running becomes stopping; an idle phase without a worker becomes
    // finished when no start was claimed (a claimed start is still on its way to start()).
    void requestStop(bool startClaimed);

    Phase phase() const;
    bool stopRequested() const;
    bool hasWorker() const;
    // Blocks until the phase is finished. Only meaningful once a start or a stop was made.
    void waitUntilFinished() const;

  private:
    MonitorLifecycle() = default;
    void workerFinished();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Phase phase_ = Phase::idle;
    bool stopRequested_ = false;
    bool hasWorker_ = false;
};

// "idle", "running", "stopping", "finished".
std::string_view rawValue(MonitorLifecycle::Phase phase);
std::optional<MonitorLifecycle::Phase> monitorLifecyclePhaseFromRaw(std::string_view raw);

}  // namespace tarnbell
