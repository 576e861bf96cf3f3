#include "core/service/rec_cache_phase_tracker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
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

// A Date further back than this is no copy's birth.
constexpr double DATED_COPY_MAXIMUM_AGE_SECONDS = 120;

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
    state.hitSpacings.clear();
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
    // already believed, never one shorter than a copy was seen to live (less a late birth).
    const std::optional<double> seenToLive = largestRecentAge(state);
    const double shortest =
        seenToLive ? *seenToLive - LATE_BIRTH_SECONDS - config.generationTolerance : 0;
    // Between copies served to others (hits both) the gap is whole periods, each the lifetime
    // plus the moment another client took the new copy.
    const bool betweenHits = age && state.lastAge;
    if (betweenHits) {
        state.hitSpacings.push_back(diff);
        while (state.hitSpacings.size() > SPACING_LIMIT)
            state.hitSpacings.pop_front();
    }
    std::optional<double> best;
    int bestN = 0;
    double bestDistance = 0;
    for (int n = 1; n <= 12; ++n) {
        const double candidate = diff / n;
        if (candidate < config.minimumTTL || candidate > config.maximumTTL || candidate < shortest)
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
    // Indirect evidence never raises the period (a longer gap may simply hide a missed
    // refresh) unless the copies were seen to live longer than the period believed: then the
    // old belief and its evidence go.
    const bool beliefTooShort = state.ttl < shortest;
    if (beliefTooShort) {
        state.samples.clear();
        state.support = 0;
        state.enforceableTTLAnchor.reset();
        state.anchorConflicted = false;
        state.ttl = *best;
    }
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
    if (config.knownTTL && !state.knownTTLRefuted &&
        diff < *config.knownTTL - config.generationTolerance) {
        return std::nullopt;
    }
    // A fresh copy one period after the last, where copies were seen to live almost that long,
    // pins the period as surely as a direct look: the Ages rule out a missed copy between. This
    // is how a unit whose budget never allows two looks within seconds anchors its period.
    const bool bracketed = bestN == 1 && isFresh(age) && seenToLive &&
                           *seenToLive >= diff - config.generationTolerance - 1 &&
                           std::fabs(diff - state.ttl) <= config.generationTolerance &&
                           (!config.knownTTL || state.knownTTLRefuted);
    if (bracketed) {
        state.enforceableTTLAnchor = diff;
        state.anchorConflicted = false;
    }
    // One-period gaps that agree pin a period not yet anchored without two looks around one
    // refresh.
    const bool anchored = state.enforceableTTLAnchor && !state.anchorConflicted;
    if (const auto spacing = betweenHits && !anchored ? agreedSpacing(state, age) : std::nullopt;
        spacing && (!config.knownTTL || state.knownTTLRefuted)) {
        if (std::fabs(*spacing - state.ttl) > config.generationTolerance) {
            state.samples.clear();
            state.support = 0;
            state.ttl = *spacing;
        }
        state.enforceableTTLAnchor = *spacing;
        state.anchorConflicted = false;
        // The anchor rests on every one of the gaps that agreed.
        for (std::size_t n = 0; n < AGREEING_SPACINGS; ++n)
            addSample(state, *spacing, strength);
        return std::nullopt;
    }
    addSample(state, value, sampleStrength);
    return std::nullopt;
}

// The shortest of the latest gaps between hits that each span one period, when they agree. A
// gap shorter than two lives of a copy seen to live that long (the Dates' whole seconds aside)
// spans one period: no copy can hide between. The edge keeps one lifetime for all its copies, so
// an Age seen later (this response's too) proves an earlier gap. A late birth can make a copy
// look longer-lived than the period, which is why one gap alone is not enough.
std::optional<double> RecCachePhaseTracker::agreedSpacing(const UnitState& state,
                                                          std::optional<double> age) const {
    std::optional<double> seenToLive = largestRecentAge(state);
    if (age)
        seenToLive = std::max(seenToLive.value_or(*age), *age);
    if (!seenToLive)
        return std::nullopt;
    // The newest gaps of one period each; a longer gap (a copy missed between) is passed over.
    std::vector<double> single;
    for (auto gap = state.hitSpacings.rbegin();
         gap != state.hitSpacings.rend() && single.size() < AGREEING_SPACINGS; ++gap) {
        if (*gap <= 2 * *seenToLive - 1)
            single.push_back(*gap);
    }
    if (single.size() < AGREEING_SPACINGS)
        return std::nullopt;
    const auto [low, high] = std::minmax_element(single.begin(), single.end());
    if (*high - *low > configuration_.generationTolerance)
        return std::nullopt;
    // Where births follow requests each gap is the lifetime plus the moment another client took
    // the new copy: the shortest is the closest to the lifetime. Where they follow the origin's
    // changes a late birth shortens one gap as much as it lengthens the one before: the mean is.
    if (!state.birthsFollowRequests)
        return (*low + *high) / 2;
    return *low;
}

std::optional<double> RecCachePhaseTracker::oneWayEstimate() const {
    if (hitTimesToFirstByte_.size() < 5)
        return std::nullopt;
    std::vector<double> sorted(hitTimesToFirstByte_.begin(), hitTimesToFirstByte_.end());
    std::sort(sorted.begin(), sorted.end());
    return std::max(sorted[sorted.size() / 2] / 2, 0.0);
}

namespace {

// What one response says of the birth of the copy it carried. The edge states Age and Date in
// whole seconds, truncated. An Age A served between the send and the head's arrival puts the
// birth in (sent - A - 1, head - A]; a miss without an Age was fetched for this very request, so
// its birth lies between the send and the head; a Date D puts it in [D, D + 1). The local bound
// wins a disagreement: looks are timed on this machine's clock, and a Date that contradicts it
// comes from a clock set differently.
std::optional<RecCacheBirthBounds> birthBoundsOf(const RecCacheObservation& o) {
    const double headAt = o.headersAt.value_or(o.receivedAt);
    std::optional<RecCacheBirthBounds> local;
    if (isFinite(o.sentAt) && isFinite(headAt) && o.sentAt <= headAt) {
        if (o.xCache == RecXCache::miss && !o.ageIsStated) {
            local = RecCacheBirthBounds{o.sentAt, headAt};
        } else if (o.ageIsStated && o.ageSeconds) {
            local = RecCacheBirthBounds{o.sentAt - *o.ageSeconds - 1, headAt - *o.ageSeconds};
        }
    }
    std::optional<RecCacheBirthBounds> stamped;
    if (o.headerDateAt && isFinite(o.receivedAt)) {
        const double sinceDate = o.receivedAt - *o.headerDateAt;
        if (sinceDate >= 0 && sinceDate <= DATED_COPY_MAXIMUM_AGE_SECONDS) {
            stamped = RecCacheBirthBounds{*o.headerDateAt, *o.headerDateAt + 1};
        }
    }
    if (local && stamped) {
        return local->meet(*stamped).value_or(*local);
    }
    return local ? local : stamped;
}

}  // namespace

struct RecCachePhaseTracker::Pass {
    explicit Pass(const RecCacheObservation& observation) : observation(observation) {}

    const RecCacheObservation& observation;
    UnitState state;
    RecCacheTiming timing;
    bool isFirst = false;
    bool payloadSame = false;
    bool payloadChanged = false;
    std::optional<double> previousDate;  // the stored Date before this response
    double gap = 0;                      // since the unit's previous response; 0 without one
    bool popChanged = false;
    double baseStrength = 0.5;
    RecCacheDisposition disposition = RecCacheDisposition::unclassified;
    std::optional<RecCacheResetReason> resetReason;
    std::optional<int> advance;
    bool sameCopy = false;   // the copy the unit already had, seen again
    bool newerCopy = false;  // a newer copy than the unit had, by its Date
    RecCacheConfidence confidence = RecCacheConfidence::none;
    bool outlivedProbes = false;
    bool hostSwitch = false;  // a copy of the other host's chain
};

RecCacheDecision RecCachePhaseTracker::observe(const RecCacheObservation& observation) {
    Pass pass = begin(observation);
    noteHitTimeToFirstByte(pass);
    noteEdgeLocation(pass);
    const int streakBefore = pass.state.sameGenerationStreak;
    classify(pass);
    // The birth check finds the copy the unit has on purpose, long before its expiry: it is no
    // probe after an aimed look, so it leaves the count of those alone.
    const auto& last = pass.state.lastDecision;
    if (pass.sameCopy && last && last->birthCheckAt && last->predictedNextUsefulAt &&
        observation.sentAt >= *last->birthCheckAt - 0.02 &&
        observation.sentAt + birthCheckLead(configuration_) < *last->predictedNextUsefulAt) {
        pass.state.sameGenerationStreak = streakBefore;
    }
    applyKnownPeriod(pass);
    narrowBirth(pass);
    record(pass);
    learnLateness(pass);
    followSchedule(pass);
    judgeConfidence(pass);
    RecCacheDecision decision;
    predict(pass, decision);
    return finish(pass, std::move(decision));
}

RecCachePhaseTracker::Pass RecCachePhaseTracker::begin(const RecCacheObservation& observation) {
    Pass pass(observation);
    if (auto found = units_.find(observation.unit); found != units_.end()) {
        pass.state = found->second;
    } else {
        pass.state.ttl = configuration_.initialTTL;
    }
    pass.isFirst = pass.state.observationCount == 0;
    pass.timing = RecCacheTiming::of(observation);
    const auto& stored = pass.state.lastPayloadHash;
    const auto& hash = observation.payloadHash;
    pass.payloadSame = stored && hash && *stored == *hash;
    pass.payloadChanged = stored && hash && *stored != *hash;
    pass.disposition =
        pass.isFirst ? RecCacheDisposition::first : RecCacheDisposition::unclassified;
    pass.previousDate = pass.state.lastHeaderDate;
    if (pass.state.lastReceivedAt) {
        pass.gap = observation.receivedAt - *pass.state.lastReceivedAt;
    }
    return pass;
}

void RecCachePhaseTracker::noteHitTimeToFirstByte(const Pass& pass) {
    const auto& firstByte = pass.timing.timeToFirstByte;
    if (pass.observation.xCache == RecXCache::hit && firstByte && isFinite(*firstByte) &&
        *firstByte >= 0 && *firstByte <= configuration_.maximumUsefulRTT) {
        hitTimesToFirstByte_.push_back(*firstByte);
        while (hitTimesToFirstByte_.size() > HIT_TIME_SAMPLE_LIMIT)
            hitTimesToFirstByte_.pop_front();
    }
}

void RecCachePhaseTracker::noteEdgeLocation(Pass& pass) const {
    UnitState& state = pass.state;
    const auto& pop = pass.observation.cloudFrontPOP;
    pass.popChanged = state.pop && pop && *state.pop != *pop;
    if (pass.popChanged) {
        // Another edge location keeps its own copies on its own schedule.
        periodReset(state);
        pass.disposition = RecCacheDisposition::popChanged;
        pass.resetReason = RecCacheResetReason::popChanged;
    }
    if (pop) {
        state.pop = pop;
        pass.baseStrength = 1.0;
    }
}

void RecCachePhaseTracker::classify(Pass& pass) const {
    UnitState& state = pass.state;
    const std::optional<double>& thisDate = pass.observation.headerDateAt;
    const auto advancedDisposition = [&] {
        return pass.payloadSame ? RecCacheDisposition::generationAdvancedSamePayload
                                : RecCacheDisposition::generationAdvanced;
    };
    if (pass.isFirst) {
        state.generationOrdinal = 1;
    } else if (pass.popChanged) {
        state.generationOrdinal += 1;
        pass.advance = 1;
    } else if (thisDate && state.lastHeaderDate && switchHostChain(pass)) {
        pass.disposition = advancedDisposition();
    } else if (thisDate && state.lastHeaderDate) {
        const double diff = *thisDate - *state.lastHeaderDate;
        if (diff < -0.5) {
            periodReset(state);
            state.generationOrdinal += 1;
            pass.advance = 1;
            pass.disposition = RecCacheDisposition::generationReset;
            pass.resetReason = RecCacheResetReason::generationMovedBackward;
        } else if (diff <= 0.5) {
            classifySameDate(pass);
        } else {
            classifyNewerDate(pass, diff);
        }
    } else if (thisDate) {
        state.generationOrdinal += 1;
        pass.advance = 1;
        pass.disposition = advancedDisposition();
    } else if (pass.payloadChanged) {
        pass.disposition = RecCacheDisposition::unphasedPayloadChanged;
        state.generationOrdinal += 1;
        pass.advance = 1;
    } else if (pass.payloadSame) {
        pass.disposition = RecCacheDisposition::duplicate;
        pass.sameCopy = true;
        state.sameGenerationStreak += 1;
    } else {
        pass.disposition = RecCacheDisposition::unclassified;
    }
    if (pass.disposition != RecCacheDisposition::duplicate)
        state.sameGenerationStreak = 0;
}

void RecCachePhaseTracker::classifySameDate(Pass& pass) const {
    UnitState& state = pass.state;
    const std::optional<double>& age = pass.observation.ageSeconds;
    const auto restart = [&](RecCacheDisposition disposition, RecCacheResetReason reason) {
        periodReset(state);
        state.generationOrdinal += 1;
        pass.advance = 1;
        pass.disposition = disposition;
        pass.resetReason = reason;
    };
    if (age && state.lastAge && *age + 1 < *state.lastAge) {
        restart(RecCacheDisposition::generationReset, RecCacheResetReason::ageRegressed);
    } else if (pass.payloadChanged) {
        restart(RecCacheDisposition::payloadChangedWithinGeneration,
                RecCacheResetReason::payloadChangedWithinGeneration);
    } else {
        pass.sameCopy = true;
        if (pass.payloadSame) {
            pass.disposition = RecCacheDisposition::duplicate;
            state.sameGenerationStreak += 1;
        } else {
            pass.disposition = RecCacheDisposition::unclassified;
        }
    }
}

void RecCachePhaseTracker::classifyNewerDate(Pass& pass, double diff) const {
    UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    const double periods = std::round(diff / std::max(state.ttl, 0.001));
    pass.advance = static_cast<int>(std::clamp(periods, 1.0, 12.0));
    double strength = pass.baseStrength;
    if (!observation.ageSeconds)
        strength /= 2;
    if (!pass.timing.roundTrip || *pass.timing.roundTrip > configuration_.maximumUsefulRTT ||
        !usableVerdict(observation.xCache)) {
        strength = 0;
    }
    if (auto reason = learnPeriod(state, diff, pass.gap, observation.ageSeconds, strength))
        pass.resetReason = reason;
    state.generationOrdinal += 1;
    pass.newerCopy = true;
    pass.disposition = pass.payloadSame ? RecCacheDisposition::generationAdvancedSamePayload
                                        : RecCacheDisposition::generationAdvanced;
}

void RecCachePhaseTracker::record(Pass& pass) const {
    UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    if (observation.headerDateAt) {
        if (pass.newerCopy && state.lastHeaderDate)
            state.copyDateBeforeLast = state.lastHeaderDate;
        state.lastHeaderDate = observation.headerDateAt;
    } else if (pass.popChanged) {
        state.lastHeaderDate.reset();
    }
    state.lastAge = observation.ageSeconds;
    if (!state.firstReceivedAt && isFinite(observation.receivedAt))
        state.firstReceivedAt = observation.receivedAt;
    state.lastReceivedAt = isFinite(observation.receivedAt)
                               ? std::optional<double>(observation.receivedAt)
                               : std::nullopt;
    state.lastPayloadHash = observation.payloadHash;
    state.observationCount += 1;
    if (observation.ageSeconds && isFinite(*observation.ageSeconds)) {
        state.recentAges.push_back(*observation.ageSeconds);
        while (state.recentAges.size() > RECENT_AGE_LIMIT)
            state.recentAges.pop_front();
    }
}

std::optional<double> RecCachePhaseTracker::largestRecentAge(const UnitState& state) const {
    if (state.recentAges.empty())
        return std::nullopt;
    return *std::max_element(state.recentAges.begin(), state.recentAges.end());
}

// Two edge hosts out of step keep two chains of copies. A trusted period tells them apart: a
// copy whose Date lies a whole number of periods (give or take a late birth) from the chain's
// last one continues it; one that does not, but continues the other chain (or starts it), is a
// switch of host: the chains trade places and nothing is learnt or reset. A copy on neither
// chain is left to the usual rules.
bool RecCachePhaseTracker::switchHostChain(Pass& pass) const {
    UnitState& state = pass.state;
    if (!state.enforceableTTLAnchor || state.anchorConflicted || !pass.observation.headerDateAt)
        return false;
    const double date = *pass.observation.headerDateAt;
    const double period = std::max(state.ttl, configuration_.minimumTTL);
    const double slack = configuration_.generationTolerance + LATE_BIRTH_SECONDS;
    const auto continues = [&](double from) {
        const double diff = date - from;
        if (diff < -0.5)
            return false;
        // A newer copy follows its chain's last one a whole period later at the least: late
        // births stretch a period, they do not squeeze one into a few seconds.
        const double periods = diff > 0.5 ? std::max(std::round(diff / period), 1.0) : 0.0;
        return std::fabs(diff - periods * period) <= slack;
    };
    if (continues(*state.lastHeaderDate))
        return false;
    if (state.otherChainDate && !continues(*state.otherChainDate)) {
        state.otherChainDate.reset();
        state.otherChainBirth.reset();
        return false;
    }
    // A first copy off the chain starts a second one when it is older than the chain's last,
    // or when it has been served longer than its Date's lead over the chain's last allows (the
    // Dates' whole second and a late birth aside): on one host the older copy would have
    // expired when this one was born, so both lived at once. Any other later copy may as well be
    // a changed period, which the usual rules judge.
    if (!state.otherChainDate && date >= *state.lastHeaderDate) {
        const std::optional<double>& age = pass.observation.ageSeconds;
        const double lead = date - *state.lastHeaderDate;
        if (!age || *age < lead + 1 + configuration_.generationTolerance + state.lateAim)
            return false;
    }
    const std::optional<RecCacheBirthBounds> otherBirth = state.otherChainBirth;
    state.otherChainDate = state.lastHeaderDate;
    state.otherChainBirth = state.birth;
    state.birth = otherBirth;
    pass.hostSwitch = true;
    state.generationOrdinal += 1;
    pass.advance = 1;
    return true;
}

// The late aim's first raises climb quickly to the edge's lateness; after them each step is
// finer, so one early look does not leave the next dozens of looks half a second later than they
// need to be.
double RecCachePhaseTracker::lateAimStepShare(const UnitState& state) {
    return state.lateAimRaises < LATE_AIM_COARSE_RAISES ? 1.0 : LATE_AIM_FINE_SHARE;
}

// The look aimed at a copy's expiry tells whether births come late: finding the expired copy
// still served moves the aim later, finding the new one draws it back.
void RecCachePhaseTracker::learnLateness(Pass& pass) const {
    UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    const auto& last = state.lastDecision;
    if (pass.hostSwitch || !last || last->confidence != RecCacheConfidence::reliable ||
        !last->predictedNextUsefulAt || last->rungIndex != 0 || !isFinite(observation.sentAt) ||
        observation.sentAt < *last->predictedNextUsefulAt - 0.02) {
        return;
    }
    // On the origin's schedule the aim reckons from the latest birth the schedule's first copy
    // allowed, which may lie past the births by up to the Date's second and their lateness: there
    // the aim may come before the reckoned birth, and it seeks down quickly until a look finds the
    // old copy.
    const bool onSchedule = onOriginSchedule(state);
    const double lowest = onSchedule ? -LATE_BIRTH_SECONDS - 1 : 0.0;
    if (pass.newerCopy) {
        const double step = onSchedule && state.lateAimRaises == 0 ? LATE_AIM_SEEK_DOWN
                            : onSchedule                           ? SCHEDULE_AIM_STEP_DOWN
                                         : LATE_AIM_STEP_DOWN * lateAimStepShare(state);
        state.lateAim = std::max(state.lateAim - step, lowest);
        state.staleAimedLooks = 0;
    } else if (pass.sameCopy && observation.ageSeconds &&
               *observation.ageSeconds + (onSchedule ? 1 : 0) >= state.ttl - 0.5) {
        // The Age is whole seconds, cut: on the schedule a look aimed a moment before a birth
        // finds the old copy a second younger than its period.
        state.staleAimedLooks += 1;
        // On the schedule the aim reckons from a birth that may lie a second before the others.
        const double highest = onSchedule ? LATE_BIRTH_SECONDS + 1 : LATE_BIRTH_SECONDS;
        if (state.lateAim >= highest ||
            state.staleAimedLooks >=
                (onSchedule ? SCHEDULE_STALE_AIMED_LOOKS_LIMIT : STALE_AIMED_LOOKS_LIMIT)) {
            state.staleAimedLooks = 0;
            // Later than any late birth and still the old copy: the period is longer than
            // believed, whatever was configured.
            state.anchorConflicted = true;
            state.knownTTLRefuted = configuration_.knownTTL.has_value();
            state.lateAim = 0;
            state.lateAimRaises = 0;
            return;
        }
        const double step =
            onSchedule ? std::min(SCHEDULE_AIM_STEP_UP * std::pow(2.0, state.staleAimedLooks - 1),
                                  SCHEDULE_AIM_LARGEST_STEP)
                       : LATE_AIM_STEP_UP * lateAimStepShare(state);
        state.lateAimRaises += 1;
        state.lateAim = std::min(state.lateAim + step, highest);
    }
}

// An edge seen to publish on the whole second aims at the Date second instead; a month's first
// minutes may not have shown a miss yet where births follow requests, so it keeps the
// latest-birth aim until then. The origin changes on the configured lifetime's grid: copies that
// keep another lifetime are the edge's own, each born when a request finds the last one expired,
// later each period than a grid would have it, and the schedule's aim would run early there
// while the drift stays under a late birth.
bool RecCachePhaseTracker::onOriginSchedule(const UnitState& state) const {
    return !state.birthsFollowRequests && state.enforceableTTLAnchor && !state.anchorConflicted &&
           configuration_.knownTTL &&
           std::fabs(*state.enforceableTTLAnchor - *configuration_.knownTTL) <=
               configuration_.generationTolerance &&
           state.bornOnTheSecond < ON_THE_SECOND_EVIDENCE && state.firstReceivedAt &&
           state.lastReceivedAt &&
           *state.lastReceivedAt - *state.firstReceivedAt >= SCHEDULE_AFTER_SECONDS;
}

// Keeps the birth the aim reckons from on the origin's schedule: the first copy's latest birth,
// moved on by the whole periods to the copy now served. A miss shows copies born for requests;
// a copy off the schedule by more than a late birth (a period not quite right, or a second host)
// starts the reckoning again from itself.
void RecCachePhaseTracker::followSchedule(Pass& pass) const {
    UnitState& state = pass.state;
    if (pass.observation.xCache == RecXCache::miss)
        state.birthsFollowRequests = true;
    if (!onOriginSchedule(state) || !state.birth || !isFinite(state.birth->high)) {
        // Off the schedule the aim reckons from the latest birth, never before it.
        state.scheduleBirth.reset();
        state.lateAim = std::max(state.lateAim, 0.0);
        return;
    }
    const double period = *state.enforceableTTLAnchor;
    const double latest = state.birth->high;
    if (state.scheduleBirth && !pass.hostSwitch && period > 0) {
        const double moved =
            *state.scheduleBirth + std::round((latest - *state.scheduleBirth) / period) * period;
        if (std::fabs(latest - moved) <= LATE_BIRTH_SECONDS + 1) {
            state.scheduleBirth = moved;
            return;
        }
        // Births running later than the schedule by more than a late birth: each copy is born
        // after the one before expired (when another client next asked), not on a schedule.
        if (latest > moved) {
            state.birthsFollowRequests = true;
            state.scheduleBirth.reset();
            state.lateAim = std::max(state.lateAim, 0.0);
            return;
        }
    }
    state.scheduleBirth = latest;
    state.lateAim = std::max(state.lateAim, 0.0);
    state.lateAimRaises = 0;
}

// The configured period: adopted unless the responses contradict it.
void RecCachePhaseTracker::applyKnownPeriod(Pass& pass) const {
    const auto& config = configuration_;
    if (!config.knownTTL)
        return;
    UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    const std::optional<double>& thisDate = observation.headerDateAt;
    const std::optional<double>& previousDate = pass.previousDate;
    const std::optional<double>& age = observation.ageSeconds;
    const double known = *config.knownTTL;
    const double tolerance = config.generationTolerance;
    if (pass.hostSwitch)
        return;
    const bool datesAdvance = thisDate && previousDate && *previousDate < *thisDate;
    // Where copies are born a moment after the origin's changes, a copy born late shortens the
    // gap to the next one by its lateness and the Dates' whole second: one gap that short is no
    // shorter period, two in a row are (their sum then falls short of two periods).
    const bool direct = isDirectGap(pass.gap);
    const bool lenient = !state.birthsFollowRequests && !direct;
    const double lateSlack = lenient ? LATE_BIRTH_SECONDS + 1 : 0;
    const bool shortGap =
        datesAdvance &&
        (*thisDate - *previousDate < known - tolerance - lateSlack ||
         (*thisDate - *previousDate < known - tolerance &&
          (!lenient || (state.copyDateBeforeLast &&
                        *thisDate - *state.copyDateBeforeLast < 2 * (known - tolerance) - 1))));
    // A copy served a little past the period is a late birth, not a longer period.
    const bool longAge = age && *age > known + tolerance + LATE_BIRTH_SECONDS;
    const auto refute = [&] {
        state.anchorConflicted = true;
        state.knownTTLRefuted = true;
    };
    const auto adopt = [&] {
        state.ttl = known;
        state.enforceableTTLAnchor = known;
        state.anchorConflicted = false;
    };
    // A refresh a little late is the edge catching up (a late birth, or a look that was itself
    // late), not a new period.
    const double allowance = tolerance + LATE_BIRTH_SECONDS;
    // Once refuted, the configured period is only where the learning started: the responses'
    // own period rules until a direct look finds the configured one again.
    if (state.knownTTLRefuted) {
        if (direct && datesAdvance && !shortGap && !longAge &&
            std::fabs(*thisDate - *previousDate - known) <= tolerance) {
            state.knownTTLRefuted = false;
            adopt();
        }
        return;
    }
    if (direct && datesAdvance) {
        const double excess = *thisDate - *previousDate - known;
        if (shortGap || longAge) {
            refute();
            return;
        }
        if (std::fabs(excess) <= tolerance) {
            state.knownTTLRefuted = false;
            adopt();
            return;
        }
        if (excess > allowance) {
            // A direct transition longer than the configured period by more than a late refresh
            // explains contradicts it as surely as a short one; adopting it again on the next
            // response would claim the old period while copies live longer.
            refute();
            return;
        }
    } else if (shortGap || longAge) {
        refute();
        return;
    }
    if (state.knownTTLRefuted)
        return;
    if (!pass.resetReason || *pass.resetReason == RecCacheResetReason::popChanged) {
        adopt();
    } else if (*pass.resetReason == RecCacheResetReason::ttlShifted && thisDate && direct &&
               datesAdvance) {
        const double excess = *thisDate - *previousDate - known;
        if (tolerance < excess && excess <= allowance) {
            adopt();
            pass.resetReason.reset();
        }
    }
}

// Each response bounds its copy's birth; responses that carried the same copy narrow it
// together, and a newer copy cannot have been born before the older one lived out a period
// that is anchored. On an edge that publishes on a schedule of whole seconds a newer copy is
// born exactly whole periods after the older one, so the older one's window bounds it from
// above too: otherwise a look that finds a copy at Age 0 bounds its birth only by its own
// arrival, and each look aimed at that bound would land a little later than the one before.
void RecCachePhaseTracker::narrowBirth(Pass& pass) const {
    UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    const std::optional<double>& date = observation.headerDateAt;
    const double splitWidth =
        configuration_.rungDelaysSeconds.empty() ? 0.15 : configuration_.rungDelaysSeconds.front();
    const double narrowWidth = splitWidth + 0.1;
    const bool anchored = state.enforceableTTLAnchor && !state.anchorConflicted;
    if (observation.xCache == RecXCache::miss)
        state.bornOffTheSecond = true;
    std::optional<RecCacheBirthBounds> known;
    std::optional<RecCacheBirthBounds> chained;
    if (pass.sameCopy) {
        known = state.birth;
    } else if (pass.newerCopy && state.birth && anchored) {
        const double period = *state.enforceableTTLAnchor;
        known =
            RecCacheBirthBounds{state.birth->low + period, std::numeric_limits<double>::infinity()};
        if (date && pass.previousDate && period > 0) {
            const double apart = *date - *pass.previousDate;
            const double periods = std::round(apart / period);
            if (std::fabs(apart - periods * period) > 0.5) {
                state.bornOffTheSecond = true;
            } else if (!state.bornOffTheSecond && periods >= 1 &&
                       std::fabs(apart - periods * period) < 1e-6 &&
                       state.birth->high - state.birth->low <= narrowWidth &&
                       std::fabs(state.birth->low - *pass.previousDate) < 1e-6) {
                chained = RecCacheBirthBounds{state.birth->low + periods * period,
                                              state.birth->high + periods * period};
            }
        }
    }
    std::optional<RecCacheBirthBounds> own = birthBoundsOf(observation);
    if (!own) {
        if (!pass.sameCopy)
            state.birth.reset();
        return;
    }
    // A copy still served had not lived out its period when the request was sent, unless its
    // Age says it has (a late birth keeps the old copy served past its period).
    const std::optional<double>& servedAge = observation.ageSeconds;
    if (anchored && observation.xCache != RecXCache::miss && servedAge &&
        *servedAge < *state.enforceableTTLAnchor - 1) {
        own = own->meet(RecCacheBirthBounds{observation.sentAt - *state.enforceableTTLAnchor,
                                            own->high})
                  .value_or(*own);
    }
    // Bounds that do not meet mean an older premise failed (a period or a clock); the newest
    // response stands.
    state.birth = known ? known->meet(*own).value_or(*own) : *own;
    if (date && state.birth->low > *date + 1e-6)
        state.bornOffTheSecond = true;
    if (chained && !state.bornOffTheSecond) {
        if (const auto met = chained->meet(*state.birth)) {
            state.birth = met;
        } else {
            state.bornOffTheSecond = true;
        }
    }
    // A narrow window that starts on the Date's second says the copy was born on it; one that
    // does not says this edge's births fall anywhere within the second. Each copy counts once,
    // however many looks saw it: where copies outlive the maximum silence every copy is seen
    // twice, and three born early in their second would pass for an edge on the whole second.
    if (date && state.birth->high - state.birth->low <= narrowWidth) {
        if (std::fabs(state.birth->low - *date) >= 1e-6) {
            state.bornOnTheSecond = 0;
        } else if (state.bornOnTheSecondDate != date) {
            state.bornOnTheSecond = std::min(state.bornOnTheSecond + 1, ON_THE_SECOND_EVIDENCE);
        }
        state.bornOnTheSecondDate = date;
    }
}

void RecCachePhaseTracker::judgeConfidence(Pass& pass) const {
    const auto& config = configuration_;
    UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    const std::optional<double>& age = observation.ageSeconds;
    if (!observation.headerDateAt || !age || !observation.cloudFrontPOP ||
        !usableVerdict(observation.xCache) || !pass.timing.roundTrip ||
        *pass.timing.roundTrip > config.maximumUsefulRTT) {
        pass.confidence = RecCacheConfidence::none;
        return;
    }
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
    const auto unanchored = [&] {
        return state.support > 0 ? RecCacheConfidence::learning : RecCacheConfidence::hint;
    };
    pass.confidence = reliable ? RecCacheConfidence::reliable : unanchored();
    // An old copy still served after every rung probe, and longer than a late birth explains,
    // means the edge did not refresh when the learned phase said it would (the period grew).
    // Holding the unit a whole period on that phase would miss the refresh, so the anchor is no
    // longer trusted until a direct transition confirms a period again.
    pass.outlivedProbes =
        reliable &&
        state.sameGenerationStreak > static_cast<int>(config.rungDelaysSeconds.size()) &&
        *age > state.ttl + config.generationTolerance + LATE_BIRTH_SECONDS;
    if (pass.outlivedProbes) {
        state.anchorConflicted = true;
        pass.confidence = unanchored();
    }
}

// The next look is aimed just after the moment the current copy expires: its birth (the upper
// bound once the bounds are narrow) plus the period, less the one-way delay so that it reaches
// the edge then.
void RecCachePhaseTracker::predict(const Pass& pass, RecCacheDecision& decision) const {
    const auto& config = configuration_;
    const UnitState& state = pass.state;
    const RecCacheObservation& observation = pass.observation;
    const bool isReliable = pass.confidence == RecCacheConfidence::reliable;
    decision.confidence = pass.confidence;
    decision.oneWaySampleCount = static_cast<int>(hitTimesToFirstByte_.size());
    decision.appliedOneWaySeconds = 0;
    decision.rungIndex = 0;
    decision.mayEnforcePrediction = false;
    const double receivedAt = observation.receivedAt;
    const std::optional<double>& age = observation.ageSeconds;
    if (!isFinite(receivedAt) && !isFinite(observation.sentAt)) {
        decision.safeNotBefore = 0;
        return;
    }
    if (!age || !pass.timing.latestOriginLocalAt) {
        decision.safeNotBefore = isFinite(receivedAt) ? receivedAt : observation.sentAt;
        return;
    }
    double oneWay;
    if (auto estimate = oneWayEstimate()) {
        oneWay = *estimate;
    } else {
        oneWay = std::min(config.maximumUsefulRTT, pass.timing.roundTrip.value_or(0)) / 2;
    }
    oneWay = std::min(std::max(oneWay, 0.0), config.maximumOneWaySeconds);
    decision.appliedOneWaySeconds = oneWay;

    // Where copies are born when requests find the old one expired, each a period after the one
    // before, the look aims at the latest birth the responses allow, which is never early. On the
    // origin's schedule a look that lands late proves nothing tighter than its own arrival, so
    // aiming at the latest birth would keep every later look that late (up to the Date's whole
    // second): there the aim reckons from the schedule, and the late aim learns where births
    // fall on it from the looks that find the old copy and those that find the new one.
    const double splitWidth =
        config.rungDelaysSeconds.empty() ? 0.15 : config.rungDelaysSeconds.front();
    double aimedBirth = state.birth ? state.birth->high : *pass.timing.latestOriginLocalAt;
    if (isReliable && state.scheduleBirth && onOriginSchedule(state)) {
        aimedBirth = *state.scheduleBirth;
    }
    // An edge that publishes on the whole second: the Date is the birth.
    if (state.birth && isFinite(state.birth->low) &&
        state.bornOnTheSecond >= ON_THE_SECOND_EVIDENCE && observation.headerDateAt &&
        std::fabs(state.birth->low - *observation.headerDateAt) < 1e-6) {
        aimedBirth = state.birth->low;
    }
    decision.predictedEdgeAt = aimedBirth + state.ttl;
    // Where births come late the look waits for the usual lateness too.
    double candidate = *decision.predictedEdgeAt + config.guardSeconds - oneWay + state.lateAim;
    decision.appliedGuardSeconds = config.guardSeconds;

    // An old copy still served once its latest possible refresh has passed means the birth came
    // late or the period ran longer than learned: probe shortly after instead of waiting a whole
    // period, while a late birth can explain it (the last rung's spacing after the listed
    // rungs). A unit still learning probes the same way, which is how it sees a transition.
    const int streak = state.sameGenerationStreak;
    const bool oldCopy = *age >= state.ttl - config.generationTolerance;
    const bool withinLateBirth =
        *age <= state.ttl + config.generationTolerance + LATE_BIRTH_SECONDS;
    const bool refreshOverdue = candidate <= receivedAt;
    const auto probe = [&](int rung) {
        const std::size_t rungs = config.rungDelaysSeconds.size();
        candidate = receivedAt +
                    config.rungDelaysSeconds[std::min(static_cast<std::size_t>(rung), rungs) - 1];
        decision.appliedGuardSeconds.reset();
    };
    const bool learning = pass.confidence == RecCacheConfidence::learning;
    if ((isReliable || pass.outlivedProbes || learning) && streak >= 1 && oldCopy) {
        decision.rungIndex = streak;
        if (refreshOverdue && !config.rungDelaysSeconds.empty() &&
            (config.rungDelaysSeconds.size() >= static_cast<std::size_t>(streak) ||
             withinLateBirth))
            probe(streak);
    } else if ((isReliable || (learning && withinLateBirth)) && streak == 0 && oldCopy &&
               refreshOverdue && !config.rungDelaysSeconds.empty()) {
        // A newer copy that is itself about to expire, seen after its predicted refresh, is the
        // same early estimate as a duplicate. Moving on by a whole period would land every later
        // look just before its refresh and see each copy a period late.
        decision.rungIndex = 1;
        probe(1);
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

    // A wide birth window that opens on the Date's second, on an edge not yet seen to give birth
    // off whole seconds: a look at the same copy that reaches the edge just after a whole number
    // of seconds past that second finds it at that Age when it was born on the second (its
    // window then narrows to the look's own round trip) and a second younger when it was born
    // later (which bounds the birth from below by the look's send, past the Date's second when
    // the look left after it). Either answer costs no look aimed early at the next copy.
    const std::optional<double>& date = observation.headerDateAt;
    const double narrowWidth = splitWidth + 0.1;
    if (isReliable && !state.bornOffTheSecond && state.birth && date &&
        isFinite(state.birth->low) && isFinite(state.birth->high) &&
        state.birth->high - state.birth->low > narrowWidth &&
        std::fabs(state.birth->low - *date) < 1e-6) {
        const double first = state.birth->low + config.guardSeconds - oneWay;
        const double checkAt = first + std::max(std::ceil(receivedAt - first), 1.0);
        // It finds the copy young enough not to be taken for one about to expire, and leaves
        // long enough before the aim that the aimed look is not read as a direct transition.
        if (checkAt - state.birth->low + 1 < state.ttl - config.generationTolerance &&
            checkAt + birthCheckLead(config) < candidate) {
            decision.birthCheckAt = checkAt;
        }
    }
    decision.safeNotBefore = isReliable ? candidate : receivedAt;
}

RecCacheDecision RecCachePhaseTracker::finish(Pass& pass, RecCacheDecision decision) {
    UnitState& state = pass.state;
    decision.disposition = pass.disposition;
    decision.resetReason = pass.resetReason;
    decision.generation = RecCacheGeneration{state.generationOrdinal, state.lastHeaderDate,
                                             state.pop, pass.observation.payloadHash};
    decision.estimatedGenerationAdvance = pass.advance;
    decision.fromOtherHost = pass.hostSwitch;
    decision.timing = pass.timing;
    decision.payloadIsDuplicate = pass.payloadSame;
    decision.shouldProcessPayload = !pass.payloadSame;
    decision.ttlSeconds = state.ttl;
    decision.birth = state.birth;
    state.lastDecision = decision;
    units_[pass.observation.unit] = std::move(state);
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
    snapshot.birth = state.birth;
    snapshot.birthCheckAt = last.birthCheckAt;
    snapshot.onOriginSchedule = onOriginSchedule(state) && state.scheduleBirth.has_value();
    return snapshot;
}

bool RecCachePhaseTracker::reset(const RecCacheUnit& unit) {
    return units_.erase(unit) > 0;
}

void RecCachePhaseTracker::resetAll() {
    units_.clear();
}

}  // namespace tarnbell
