#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/day.h"
#include "core/model/card.h"
#include "core/service/rec_cache_observation.h"
#include "core/service/rec_cache_phase_tracker.h"
#include "core/service/rec_scan_scheduler.h"

namespace tarnbell {

// What the last sweep did, as the loop's cadence needs it.
struct SweepOutcome {
    int64_t campgroundsPolled = 1;  // 1 at first, so the first wait is not taken for an idle sweep
    int64_t cacheHolds = 0;         // campground-months held back for the cache schedule
    int64_t sitesPolled = 0;
};

// The cache-timed schedule that the loop's wait follows.
struct CacheSchedule {
    bool isActive = false;               // every unit's clock is locked
    std::optional<double> nextUsefulAt;  // the earliest month's next look
};

// What a sweep leaves for the loop's wait after it.
struct SweepCadence {
    SweepOutcome lastSweep;
    CacheSchedule schedule;
};

// One running calibration burst.
struct CalibrationBurst {
    RecCacheUnit unit;
    std::string campground;
    Day month;
    double startedAt = 0;
    int64_t fetches = 0;
    int64_t directTransitions = 0;
};

struct CalibrationBurstState {
    std::optional<CalibrationBurst> current;
    // Times of the last burst that completed with at least one fetch.
    double stampedStart = 0;
    double stampedEnd = 0;
    std::optional<RecCacheUnit> lastUnit;
};

// Per-unit landing telemetry; a default row is made on first write.
struct RecUnitTelemetry {
    std::optional<double> calibrationBurstRetryAt;
    std::optional<RecCacheConfidence> humanConfidence;  // last reported
    std::optional<int> humanSupportBucket;              // 0...2, last reported
    std::optional<std::string> cacheDialState;
    std::optional<double> cacheDialChangedAt;
    std::optional<double> aimSeconds;
    std::vector<double> aimErrors;
    std::optional<double> lastOneWaySeconds;
    std::optional<double> lastSendLateSeconds;
    std::optional<double> lastLandingErrorSeconds;
    int64_t delayedSends = 0;
    int64_t firstStreak = 0;
    int64_t bestFirstStreak = 0;
    std::optional<double> lastFetchAt;
    std::optional<double> lastAgeSeconds;
    std::optional<std::string> lastPop;  // the cache edge location of the last answer
    std::vector<double> fetchGaps;
};

struct UnitTelemetryTable {
    std::unordered_map<RecCacheUnit, RecUnitTelemetry> rows;
};

// One unit shown on the cache dial.
struct CacheDialEntry {
    std::string name;  // campground name
    Day month;
    RecCacheUnit unit;
};

// Keeps dial pushes to one every 2 s, remembering a change held back.
struct CacheDialThrottle {
    std::optional<std::string> lastSignature;
    double lastPushedAt = 0;
    bool isOwed = false;
};

// The look scheduler's tracker tuning as the watch uses it.
RecCachePhaseTracker::Configuration watchCacheConfiguration();

// The watch's cache-timed scheduling state. Worker thread only.
struct CacheState {
    // The scheduler's maximum silence and its looks per unit per minute.
    static constexpr double MAXIMUM_SILENCE_SECONDS = 20;
    static constexpr int MAXIMUM_LOOKS_PER_MINUTE = 4;

    CacheState();

    // What the loop's wait follows after the sweep that left this state.
    SweepCadence cadence() const;

    double dialDigestAt = 0;
    SweepOutcome lastSweep;
    RecScanScheduler recScanScheduler;
    CacheSchedule schedule;
    CalibrationBurstState burst;
    UnitTelemetryTable recUnitTelemetry;
    std::unordered_set<RecCacheUnit> recHoldAnnounced;
    double aimDigestAt = 0;
    std::vector<CacheDialEntry> cacheDialEntries;
    CacheDialThrottle dial;
    bool recAllClocksLocked = false;
    std::optional<std::vector<Card>> cardsPushed;  // the cards last handed to the owner
    std::set<std::string> blockedSaid;
    std::optional<std::string> lastBrokenNote;
    double lastBrokenAt = 0;
};

}  // namespace tarnbell
