#pragma once

// Helpers shared by the cache tracker, scheduler and diagnostic-line tests: the tuning the watch
// uses and a compact way to describe one response as the edge would have sent it.

#include <optional>
#include <string>

#include "core/service/rec_cache_observation.h"
#include "core/service/rec_cache_phase_tracker.h"

namespace tarnbell::testing_looks {

// 2025-07-01T17:04:00Z: a whole second, so Date headers land on it exactly.
constexpr double T0 = 1'751'389'440.0;

inline RecCachePhaseTracker::Configuration watchConfiguration(
    std::optional<double> knownTTL = std::nullopt) {
    return RecCachePhaseTracker::Configuration(15, 5, 90, 1.25, 5, 2, 0.05, 5, 12, 2, 12, knownTTL);
}

// One response: sent at `sent`, complete `rtt` later, carrying the given Date and Age.
struct Look {
    RecCacheUnit unit{"232447", "2025-07"};
    double sent = T0;
    double rtt = 0.1;
    std::optional<double> date;
    std::optional<double> age;
    RecXCache xCache = RecXCache::hit;
    std::optional<std::string> pop = std::string("SFO53-P1");
    std::optional<std::string> hash = std::string("aaaa");
    std::optional<double> firstByteAfter;  // head arrival, seconds after sending

    Look& at(double sentAt) {
        sent = sentAt;
        return *this;
    }
    Look& dated(std::optional<double> value) {
        date = value;
        return *this;
    }
    Look& aged(std::optional<double> value) {
        age = value;
        return *this;
    }
    Look& payload(std::optional<std::string> value) {
        hash = std::move(value);
        return *this;
    }
    Look& verdict(RecXCache value) {
        xCache = value;
        return *this;
    }
    Look& edge(std::optional<std::string> value) {
        pop = std::move(value);
        return *this;
    }
    Look& roundTrip(double value) {
        rtt = value;
        return *this;
    }
    Look& firstByte(double value) {
        firstByteAfter = value;
        return *this;
    }
    Look& of(RecCacheUnit value) {
        unit = std::move(value);
        return *this;
    }

    double received() const { return sent + rtt; }

    RecCacheObservation observation() const {
        std::optional<double> headersAt;
        if (firstByteAfter)
            headersAt = sent + *firstByteAfter;
        return RecCacheObservation::make(unit, sent, date, sent + rtt, age, xCache, pop, hash,
                                         headersAt);
    }
    operator RecCacheObservation() const { return observation(); }
};

}  // namespace tarnbell::testing_looks
