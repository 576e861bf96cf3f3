#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/day.h"
#include "core/model/cache_dial_unit.h"
#include "core/service/rec_cache_observation.h"
#include "core/watch/cache_state.h"

namespace tarnbell {

class MonitorPushOnly;
class WatchOutlet;

// The cache dial: per watched campground-month, how far the watch has learned the edge cache's
// timing, when it looks next and what holds it back. It goes to the owner at most once every
// CACHE_DIAL_MIN_INTERVAL_SECONDS, and only when it changed. Worker thread only.
namespace CacheDial {

inline constexpr double CACHE_DIAL_MIN_INTERVAL_SECONDS = 2;
inline constexpr double CACHE_DIGEST_EVERY_SECONDS = 60;

// The seconds a unit is held back by the service: the larger of the shared limiter's block and
// the unit's own pause.
using UnitPause = std::function<double(const RecCacheUnit&)>;

struct Rows {
    std::vector<CacheDialUnit> units;
    // Changes whenever a row changes in a way worth showing; the throttle compares it.
    std::string signature;
};

// "starting", "learning", "dialing" or "locked" for a unit's phase snapshot.
std::string stateFor(const std::optional<RecCachePhaseSnapshot>& phase);

// Seconds from now until the unit's next look, or none when nothing says; at least the pause.
std::optional<double> nextLookIn(const CacheState& cache, const RecCacheUnit& unit, double now,
                                 double pausedBack);

// One row per dial entry, in order. Notes each unit's state (and when it changed) in its
// telemetry row, so it may create rows.
Rows build(CacheState& cache, double now, const UnitPause& pausedBack);

// Builds the dial and hands it to the owner when it changed and the throttle allows; a change
// held back is owed.
void push(WatchOutlet& outlet, CacheState& cache);
// Sends an owed dial once the throttle allows.
void refresh(WatchOutlet& outlet, CacheState& cache);

// The 60-second digest of units whose state changed in the last minute, with the rest counted
// by state; none when no unit changed.
std::optional<std::string> digest(const CacheState& cache, double now);

}  // namespace CacheDial

// The "cache_state" lines one observation of a unit gives (phase_init, reset, evidence_update,
// confidence_change), in order; notes the reported confidence and evidence in the unit's row.
std::vector<std::string> cachePhaseEventLines(CacheState& cache, const RecCacheUnit& unit,
                                              const std::string& campground, const Day& month,
                                              const std::optional<RecCachePhaseSnapshot>& before,
                                              const RecCacheDecision& decision,
                                              const std::optional<RecCachePhaseSnapshot>& after);
// The same, each line sent as a diagnostic log line of the watch.
void logCachePhaseEvents(MonitorPushOnly& log, CacheState& cache, const RecCacheUnit& unit,
                         const std::string& campground, const Day& month,
                         const std::optional<RecCachePhaseSnapshot>& before,
                         const RecCacheDecision& decision,
                         const std::optional<RecCachePhaseSnapshot>& after);

// How well looks land on the edge's refresh, over every unit's recent aim errors; none with
// fewer than six errors.
std::optional<std::string> aimDigest(const CacheState& cache);

}  // namespace tarnbell
