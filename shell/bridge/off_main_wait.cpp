#include "shell/bridge/off_main_wait.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include "core/base/run_context.h"
#include "core/base/task_runner.h"

namespace tarnbell {

OffMainWait::~OffMainWait() {
    reapWorkers(true);
}

void OffMainWait::reapWorkers(bool all) {
    std::vector<std::shared_ptr<Signal>> running =
        workers_.with([](std::vector<std::shared_ptr<Signal>>& workers) {
            std::erase_if(workers,
                          [](const std::shared_ptr<Signal>& done) { return done->isSet(); });
            return workers;
        });
    if (!all) {
        return;
    }
    for (const std::shared_ptr<Signal>& done : running) {
        while (!done->wait(60)) {
        }
    }
}

bool OffMainWait::waitOnWorker(std::function<void()> work, double atLeastSeconds) {
    reapWorkers(false);
    // Shared with the worker, which may outlive this wait when the answer comes too late.
    struct Exchange {
        Locked<bool> done{false};
        // Read and written on the main thread only.
        QEventLoop* loop = nullptr;
    };
    auto exchange = std::make_shared<Exchange>();
    auto finished = std::make_shared<Signal>();
    QEventLoop loop;
    exchange->loop = &loop;
    // A thread of its own from the run context's runner, which binds the context.
    const bool started = RunContext::current()->tasks().startThread(
        "tarnbell-offmain", [exchange, finished, work = std::move(work)] {
            work();
            exchange->done.set(true);
            postToMain([exchange] {
                if (exchange->loop) {
                    exchange->loop->quit();
                }
            });
            finished->set();
        });
    if (!started) {
        // The application is stopping: no answer will come.
        return false;
    }
    workers_.with([&](std::vector<std::shared_ptr<Signal>>& workers) {
        workers.push_back(finished);
        return 0;
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(std::max(waitSeconds_, atLeastSeconds) * 1000));
    // User input waits, so a second click cannot re-enter the hub in the middle of this command.
    while (!exchange->done.get() && deadline.isActive()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    exchange->loop = nullptr;
    return exchange->done.get();
}

}  // namespace tarnbell
