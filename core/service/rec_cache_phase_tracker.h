#pragma once

// Learns, per campground-month, when the reservation service's caching edge publishes a fresh
// copy of the month, how long the edge keeps one, how far that estimate can be trusted and when
// the next look is worth making. It reads no clock: every time comes from the observations.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/service/rec_cache_observation.h"

namespace tarnbell {

class RecCachePhaseTracker {
  public:
    // Tuning fixed when the tracker is made; the constructor clamps every argument into a usable
    // range so that a bad value cannot make the learning rules divide by zero or never converge.
    struct Configuration {
        double initialTTL;
        double minimumTTL;
        double maximumTTL;
        double generationTolerance;
        double indirectGenerationTolerance;
        double reliableSupport;
        double guardSeconds;
        double maximumOneWaySeconds = 0.15;
        std::vector<double> rungDelaysSeconds{0.15, 1.05};
        double maximumUsefulRTT;
        double directTransitionMaximumGap;
        double freshGenerationMaximumAge;
        int maximumSamples;
        std::optional<double> knownTTL;

        Configuration(double initialTTL, double minimumTTL, double maximumTTL,
                      double generationTolerance, double indirectGenerationTolerance,
                      double reliableSupport, double guardSeconds, double maximumUsefulRTT,
                      double directTransitionMaximumGap, double freshGenerationMaximumAge,
                      int maximumSamples, std::optional<double> knownTTL);
    };

    // One piece of evidence about the period.
    struct TTLSample {
        double value;
        double strength;
    };

    // How many first-byte times of edge hits are kept for the one-way delay estimate.
    static constexpr std::size_t hitTimeSampleLimit = 15;

    explicit RecCachePhaseTracker(Configuration configuration);

    const Configuration& configuration() const { return configuration_; }

    RecCacheDecision observe(const RecCacheObservation& observation);
    std::optional<RecCachePhaseSnapshot> snapshot(const RecCacheUnit& unit) const;
    bool reset(const RecCacheUnit& unit);
    void resetAll();
    std::size_t trackedUnitCount() const { return units_.size(); }

  private:
    struct UnitState {
        std::optional<std::string> pop;
        std::optional<double> lastHeaderDate;
        std::optional<double> lastAge;
        std::optional<double> lastReceivedAt;
        std::optional<std::string> lastPayloadHash;
        std::uint64_t generationOrdinal = 0;
        double ttl = 0;
        std::vector<TTLSample> samples;
        double support = 0;
        std::optional<double> enforceableTTLAnchor;
        bool anchorConflicted = false;
        bool knownTTLRefuted = false;
        int observationCount = 0;
        int sameGenerationStreak = 0;
        // Where the current copy's birth lies, from every response that carried it.
        std::optional<RecCacheBirthBounds> birth;
        std::optional<RecCacheDecision> lastDecision;
    };

    // One observation on its way through the steps of observe().
    struct Pass;

    Pass begin(const RecCacheObservation& observation);
    void noteHitTimeToFirstByte(const Pass& pass);
    void noteEdgeLocation(Pass& pass) const;
    void classify(Pass& pass) const;
    void classifySameDate(Pass& pass) const;
    void classifyNewerDate(Pass& pass, double diff) const;
    void record(Pass& pass) const;
    void applyKnownPeriod(Pass& pass) const;
    void narrowBirth(Pass& pass) const;
    void judgeConfidence(Pass& pass) const;
    void predict(const Pass& pass, RecCacheDecision& decision) const;
    RecCacheDecision finish(Pass& pass, RecCacheDecision decision);

    void periodReset(UnitState& state) const;
    void addSample(UnitState& state, double value, double strength) const;
    std::optional<RecCacheResetReason> learnPeriod(UnitState& state, double diff, double gap,
                                                   std::optional<double> age,
                                                   double strength) const;
    bool isFresh(std::optional<double> age) const;
    bool isDirectGap(double gap) const;
    std::optional<double> oneWayEstimate() const;

    Configuration configuration_;
    std::unordered_map<RecCacheUnit, UnitState> units_;
    std::deque<double> hitTimesToFirstByte_;
};

}  // namespace tarnbell
