#pragma once

// Hops to the Qt main thread, where every window and page lives. Both carry the caller's run
// context, so work done there reads the caller's clock and folders.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/run_context.h"

namespace tarnbell {

inline bool onQtMainThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `work` on the main thread: inline when already there, else posted without waiting.
template <typename F>
void runOnMain(F work) {
    if (onQtMainThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              RunContext::current()->bind(std::move(work)), Qt::QueuedConnection);
}

// Runs `work` on the main thread and answers its result: inline when already there, else the
// caller waits. The caller must hold no lock the main thread may want.
template <typename F>
auto runOnMainSync(F work) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (onQtMainThread()) {
        return work();
    }
    auto bound = RunContext::current()->bind(std::move(work));
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), bound,
                                  Qt::BlockingQueuedConnection);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { result.emplace(bound()); },
            Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}

}  // namespace tarnbell
