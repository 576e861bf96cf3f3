#pragma once

#include <memory>

#include "core/base/locks.h"
#include "core/model/availability_fetcher.h"
#include "core/model/settings.h"
#include "core/service/monitor_log_sink.h"
#include "core/watch/watch_outlet.h"

namespace tarnbell {

// What a sweep asks of the watch that runs it, besides its way out: the settings, the stop, the
// fetcher, and the two facts of the pass that the loop keeps. Worker thread only.
class SweepHost : public WatchOutlet {
  public:
    virtual Settings settings() const = 0;
    // Set once the watch is stopped; waits of the sweep end on it.
    virtual Signal& stopEvent() = 0;
    // Null for a watch without one.
    virtual AvailabilityFetcher* fetcher() const = 0;
    // The watch held weakly, for the fetcher's activity lines that may come after it is gone.
    virtual std::weak_ptr<MonitorPushOnly> activityLog() = 0;
    // Whether any availability data arrived in this sweep (the blind-watch warning).
    virtual void checkBlindWatch(bool gotData) = 0;
    // A look refused for the request rate: one more block in the watch's health.
    virtual void countBlock() = 0;
    virtual void stop(bool byUser) = 0;
};

}  // namespace tarnbell
