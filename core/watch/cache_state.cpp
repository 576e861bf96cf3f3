/*
 * Supplies the tracker tuning and limits with which CacheState builds its scheduler, and hands the
 * loop a copy of the last sweep and schedule.
 */
#include "core/watch/cache_state.h"

namespace tarnbell {

RecCachePhaseTracker::Configuration watchCacheConfiguration() {
    // cache_dial.cpp caps evidence at 2 and logs it as "/2", so a change to reliableSupport needs
    // one there too.
    RecCachePhaseTracker::Configuration configuration(
        /*initialTTL=*/15, /*minimumTTL=*/5, /*maximumTTL=*/90, /*generationTolerance=*/1.25,
        /*indirectGenerationTolerance=*/5, /*reliableSupport=*/2, /*guardSeconds=*/0.05,
        /*maximumUsefulRTT=*/5, /*directTransitionMaximumGap=*/12,
        /*freshGenerationMaximumAge=*/2, /*maximumSamples=*/12, /*knownTTL=*/15);
    configuration.maximumOneWaySeconds = 0.15;
    configuration.rungDelaysSeconds = {0.15, 1.05};
    return configuration;
}

CacheState::CacheState()
    : recScanScheduler(watchCacheConfiguration(), MAXIMUM_SILENCE_SECONDS,
                       MAXIMUM_LOOKS_PER_MINUTE) {}

SweepCadence CacheState::cadence() const {
    return SweepCadence{lastSweep, schedule};
}

}  // namespace tarnbell
