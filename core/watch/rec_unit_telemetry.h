#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/service/rec_cache_observation.h"

namespace tarnbell {

// How the watch's looks at one campground-month landed: written by the per-unit fetch (timing,
// streaks, gaps) and by the cache dial (its human-facing state), read by the month urgency, the
// calibration burst and the episode feed. Times are seconds on the watch clock.
struct RecUnitTelemetry {
    std::optional<double> calibrationBurstRetryAt;
    std::optional<RecCacheConfidence> humanConfidence;
    std::optional<int> humanSupportBucket;
    std::optional<std::string> cacheDialState;
    std::optional<double> cacheDialChangedAt;
    // The last landing error that counted as an aimed look; absent unless the last decision
    // was reliable.
    std::optional<double> aimSeconds;
    std::vector<double> aimErrors;  // the last 9 aimed landing errors, oldest first
    std::optional<double> lastOneWaySeconds;
    std::optional<double> lastSendLateSeconds;
    std::optional<double> lastLandingErrorSeconds;
    int64_t delayedSends = 0;
    int64_t firstStreak = 0;  // consecutive responses the edge reported as a miss
    int64_t bestFirstStreak = 0;
    std::optional<double> lastFetchAt;  // receipt time of the last response with facts
    std::optional<double> lastAgeSeconds;
    std::optional<std::string> lastPop;  // the edge location header as it came
    std::vector<double> fetchGaps;       // the last 9 gaps between receipts

    static constexpr std::size_t keptAimErrors = 9;
    static constexpr std::size_t keptFetchGaps = 9;

    friend bool operator==(const RecUnitTelemetry&, const RecUnitTelemetry&) = default;
};

// The watch's telemetry rows by unit; a row is made on first write.
struct UnitTelemetryTable {
    std::unordered_map<RecCacheUnit, RecUnitTelemetry> rows;

    const RecUnitTelemetry* find(const RecCacheUnit& unit) const {
        auto found = rows.find(unit);
        return found == rows.end() ? nullptr : &found->second;
    }
    RecUnitTelemetry& row(const RecCacheUnit& unit) { return rows[unit]; }
    void remove(const RecCacheUnit& unit) { rows.erase(unit); }
};

}  // namespace tarnbell
