#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnbell {

// The main thread as the core sees it. The core never names the toolkit that owns the main
// thread: the application installs a queue on its event loop, tests install a plain one.
// Work posted here does not carry the poster's run context; wrap it with
// RunContext::bindMain() when it needs one.
class MainQueue {
  public:
    virtual ~MainQueue() = default;

    // Queues `work` to run on the main thread after everything posted before it. Answers false
    // when the queue no longer takes work (it is shutting down); the work is then dropped.
    // A queue may also drop accepted work at shut-down: it destroys it without running it.
    virtual bool post(std::function<void()> work) = 0;

    virtual bool isMainThread() const = 0;

    // Runs `work` on the main thread and blocks until it has run. On the main thread itself it
    // runs at once, since waiting there for the queue would never end. Answers whether the work
    // ran: false when the queue refused or dropped it. An exception the work throws is caught on
    // the main thread and rethrown here.
    bool runAndWait(std::function<void()> work);

    // The queue in force for the process; empty until the application (or a test) installs one.
    static std::shared_ptr<MainQueue> installed();
    // Installs `queue` (empty to remove) and answers the queue it replaces.
    static std::shared_ptr<MainQueue> install(std::shared_ptr<MainQueue> queue);
};

// Posts to the installed queue; false when none is installed or it refused the work.
bool postToMain(std::function<void()> work);

// Whether the calling thread is the main thread of the installed queue; false when none is.
bool isMainThread();

// Runs `work` on the installed queue's main thread and waits for it. Without a queue, or when
// the queue refuses or drops the work, nothing runs: the answer is false (for work without a
// result) or none.
template <typename F>
auto runOnMainAndWait(F&& work) {
    using Result = std::invoke_result_t<F&>;
    std::shared_ptr<MainQueue> queue = MainQueue::installed();
    if constexpr (std::is_void_v<Result>) {
        if (!queue) {
            return false;
        }
        return queue->runAndWait(std::function<void()>(std::forward<F>(work)));
    } else {
        std::optional<Result> result;
        if (!queue) {
            return result;
        }
        queue->runAndWait([&result, &work] { result.emplace(work()); });
        return result;
    }
}

}  // namespace tarnbell
