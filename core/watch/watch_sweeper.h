#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/watch/watch_targets.h"

namespace tarnbell {

class Monitor;

// What one sweep tells the loop.
struct SweepResult {
    // Some campground-month was refused for the request rate.
    bool rateLimited = false;
    // Set when the sweep failed; the description goes into the loop's "unexpected error" line.
    std::optional<std::string> error;

    static SweepResult done(bool rateLimited) { return SweepResult{rateLimited, std::nullopt}; }
    static SweepResult failed(std::string description) {
        return SweepResult{false, std::move(description)};
    }
    bool succeeded() const { return !error.has_value(); }
};

// The sweep side of a watch: what the loop runs between its waits. The loop owns the cadence
// (blocks, heartbeat, booking pause, waits); a sweeper does the looking. Every call comes on the
// watch's worker thread, with the watch's run context bound, and may use the watch's
// worker-thread state (Monitor::loop(), health(), cache(), the inventories) freely.
class WatchSweeper {
  public:
    virtual ~WatchSweeper() = default;

    // One sweep over the targets. `seen` holds the opening keys seen so far in this run and is
    // updated by the sweep; `first` is true for the first sweep of the run. The sweep reports its
    // summary in monitor.cache().lastSweep and its data in monitor.checkBlindWatch(). It should
    // end early once monitor.stopEvent() is set. An exception counts as a failed sweep.
    virtual SweepResult sweep(Monitor& monitor, const std::vector<WatchTarget>& targets,
                              std::set<std::string>& seen, bool first) = 0;

    // The cache dial: built and sent when it changed (at most every 2 s), and an owed change sent
    // from the loop's wait slices. The loop calls these during a service-wide block and while it
    // waits. Default: no dial.
    virtual void pushCacheDial(Monitor& monitor);
    virtual void refreshCacheDial(Monitor& monitor);
};

}  // namespace tarnbell
