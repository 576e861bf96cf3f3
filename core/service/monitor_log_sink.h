#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/model/log_line.h"

namespace tarnbell {

// What the watch object offers the reservation-service client: a line for its activity feed,
// stamped and handed on to its delegate as a "log" page message. Never fails.
class MonitorPushOnly {
  public:
    virtual ~MonitorPushOnly() = default;
    virtual void pushOnly(const std::string& text, LogKind kind) = 0;
};

// The log sink of the month fetch on the watch's path: each message becomes an "activity" line
// of the watch. The watch is held weakly, so messages arriving after it is gone are dropped.
std::function<void(const std::string&)> monitorActivitySink(std::weak_ptr<MonitorPushOnly> watch);

}  // namespace tarnbell
