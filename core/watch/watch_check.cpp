/*
 * Sorts one finished check into checked, first or quick, in that order of precedence, so a
 * duplicate stays checked even after a miss.
 */
#include "core/watch/watch_check.h"

#include <cmath>

namespace tarnbell {

WatchCheckResult classifyWatchCheck(bool duplicate, std::optional<double> seconds, bool first) {
    if (duplicate) {
        return WatchCheckResult::checked;
    }
    if (first) {
        return WatchCheckResult::first;
    }
    if (seconds && std::isfinite(*seconds) && *seconds >= 0 && *seconds <= 1) {
        return WatchCheckResult::quick;
    }
    return WatchCheckResult::checked;
}

}  // namespace tarnbell
