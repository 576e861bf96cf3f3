#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/watch/cache_state.h"
#include "core/watch/sweep_host.h"
#include "core/watch/watch_outlet.h"
#include "core/watch/watch_targets.h"

namespace tarnbell {

// What the loop asks of one sweep.
struct SweepRequest {
    bool first = false;       // the run's first sweep
    bool forcedLook = false;  // a check-now asked for a look at every unit once
    // How long the previous successful sweep took (the "Checking..." status's estimate); 0 before.
    double lastSweepSeconds = 0;
};

// What one sweep tells the loop.
struct SweepResult {
    // Some campground-month was refused for the request rate.
    bool rateLimited = false;
    // Set when the sweep failed; the description goes into the loop's "unexpected error" line.
    std::optional<std::string> error;
    // What the wait after a successful sweep follows.
    SweepCadence cadence;

    static SweepResult done(bool rateLimited, SweepCadence cadence = {}) {
        return SweepResult{rateLimited, std::nullopt, std::move(cadence)};
    }
    static SweepResult failed(std::string description) {
        return SweepResult{false, std::move(description), {}};
    }
    bool succeeded() const { return !error.has_value(); }
};

// The sweep side of a watch: what the loop runs between its waits. The loop owns the cadence
// (blocks, heartbeat, booking pause, waits); a sweeper does the looking and keeps what the
// looking learns. Every call comes on the watch's worker thread, with the watch's run context
// bound.
class WatchSweeper {
  public:
    virtual ~WatchSweeper() = default;

    // One sweep over the targets (the watched campgrounds and their site subsets). `seen` holds
    // the opening keys seen so far in this run and is updated by the sweep. The sweep reports its
    // data through host.checkBlindWatch() and should end early once host.stopEvent() is set. An
    // exception counts as a failed sweep.
    virtual SweepResult sweep(SweepHost& host, const ExpandedTargets& targets,
                              std::set<std::string>& seen, const SweepRequest& request) = 0;

    // The cache dial: built and sent when it changed (at most every 2 s), and an owed change sent
    // from the loop's wait slices. The loop calls these during a service-wide block and while it
    // waits. Default: no dial.
    virtual void pushCacheDial(WatchOutlet& outlet);
    virtual void refreshCacheDial(WatchOutlet& outlet);
};

}  // namespace tarnbell
