#include "core/service/rec_cache_phase_tracker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace tarnbell {

namespace {

bool isFinite(double value) {
    return std::isfinite(value);
}

// NaN fails every comparison, so these helpers treat it as "below the bound": a configuration
// value that is not a number falls to its floor instead of poisoning later arithmetic.
double atLeast(double value, double floor) {
    return value >= floor ? value : floor;
}

double notNegative(double value) {
    return value > 0 ? value : 0;
}

double clampTo(double value, double low, double high) {
    if (!(value >= low))
        return low;
    if (value > high)
        return high;
    return value;
}

bool usableVerdict(RecXCache verdict) {
    return verdict != RecXCache::error && verdict != RecXCache::unknown;
}

}  // namespace

RecCachePhaseTracker::Configuration::Configuration(
    double initialTTL, double minimumTTL, double maximumTTL, double generationTolerance,
    double indirectGenerationTolerance, double reliableSupport, double guardSeconds,
    double maximumUsefulRTT, double directTransitionMaximumGap, double freshGenerationMaximumAge,
    int maximumSamples, std::optional<double> knownTTL) {
    this->minimumTTL = atLeast(minimumTTL, 1);
    this->maximumTTL = atLeast(maximumTTL, this->minimumTTL);
    this->initialTTL = clampTo(initialTTL, this->minimumTTL, this->maximumTTL);
    this->generationTolerance = atLeast(generationTolerance, 0.1);
    this->indirectGenerationTolerance =
        atLeast(indirectGenerationTolerance, this->generationTolerance);
    this->reliableSupport = atLeast(reliableSupport, 0.5);
    this->guardSeconds = notNegative(guardSeconds);
    this->maximumUsefulRTT = atLeast(maximumUsefulRTT, 0.1);
    this->directTransitionMaximumGap = atLeast(directTransitionMaximumGap, 0.1);
    this->freshGenerationMaximumAge = notNegative(freshGenerationMaximumAge);
    this->maximumSamples = std::max(maximumSamples, 2);
    if (knownTTL && isFinite(*knownTTL) && *knownTTL > 0) {
        this->knownTTL = clampTo(*knownTTL, this->minimumTTL, this->maximumTTL);
    }
}

RecCachePhaseTracker::RecCachePhaseTracker(Configuration configuration)
    : configuration_(std::move(configuration)) {}

void RecCachePhaseTracker::periodReset(UnitState& state) const {
    state.ttl = configuration_.initialTTL;
    state.samples.clear();
    state.support = 0;
    state.enforceableTTLAnchor.reset();
    state.anchorConflicted = false;
}

void RecCachePhaseTracker::addSample(UnitState& state, double value, double strength) const {
    if (!(strength > 0))
        return;
    state.samples.push_back({value, strength});
    while (state.samples.size() > static_cast<std::size_t>(configuration_.maximumSamples)) {
        state.samples.erase(state.samples.begin());
    }
    double total = 0;
    for (const auto& sample : state.samples)
        total += sample.strength;
    state.support = total;

    // Weighted median: robust against the odd sample from a host that refreshed out of step.
    std::vector<TTLSample> sorted = state.samples;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TTLSample& a, const TTLSample& b) { return a.value < b.value; });
    const double half = total / 2;
    double running = 0;
    double median = sorted.back().value;
    for (const auto& sample : sorted) {
        running += sample.strength;
        if (running >= half) {
            median = sample.value;
            break;
        }
    }
    state.ttl = median;
    if (state.enforceableTTLAnchor)
        state.ttl = std::min(*state.enforceableTTLAnchor, state.ttl);
}

bool RecCachePhaseTracker::isFresh(std::optional<double> age) const {
    if (age)
        return *age <= configuration_.freshGenerationMaximumAge;
    return configuration_.freshGenerationMaximumAge >= DBL_MAX;
}

bool RecCachePhaseTracker::isDirectGap(double gap) const {
    return isFinite(gap) && gap >= 0 &&
           gap < std::min(configuration_.minimumTTL, configuration_.directTransitionMaximumGap);
}

std::optional<RecCacheResetReason> RecCachePhaseTracker::learnPeriod(UnitState& state, double diff,
                                                                     double gap,
                                                                     std::optional<double> age,
                                                                     double strength) const {
    const auto& config = configuration_;
    if (!(strength > 0))
        return std::nullopt;

    const auto failure = [&]() -> std::optional<RecCacheResetReason> {
        periodReset(state);
        return RecCacheResetReason::inconsistentGenerationGap;
    };

    if (isDirectGap(gap) && isFresh(age)) {
        // A look shortly after the previous one caught a fresh copy: the Date gap is one period.
        if (diff < config.minimumTTL || diff > config.maximumTTL)
            return failure();
        if (std::fabs(diff - state.ttl) <= config.generationTolerance) {
            state.enforceableTTLAnchor = diff;
            state.anchorConflicted = false;
            addSample(state, diff, strength);
            return std::nullopt;
        }
        state.samples.clear();
        state.support = 0;
        state.ttl = diff;
        state.enforceableTTLAnchor = diff;
        state.anchorConflicted = false;
        addSample(state, diff, strength / 2);
        return RecCacheResetReason::ttlShifted;
    }

    // Indirect: the gap may span several periods; take the whole division closest to what is
    // already believed.
    std::optional<double> best;
    int bestN = 0;
    double bestDistance = 0;
    for (int n = 1; n <= 12; ++n) {
        const double candidate = diff / n;
        if (candidate < config.minimumTTL || candidate > config.maximumTTL)
            continue;
        const double distance = std::fabs(candidate - state.ttl);
        if (!best) {
            best = candidate;
            bestN = n;
            bestDistance = distance;
        } else if (std::fabs(distance - bestDistance) <= 0.000001) {
            if (candidate < *best) {
                best = candidate;
                bestN = n;
                bestDistance = distance;
            }
        } else if (distance < bestDistance) {
            best = candidate;
            bestN = n;
            bestDistance = distance;
        }
    }
    if (!best) {
        state.anchorConflicted = state.enforceableTTLAnchor.has_value();
        return std::nullopt;
    }
    // Indirect evidence never raises the period: a longer gap may simply hide a missed refresh.
    const double value = std::min(state.ttl, *best);
    if (value < config.minimumTTL || value > config.maximumTTL)
        return failure();
    double sampleStrength = strength;
    if (bestN >= 2)
        sampleStrength /= 2;
    if (state.enforceableTTLAnchor &&
        std::fabs(*best - *state.enforceableTTLAnchor) > config.generationTolerance) {
        state.anchorConflicted = true;
    }
    if (config.knownTTL && diff < *config.knownTTL - config.generationTolerance) {
        return std::nullopt;
    }
    addSample(state, value, sampleStrength);
    return std::nullopt;
}

std::optional<double> RecCachePhaseTracker::oneWayEstimate() const {
    if (hitTimesToFirstByte_.size() < 5)
        return std::nullopt;
    std::vector<double> sorted(hitTimesToFirstByte_.begin(), hitTimesToFirstByte_.end());
    std::sort(sorted.begin(), sorted.end());
    return std::max(sorted[sorted.size() / 2] / 2, 0.0);
}

RecCacheDecision RecCachePhaseTracker::observe(const RecCacheObservation& observation) {
    const auto& config = configuration_;
    UnitState state;
    if (auto found = units_.find(observation.unit); found != units_.end()) {
        state = found->second;
    } else {
        state.ttl = config.initialTTL;
    }
    const bool isFirst = state.observationCount == 0;

    const RecCacheTiming timing = RecCacheTiming::of(observation);
    if (observation.xCache == RecXCache::hit && timing.timeToFirstByte &&
        isFinite(*timing.timeToFirstByte) && *timing.timeToFirstByte >= 0 &&
        *timing.timeToFirstByte <= config.maximumUsefulRTT) {
        hitTimesToFirstByte_.push_back(*timing.timeToFirstByte);
        while (hitTimesToFirstByte_.size() > hitTimeSampleLimit)
            hitTimesToFirstByte_.pop_front();
    }

    const auto& hash = observation.payloadHash;
    const bool payloadSame = state.lastPayloadHash && hash && *state.lastPayloadHash == *hash;
    const bool payloadChanged = state.lastPayloadHash && hash && *state.lastPayloadHash != *hash;

    RecCacheDisposition disposition =
        isFirst ? RecCacheDisposition::first : RecCacheDisposition::unclassified;
    std::optional<RecCacheResetReason> resetReason;
    std::optional<int> advance;

    const std::optional<double> thisDate = observation.headerDateAt;
    const std::optional<double> age = observation.ageSeconds;
    const std::optional<double> previousDate = state.lastHeaderDate;
    // Time since the unit's previous response; 0 when there was none to measure from.
    const double gap = state.lastReceivedAt ? observation.receivedAt - *state.lastReceivedAt : 0.0;

    const bool popChanged =
        state.pop && observation.cloudFrontPOP && *state.pop != *observation.cloudFrontPOP;
    if (popChanged) {
        // Another edge location keeps its own copies on its own schedule.
        periodReset(state);
        disposition = RecCacheDisposition::popChanged;
        resetReason = RecCacheResetReason::popChanged;
    }
    double baseStrength = 0.5;
    if (observation.cloudFrontPOP) {
        state.pop = observation.cloudFrontPOP;
        baseStrength = 1.0;
    }

    if (isFirst) {
        state.generationOrdinal = 1;
    } else if (popChanged) {
        state.generationOrdinal += 1;
        advance = 1;
    } else if (thisDate && state.lastHeaderDate) {
        const double diff = *thisDate - *state.lastHeaderDate;
        if (diff < -0.5) {
            periodReset(state);
            state.generationOrdinal += 1;
            advance = 1;
            disposition = RecCacheDisposition::generationReset;
            resetReason = RecCacheResetReason::generationMovedBackward;
        } else if (diff <= 0.5) {
            if (age && state.lastAge && *age + 1 < *state.lastAge) {
                periodReset(state);
                state.generationOrdinal += 1;
                advance = 1;
                disposition = RecCacheDisposition::generationReset;
                resetReason = RecCacheResetReason::ageRegressed;
            } else if (payloadChanged) {
                periodReset(state);
                state.generationOrdinal += 1;
                advance = 1;
                disposition = RecCacheDisposition::payloadChangedWithinGeneration;
                resetReason = RecCacheResetReason::payloadChangedWithinGeneration;
            } else if (payloadSame) {
                disposition = RecCacheDisposition::duplicate;
                state.sameGenerationStreak += 1;
            } else {
                disposition = RecCacheDisposition::unclassified;
            }
        } else {
            const double periods = std::round(diff / std::max(state.ttl, 0.001));
            advance = static_cast<int>(std::clamp(periods, 1.0, 12.0));
            double strength = baseStrength;
            if (!age)
                strength /= 2;
            if (!timing.roundTrip || *timing.roundTrip > config.maximumUsefulRTT ||
                !usableVerdict(observation.xCache)) {
                strength = 0;
            }
            if (auto reason = learnPeriod(state, diff, gap, age, strength))
                resetReason = reason;
            state.generationOrdinal += 1;
            disposition = payloadSame ? RecCacheDisposition::generationAdvancedSamePayload
                                      : RecCacheDisposition::generationAdvanced;
        }
    } else if (thisDate) {
        state.generationOrdinal += 1;
        advance = 1;
        disposition = payloadSame ? RecCacheDisposition::generationAdvancedSamePayload
                                  : RecCacheDisposition::generationAdvanced;
    } else if (payloadChanged) {
        disposition = RecCacheDisposition::unphasedPayloadChanged;
        state.generationOrdinal += 1;
        advance = 1;
    } else if (payloadSame) {
        disposition = RecCacheDisposition::duplicate;
        state.sameGenerationStreak += 1;
    } else {
        disposition = RecCacheDisposition::unclassified;
    }
    if (disposition != RecCacheDisposition::duplicate)
        state.sameGenerationStreak = 0;

    // Record the response.
    if (thisDate) {
        state.lastHeaderDate = thisDate;
    } else if (popChanged) {
        state.lastHeaderDate.reset();
    }
    state.lastAge = age;
    state.lastReceivedAt = isFinite(observation.receivedAt)
                               ? std::optional<double>(observation.receivedAt)
                               : std::nullopt;
    state.lastPayloadHash = hash;
    state.observationCount += 1;

    // The configured period: adopted unless the responses contradict it.
    if (config.knownTTL) {
        const double known = *config.knownTTL;
        const double tolerance = config.generationTolerance;
        const bool datesAdvance = thisDate && previousDate && *previousDate < *thisDate;
        const bool shortGap = datesAdvance && *thisDate - *previousDate < known - tolerance;
        const bool longAge = age && *age > known + tolerance;
        const bool direct = isDirectGap(gap);
        const auto refute = [&] {
            state.anchorConflicted = true;
            state.knownTTLRefuted = true;
        };
        const auto adopt = [&] {
            state.ttl = known;
            state.enforceableTTLAnchor = known;
            state.anchorConflicted = false;
        };
        // A refresh a little late after a look that was itself late is the edge catching up,
        // not a new period.
        double allowance = 1.5;
        if (state.lastDecision && state.lastDecision->predictedNextUsefulAt) {
            const double lateness = observation.sentAt - *state.lastDecision->predictedNextUsefulAt;
            if (isFinite(lateness) && lateness >= 0)
                allowance = std::min(lateness + 1.5, 3.6);
        }
        bool done = false;
        if (direct && datesAdvance) {
            const double excess = *thisDate - *previousDate - known;
            if (shortGap || longAge) {
                refute();
                done = true;
            } else if (std::fabs(excess) <= tolerance) {
                state.knownTTLRefuted = false;
                adopt();
                done = true;
            } else if (excess > allowance) {
                // A direct transition longer than the configured period by more than a late
                // refresh explains contradicts it as surely as a short one; adopting it again on
                // the next response would claim the old period while copies live longer.
                refute();
                done = true;
            }
        } else if (shortGap || longAge) {
            refute();
            done = true;
        }
        if (!done && !state.knownTTLRefuted) {
            if (!resetReason || *resetReason == RecCacheResetReason::popChanged) {
                adopt();
            } else if (*resetReason == RecCacheResetReason::ttlShifted) {
                if (thisDate && direct && payloadSame && datesAdvance) {
                    const double excess = *thisDate - *previousDate - known;
                    if (tolerance < excess && excess <= allowance) {
                        adopt();
                        resetReason.reset();
                    }
                }
            }
        }
    }

    // Confidence.
    RecCacheConfidence confidence;
    if (!thisDate || !age || !observation.cloudFrontPOP || !usableVerdict(observation.xCache) ||
        !timing.roundTrip || *timing.roundTrip > config.maximumUsefulRTT) {
        confidence = RecCacheConfidence::none;
    } else {
        bool reliable = false;
        if (state.enforceableTTLAnchor && !state.anchorConflicted) {
            const double anchor = *state.enforceableTTLAnchor;
            const double tolerance = config.generationTolerance;
            if (config.knownTTL && std::fabs(anchor - *config.knownTTL) <= tolerance) {
                reliable = true;
            } else if (std::fabs(state.ttl - anchor) <= tolerance) {
                double agreeing = 0;
                for (const auto& sample : state.samples) {
                    if (std::fabs(sample.value - anchor) <= tolerance)
                        agreeing += sample.strength;
                }
                reliable = !state.samples.empty() && agreeing >= config.reliableSupport;
            }
        }
        if (reliable) {
            confidence = RecCacheConfidence::reliable;
        } else if (state.support > 0) {
            confidence = RecCacheConfidence::learning;
        } else {
            confidence = RecCacheConfidence::hint;
        }
    }
    // An old copy still served after every rung probe means the edge did not refresh when the
    // learned phase said it would (the period grew, or the phase came from a host out of step).
    // Holding the unit a whole period on that phase would miss the refresh, so the anchor is no
    // longer trusted until a direct transition confirms a period again.
    const bool outlivedProbes =
        confidence == RecCacheConfidence::reliable && age &&
        state.sameGenerationStreak > static_cast<int>(config.rungDelaysSeconds.size()) &&
        *age >= state.ttl - config.generationTolerance;
    if (outlivedProbes) {
        state.anchorConflicted = true;
        confidence = state.support > 0 ? RecCacheConfidence::learning : RecCacheConfidence::hint;
    }
    const bool isReliable = confidence == RecCacheConfidence::reliable;

    // Prediction.
    RecCacheDecision decision;
    decision.confidence = confidence;
    decision.oneWaySampleCount = static_cast<int>(hitTimesToFirstByte_.size());
    decision.appliedOneWaySeconds = 0;
    decision.rungIndex = 0;
    decision.mayEnforcePrediction = false;
    const double receivedAt = observation.receivedAt;
    if (!isFinite(receivedAt) && !isFinite(observation.sentAt)) {
        decision.safeNotBefore = 0;
    } else if (!age || !timing.latestOriginLocalAt) {
        decision.safeNotBefore = isFinite(receivedAt) ? receivedAt : observation.sentAt;
    } else {
        double oneWay;
        if (auto estimate = oneWayEstimate()) {
            oneWay = *estimate;
        } else {
            oneWay = std::min(config.maximumUsefulRTT, timing.roundTrip.value_or(0)) / 2;
        }
        oneWay = std::min(std::max(oneWay, 0.0), config.maximumOneWaySeconds);
        decision.appliedOneWaySeconds = oneWay;

        double birth = *timing.latestOriginLocalAt;
        if (thisDate) {
            const double sinceDate = receivedAt - *thisDate;
            if (sinceDate >= 0 && sinceDate <= 120) {
                birth = *thisDate + config.dateBirthOffsetSeconds;
            }
        }
        decision.predictedEdgeAt = birth + state.ttl;
        double candidate = *decision.predictedEdgeAt + config.guardSeconds - oneWay;
        decision.appliedGuardSeconds = config.guardSeconds;

        // An old copy seen again right at the predicted refresh: probe shortly after instead of
        // waiting a whole period, since the Date's whole seconds can put the estimate early.
        const int streak = state.sameGenerationStreak;
        const bool oldCopy = *age >= state.ttl - config.generationTolerance;
        if ((isReliable || outlivedProbes) && streak >= 1 && oldCopy) {
            decision.rungIndex = streak;
            if (config.rungDelaysSeconds.size() >= static_cast<std::size_t>(streak)) {
                candidate = receivedAt + config.rungDelaysSeconds[streak - 1];
                decision.appliedGuardSeconds.reset();
            }
        } else if (isReliable && streak == 0 && oldCopy && candidate <= receivedAt &&
                   !config.rungDelaysSeconds.empty()) {
            // A newer copy that is itself about to expire, seen after its predicted refresh, is
            // the same early estimate as a duplicate. Moving on by a whole period would land
            // every later look just before its refresh and see each copy a period late.
            decision.rungIndex = 1;
            candidate = receivedAt + config.rungDelaysSeconds.front();
            decision.appliedGuardSeconds.reset();
        }
        if (candidate <= receivedAt) {
            const double period = std::max(state.ttl, 0.001);
            candidate += period * (std::floor((receivedAt - candidate) / period) + 1);
            // Rounding can leave the sum a hair short of the receipt time.
            if (candidate <= receivedAt)
                candidate += period;
        }
        decision.predictedNextUsefulAt = candidate;
        decision.mayEnforcePrediction = isReliable;
        decision.safeNotBefore = isReliable ? candidate : receivedAt;
    }

    decision.disposition = disposition;
    decision.resetReason = resetReason;
    decision.generation = RecCacheGeneration{state.generationOrdinal, state.lastHeaderDate,
                                             state.pop, observation.payloadHash};
    decision.estimatedGenerationAdvance = advance;
    decision.timing = timing;
    decision.payloadIsDuplicate = payloadSame;
    decision.shouldProcessPayload = !payloadSame;
    decision.ttlSeconds = state.ttl;

    state.lastDecision = decision;
    units_[observation.unit] = std::move(state);
    return decision;
}

std::optional<RecCachePhaseSnapshot> RecCachePhaseTracker::snapshot(
    const RecCacheUnit& unit) const {
    const auto found = units_.find(unit);
    if (found == units_.end() || !found->second.lastDecision)
        return std::nullopt;
    const UnitState& state = found->second;
    const RecCacheDecision& last = *state.lastDecision;
    RecCachePhaseSnapshot snapshot;
    snapshot.unit = unit;
    snapshot.generation = last.generation;
    snapshot.estimatedGenerationAdvance = last.estimatedGenerationAdvance;
    snapshot.ttlSeconds = state.ttl;
    snapshot.confidence = last.confidence;
    snapshot.predictedNextUsefulAt = last.predictedNextUsefulAt;
    snapshot.safeNotBefore = last.safeNotBefore;
    snapshot.transitionSupport = state.support;
    snapshot.hasDirectAnchor = state.enforceableTTLAnchor.has_value() && !state.anchorConflicted;
    snapshot.predictedEdgeAt = last.predictedEdgeAt;
    snapshot.appliedGuardSeconds = last.appliedGuardSeconds;
    snapshot.appliedOneWaySeconds = last.appliedOneWaySeconds;
    snapshot.oneWaySampleCount = last.oneWaySampleCount;
    snapshot.rungIndex = last.rungIndex;
    return snapshot;
}

bool RecCachePhaseTracker::reset(const RecCacheUnit& unit) {
    return units_.erase(unit) > 0;
}

void RecCachePhaseTracker::resetAll() {
    units_.clear();
}

}  // namespace tarnbell
