#include "core/service/rec_scan_scheduler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnbell {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::vector<RecCacheUnit> distinct(const std::vector<RecCacheUnit>& units) {
    std::vector<RecCacheUnit> result;
    std::unordered_set<RecCacheUnit> seen;
    for (const auto& unit : units) {
        if (seen.insert(unit).second)
            result.push_back(unit);
    }
    return result;
}

}  // namespace

RecScanScheduler::RecScanScheduler(RecCachePhaseTracker::Configuration cacheConfiguration,
                                   double maximumSilenceSeconds, int maximumLooksPerMinute)
    : phases_(std::move(cacheConfiguration)),
      maximumSilenceSeconds_(std::isfinite(maximumSilenceSeconds) && maximumSilenceSeconds > 0
                                 ? maximumSilenceSeconds
                                 : 40.0),
      maximumLooksPerMinute_(std::max(maximumLooksPerMinute, 1)),
      knownInterval_(phases_.configuration().knownTTL.has_value()) {}

RecScanObservationResult RecScanScheduler::observe(
    const RecCacheObservation& observation, const std::function<RecScanPayload()>& makePayload) {
    const RecCacheUnit& unit = observation.unit;
    knownUnits_.insert(unit);
    const std::optional<double> previousObservedAt = lastObserved(unit);

    const double receivedAt = observation.receivedAt;
    if (std::isfinite(receivedAt)) {
        lastObservedAt_[unit] = receivedAt;
        auto& looks = recentLooks_[unit];
        looks.push_back(receivedAt);
        while (looks.size() > static_cast<std::size_t>(maximumLooksPerMinute_))
            looks.pop_front();
    }

    RecScanObservationResult result;
    result.cache = phases_.observe(observation);
    const RecCacheDecision& decision = result.cache;

    if (decision.confidence == RecCacheConfidence::reliable) {
        reliableObs_[unit] += 1;
    } else {
        reliableObs_.erase(unit);
    }

    if (decision.shouldProcessPayload) {
        RecScanPayload payload = makePayload ? makePayload() : RecScanPayload{};
        snapshots_[unit] =
            RecScanSnapshot{std::move(payload.openings), payload.sitesSeen, receivedAt};
    }
    result.snapshotWasReplaced = decision.shouldProcessPayload;

    const auto& config = phases_.configuration();
    const bool advanced =
        decision.disposition == RecCacheDisposition::generationAdvanced ||
        decision.disposition == RecCacheDisposition::generationAdvancedSamePayload;
    bool direct = advanced && previousObservedAt.has_value();
    if (direct) {
        const double gap = receivedAt - *previousObservedAt;
        direct = std::isfinite(gap) && gap >= 0 &&
                 gap < std::min(config.minimumTTL, config.directTransitionMaximumGap);
    }
    if (direct) {
        const auto& age = observation.ageSeconds;
        direct = age ? *age <= config.freshGenerationMaximumAge
                     : config.freshGenerationMaximumAge >= DBL_MAX;
    }
    if (direct) {
        const RecXCache verdict = observation.xCache;
        direct = verdict == RecXCache::hit || verdict == RecXCache::miss ||
                 verdict == RecXCache::refreshHit;
    }
    if (direct) {
        const double sentAt = observation.sentAt;
        direct = std::isfinite(sentAt) && std::isfinite(receivedAt) && sentAt <= receivedAt &&
                 receivedAt - sentAt <= config.maximumUsefulRTT;
    }
    result.directTransition = direct;
    return result;
}

std::optional<double> RecScanScheduler::lastObserved(const RecCacheUnit& unit) const {
    const auto found = lastObservedAt_.find(unit);
    if (found == lastObservedAt_.end() || !std::isfinite(found->second))
        return std::nullopt;
    return found->second;
}

std::optional<double> RecScanScheduler::usefulMomentAhead(const RecCacheUnit& unit,
                                                          double now) const {
    if (!std::isfinite(now) || !snapshots_.contains(unit))
        return std::nullopt;
    const auto phase = cachePhase(unit);
    if (!phase || phase->confidence != RecCacheConfidence::reliable)
        return std::nullopt;
    const double safe = phase->safeNotBefore;
    if (!std::isfinite(safe) || now >= safe)
        return std::nullopt;
    const auto deadline = silenceDeadline(unit);
    if (!deadline)
        return safe;
    if (now >= *deadline)
        return std::nullopt;
    return std::min(safe, *deadline);
}

bool RecScanScheduler::shouldFetch(const RecCacheUnit& unit, double now, bool force) const {
    if (force)
        return true;
    if (recalibrationDue(unit))
        return true;
    const auto last = lastObserved(unit);
    if (!std::isfinite(now) || !last)
        return true;
    if (now - *last >= maximumSilenceSeconds_)
        return true;
    return !usefulMomentAhead(unit, now).has_value();
}

bool RecScanScheduler::lookIsAimed(const RecCacheUnit& unit, double now) const {
    if (!std::isfinite(now) || !snapshots_.contains(unit))
        return false;
    const auto phase = cachePhase(unit);
    return phase && phase->confidence == RecCacheConfidence::reliable &&
           phase->predictedNextUsefulAt && std::isfinite(phase->safeNotBefore) &&
           now >= phase->safeNotBefore;
}

RecScanUrgency RecScanScheduler::urgency(const RecCacheUnit& unit, double now) const {
    RecScanUrgency urgency;
    urgency.unit = unit;
    urgency.silenceSeconds = silenceSeconds(unit, now);
    urgency.targetIntervalSeconds = targetIntervalSeconds(unit);
    urgency.overdueRatio = overdueRatio(unit, now);
    urgency.pastMaximumSilence = maximumSilenceSeconds_ <= urgency.silenceSeconds;
    urgency.budgetAllowsLook = budgetAllowsLook(unit, now);
    return urgency;
}

std::vector<RecScanUrgency> RecScanScheduler::urgencyRanking(const std::vector<RecCacheUnit>& units,
                                                             double now) const {
    std::vector<RecScanUrgency> ranking;
    for (const auto& unit : distinct(units))
        ranking.push_back(urgency(unit, now));
    std::sort(ranking.begin(), ranking.end(), [](const RecScanUrgency& a, const RecScanUrgency& b) {
        if (a.pastMaximumSilence != b.pastMaximumSilence)
            return a.pastMaximumSilence;
        if (a.pastMaximumSilence) {
            if (a.silenceSeconds != b.silenceSeconds) {
                return a.silenceSeconds > b.silenceSeconds;
            }
        } else {
            if (a.budgetAllowsLook != b.budgetAllowsLook)
                return a.budgetAllowsLook;
            if (a.overdueRatio != b.overdueRatio)
                return a.overdueRatio > b.overdueRatio;
        }
        if (a.unit.campgroundID != b.unit.campgroundID) {
            return a.unit.campgroundID < b.unit.campgroundID;
        }
        return a.unit.monthKey < b.unit.monthKey;
    });
    return ranking;
}

std::vector<RecCacheUnit> RecScanScheduler::unitsByUrgency(const std::vector<RecCacheUnit>& units,
                                                           double now) const {
    std::vector<RecCacheUnit> ordered;
    for (auto& urgency : urgencyRanking(units, now))
        ordered.push_back(std::move(urgency.unit));
    return ordered;
}

std::optional<double> RecScanScheduler::nextUsefulAt(const std::vector<RecCacheUnit>& units,
                                                     double now) const {
    if (!std::isfinite(now) || units.empty())
        return std::nullopt;
    std::optional<double> earliest;
    for (const auto& unit : distinct(units)) {
        if (!snapshots_.contains(unit))
            return std::nullopt;
        const auto phase = cachePhase(unit);
        if (!phase || phase->confidence != RecCacheConfidence::reliable)
            return std::nullopt;
        const double safe = phase->safeNotBefore;
        if (!std::isfinite(safe) || !(safe > now))
            return std::nullopt;
        double moment = safe;
        if (const auto last = lastObserved(unit)) {
            const double deadline = *last + maximumSilenceSeconds_;
            if (!(deadline > now))
                return std::nullopt;
            moment = std::min(moment, deadline);
        }
        earliest = earliest ? std::min(*earliest, moment) : moment;
    }
    return earliest;
}

std::optional<RecCachePhaseSnapshot> RecScanScheduler::cachePhase(const RecCacheUnit& unit) const {
    return phases_.snapshot(unit);
}

std::optional<RecScanSnapshot> RecScanScheduler::snapshot(const RecCacheUnit& unit) const {
    const auto found = snapshots_.find(unit);
    if (found == snapshots_.end())
        return std::nullopt;
    return found->second;
}

std::optional<double> RecScanScheduler::silenceDeadline(const RecCacheUnit& unit) const {
    const auto last = lastObserved(unit);
    if (!last)
        return std::nullopt;
    return *last + maximumSilenceSeconds_;
}

double RecScanScheduler::silenceSeconds(const RecCacheUnit& unit, double now) const {
    const auto last = lastObserved(unit);
    if (!std::isfinite(now) || !last)
        return kInfinity;
    return std::max(now - *last, 0.0);
}

bool RecScanScheduler::isPastMaximumSilence(const RecCacheUnit& unit, double now) const {
    return silenceSeconds(unit, now) >= maximumSilenceSeconds_;
}

double RecScanScheduler::targetIntervalSeconds(const RecCacheUnit& unit) const {
    const double base = 60.0 / maximumLooksPerMinute_;
    double interval = base;
    if (const auto phase = phases_.snapshot(unit)) {
        if (phase->confidence == RecCacheConfidence::reliable && std::isfinite(phase->ttlSeconds) &&
            phase->ttlSeconds > 0) {
            interval = phase->ttlSeconds;
        }
    }
    return std::min(maximumSilenceSeconds_, std::max(base, interval));
}

double RecScanScheduler::overdueRatio(const RecCacheUnit& unit, double now) const {
    const double silence = silenceSeconds(unit, now);
    if (std::isinf(silence))
        return kInfinity;
    return silence / targetIntervalSeconds(unit);
}

int RecScanScheduler::looksInLastMinute(const RecCacheUnit& unit, double now) const {
    if (!std::isfinite(now))
        return 0;
    const auto found = recentLooks_.find(unit);
    if (found == recentLooks_.end())
        return 0;
    int count = 0;
    for (const double look : found->second) {
        if (std::isfinite(look) && now - look < lookBudgetWindow)
            ++count;
    }
    return count;
}

int RecScanScheduler::lookBudgetRemaining(const RecCacheUnit& unit, double now) const {
    return std::max(maximumLooksPerMinute_ - looksInLastMinute(unit, now), 0);
}

bool RecScanScheduler::budgetAllowsLook(const RecCacheUnit& unit, double now) const {
    return maximumLooksPerMinute_ - looksInLastMinute(unit, now) > 0;
}

bool RecScanScheduler::recalibrationDue(const RecCacheUnit& unit) const {
    return !knownInterval_ && reliableObservationCount(unit) >= recalibrationObservations;
}

void RecScanScheduler::markRecalibrated(const RecCacheUnit& unit) {
    reliableObs_.erase(unit);
}

int RecScanScheduler::reliableObservationCount(const RecCacheUnit& unit) const {
    const auto found = reliableObs_.find(unit);
    return found == reliableObs_.end() ? 0 : found->second;
}

std::set<RecCacheUnit> RecScanScheduler::prune(const std::vector<RecCacheUnit>& keeping) {
    const std::unordered_set<RecCacheUnit> keep(keeping.begin(), keeping.end());
    std::set<RecCacheUnit> forgotten;
    for (const auto& unit : knownUnits_) {
        if (!keep.contains(unit))
            forgotten.insert(unit);
    }
    for (const auto& unit : forgotten) {
        knownUnits_.erase(unit);
        snapshots_.erase(unit);
        reliableObs_.erase(unit);
        lastObservedAt_.erase(unit);
        recentLooks_.erase(unit);
        phases_.reset(unit);
    }
    return forgotten;
}

}  // namespace tarnbell
