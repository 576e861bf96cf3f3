#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/cache_dial_unit.h"
#include "core/model/card.h"
#include "core/model/log_line.h"
#include "core/model/monitor_delegate.h"
#include "core/model/page_message.h"
#include "core/service/monitor_log_sink.h"

namespace tarnbell {

// The watch's way out: every message to the interface and every question to the owner. The
// sweep, the publication and the cache dial speak through it; Monitor is the one that answers.
class WatchOutlet : public MonitorPushOnly {
  public:
    // Hands the message to the owner; its answer, false without one. A refused message is dropped.
    virtual bool push(const PageMessage::Wire& wire) = 0;
    bool push(const PageMessage& message) { return push(message.wire); }
    // The same without an answer.
    virtual void post(const PageMessage& message) = 0;
    virtual bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) = 0;
    virtual bool setNearby(const std::vector<Card>& cards, const std::string& at,
                           const std::string& window, int64_t opened, int64_t closed) = 0;
    virtual bool setCacheDial(const std::vector<CacheDialUnit>& units) = 0;
    // One "logs" message with all lines under one stamp; past `cap` lines, one more line says
    // how many were left out. Nothing for no lines.
    virtual void logMany(const std::vector<LogLine>& lines, int cap) = 0;
    // The owner, or null once it is gone.
    virtual std::shared_ptr<MonitorDelegate> delegate() const = 0;
};

}  // namespace tarnbell
