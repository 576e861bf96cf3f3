/*
 * Wraps a watch as a log callback that locks it per message, keeping it alive just for that call.
 */
#include "core/service/monitor_log_sink.h"

namespace tarnbell {

std::function<void(const std::string&)> monitorActivitySink(std::weak_ptr<MonitorPushOnly> watch) {
    return [watch = std::move(watch)](const std::string& line) {
        if (auto alive = watch.lock()) {
            alive->pushOnly(line, LogKind::activity);
        }
    };
}

}  // namespace tarnbell
