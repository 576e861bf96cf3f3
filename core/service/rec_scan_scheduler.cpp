#include "core/service/rec_scan_scheduler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnbell {

namespace {

constexpr double NEVER = std::numeric_limits<double>::infinity();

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
    const bool birthCheck = isBirthCheck(unit, observation.sentAt);
    if (birthCheck)
        birthChecked_.insert(unit);
    if (isPeriodCheck(unit, observation.sentAt)) {
        if (const auto phase = phases_.snapshot(unit))
            periodChecked_[unit] = phase->ttlSeconds;
    }
    if (std::isfinite(receivedAt)) {
        lastObservedAt_[unit] = receivedAt;
        noteLook(unit, receivedAt, !birthCheck);
    }
    restUntil_.erase(unit);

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

void RecScanScheduler::noteLook(const RecCacheUnit& unit, double at, bool charged) {
    const double firstLook = firstLookAt_.emplace(unit, at).first->second;
    if (at < firstLook + LOOK_BUDGET_WINDOW)
        firstMinuteLooks_[unit] += 1;
    const auto found = lookTokens_.find(unit);
    LookTokens tokens{LOOK_SAVINGS, at};
    if (found != lookTokens_.end()) {
        tokens = found->second;
        tokens.tokens =
            std::min(LOOK_SAVINGS, tokens.tokens + std::max(at - tokens.at, 0.0) * lookRate());
        tokens.at = std::max(at, tokens.at);
    }
    // A look the silence rule or a forced look made may overdraw; the unit earns it back.
    if (charged)
        tokens.tokens -= 1;
    lookTokens_[unit] = tokens;
    auto& looks = recentLooks_[unit];
    looks.push_back(at);
    while (looks.size() > static_cast<std::size_t>(maximumLooksPerMinute_))
        looks.pop_front();
}

std::optional<double> RecScanScheduler::lastLook(const RecCacheUnit& unit) const {
    const auto found = recentLooks_.find(unit);
    std::optional<double> last = lastObserved(unit);
    if (found != recentLooks_.end() && !found->second.empty() &&
        std::isfinite(found->second.back())) {
        last = last ? std::max(*last, found->second.back()) : found->second.back();
    }
    return last;
}

void RecScanScheduler::noteFailure(const RecCacheUnit& unit, double now, double restSeconds) {
    if (!std::isfinite(now))
        return;
    knownUnits_.insert(unit);
    if (isBirthCheck(unit, now))
        birthChecked_.insert(unit);
    noteLook(unit, now);
    if (std::isfinite(restSeconds) && restSeconds > 0)
        restUntil_[unit] = now + restSeconds;
}

double RecScanScheduler::tokensAt(const RecCacheUnit& unit, double at) const {
    const auto found = lookTokens_.find(unit);
    if (found == lookTokens_.end())
        return LOOK_SAVINGS;
    const LookTokens& tokens = found->second;
    return std::min(LOOK_SAVINGS, tokens.tokens + std::max(at - tokens.at, 0.0) * lookRate());
}

bool RecScanScheduler::keepsConfiguredPeriod(const RecCachePhaseSnapshot& phase) const {
    const auto& known = phases_.configuration().knownTTL;
    return known && std::fabs(phase.ttlSeconds - *known) < 1e-9;
}

std::optional<double> RecScanScheduler::birthCheckDue(const RecCacheUnit& unit, double now) const {
    const auto first = firstLookAt_.find(unit);
    const auto phase = phases_.snapshot(unit);
    if (!std::isfinite(now) || !phase || !birthCheckOwed(unit, *phase))
        return std::nullopt;
    double check = *phase->birthCheckAt;
    if (now > check + BIRTH_CHECK_LATENESS)
        check += std::ceil(now - BIRTH_CHECK_LATENESS - check);
    if (check + RecCachePhaseTracker::birthCheckLead(phases_.configuration()) >=
            *phase->predictedNextUsefulAt ||
        check >= first->second + BIRTH_CHECK_WITHIN) {
        return std::nullopt;
    }
    return check;
}

bool RecScanScheduler::birthCheckOwed(const RecCacheUnit& unit,
                                      const RecCachePhaseSnapshot& phase) const {
    const auto first = firstLookAt_.find(unit);
    return !birthChecked_.contains(unit) && snapshots_.contains(unit) &&
           first != firstLookAt_.end() && phase.confidence == RecCacheConfidence::reliable &&
           phase.birthCheckAt && std::isfinite(*phase.birthCheckAt) &&
           phase.predictedNextUsefulAt && *phase.birthCheckAt < first->second + BIRTH_CHECK_WITHIN;
}

bool RecScanScheduler::isBirthCheck(const RecCacheUnit& unit, double sentAt) const {
    const auto check = birthCheckDue(unit, sentAt);
    return check && sentAt >= *check - 0.02 && sentAt <= *check + BIRTH_CHECK_LATENESS;
}

std::optional<double> RecScanScheduler::periodCheckAt(const RecCacheUnit& unit) const {
    const auto phase = phases_.snapshot(unit);
    const auto& config = phases_.configuration();
    if (!phase || phase->confidence != RecCacheConfidence::reliable || !snapshots_.contains(unit) ||
        !phase->birth || !std::isfinite(phase->birth->high) || !phase->predictedNextUsefulAt ||
        phase->rungIndex != 0 ||
        !(phase->ttlSeconds >= PERIOD_CHECK_FROM - config.generationTolerance) ||
        phase->ttlSeconds > maximumSilenceSeconds_ + config.generationTolerance) {
        return std::nullopt;
    }
    if (const auto checked = periodChecked_.find(unit);
        checked != periodChecked_.end() &&
        std::fabs(checked->second - phase->ttlSeconds) <= config.generationTolerance) {
        return std::nullopt;
    }
    const double at = phase->birth->high + phase->ttlSeconds / 2 + PERIOD_CHECK_AFTER_HALF;
    if (at + PERIOD_CHECK_LEAD >= *phase->predictedNextUsefulAt)
        return std::nullopt;
    return at;
}

std::optional<double> RecScanScheduler::periodCheckDue(const RecCacheUnit& unit, double now) const {
    const auto at = periodCheckAt(unit);
    if (!at || !std::isfinite(now) || now > *at + PERIOD_CHECK_LEAD)
        return std::nullopt;
    // The check spends a look; what is left, with what the unit earns until then, still pays
    // the aimed look after it.
    const auto phase = phases_.snapshot(unit);
    const double earned = (*phase->predictedNextUsefulAt - *at) * lookRate();
    if (tokensAt(unit, *at) < 2 - earned)
        return std::nullopt;
    return at;
}

bool RecScanScheduler::isPeriodCheck(const RecCacheUnit& unit, double sentAt) const {
    const auto check = periodCheckDue(unit, sentAt);
    return check && sentAt >= *check - 0.02;
}

double RecScanScheduler::dueAt(const RecCacheUnit& unit, double now) const {
    const auto last = lastLook(unit);
    if (!std::isfinite(now) || !last)
        return now;
    const auto phase = cachePhase(unit);
    const bool reliable = phase && phase->confidence == RecCacheConfidence::reliable &&
                          snapshots_.contains(unit) && std::isfinite(phase->safeNotBefore);
    // The budget: a look once the unit has earned one. A probe after an early look may only
    // spend what the unit saved, never the look the next copy's aimed look needs: a probe that
    // overdrew would make every later aimed look wait for its turn and arrive late. On the
    // origin's schedule, where aimed looks come early about once in twenty-six copies, what the
    // unit earns until that aimed look, about a period later, counts towards it.
    double needed = 1;
    if (reliable && phase->rungIndex >= 1) {
        needed = phase->onOriginSchedule
                     ? std::clamp(2 - phase->ttlSeconds * lookRate(), 1.0, PROBE_SAVINGS)
                     : PROBE_SAVINGS;
    }
    double budgetFreeAt = -NEVER;
    if (const auto found = lookTokens_.find(unit); found != lookTokens_.end()) {
        const LookTokens& tokens = found->second;
        if (tokens.tokens < needed)
            budgetFreeAt = tokens.at + (needed - tokens.tokens) / lookRate();
    }
    double wanted;
    if (recalibrationDue(unit)) {
        wanted = now;
    } else if (reliable) {
        wanted = phase->safeNotBefore;
    } else {
        // Still learning: evenly within the budget, or sooner at the tracker's best guess of
        // the next copy, which is where a look teaches most.
        wanted = *last + minimumLookSpacingSeconds();
        if (phase && phase->predictedNextUsefulAt && *phase->predictedNextUsefulAt > *last &&
            std::isfinite(*phase->predictedNextUsefulAt)) {
            wanted = std::min(wanted, *phase->predictedNextUsefulAt);
        }
    }
    double due = std::max(wanted, budgetFreeAt);
    // A look the budget holds back keeps its place in the copies' cycle: it waits whole
    // periods, so that it comes as long after a copy's expiry as it meant to (an aimed look
    // just after, a probe a moment later) rather than at some moment within a copy's life,
    // where it teaches little and finds a copy long born. A period learnt from the responses'
    // Date gaps is a lifetime, and on a busy edge each copy is born a moment after the one before
    // expired (when another client next asks), so births drift later than whole lifetimes: each
    // period waited allows for that. The configured period is kept to exactly.
    // A period no shorter than the maximum silence is never waited whole: the silence rule makes
    // the look at its deadline instead, wherever in the copy's life that falls, and as often as
    // not just before the expiry it waits for, where it finds the old copy and spends what the
    // look after the expiry needed. Such a look goes as soon as the budget allows.
    if (budgetFreeAt > wanted && reliable && std::isfinite(phase->ttlSeconds) &&
        phase->ttlSeconds > 0 && std::isfinite(wanted)) {
        const double period =
            phase->ttlSeconds + (keepsConfiguredPeriod(*phase) ? 0 : HELD_PERIOD_DRIFT_SECONDS);
        const double periods = std::ceil((budgetFreeAt - wanted) / period);
        due = wanted + std::max(periods, 0.0) * period;
        if (period >= maximumSilenceSeconds_ && due > *last + maximumSilenceSeconds_)
            due = budgetFreeAt;
    }
    // The birth check goes at its own moment, outside the budget; once that moment has passed
    // by more than the check allows, the look it would have been is an ordinary one.
    if (const auto check = birthCheckDue(unit, now))
        due = std::min(due, *check);
    if (const auto check = periodCheckDue(unit, now))
        due = std::min(due, *check);
    // A unit that made its check keeps its first minute to the savings and one minute's
    // allowance all the same.
    if (const auto first = firstLookAt_.find(unit); birthChecked_.contains(unit) &&
                                                    first != firstLookAt_.end() &&
                                                    now < first->second + LOOK_BUDGET_WINDOW) {
        const auto made = firstMinuteLooks_.find(unit);
        if (made != firstMinuteLooks_.end() &&
            made->second >= static_cast<int>(LOOK_SAVINGS) + maximumLooksPerMinute_) {
            due = std::max(due, first->second + LOOK_BUDGET_WINDOW);
        }
    }
    // The silence rule is the promise every month keeps, budget or not.
    due = std::min(due, *last + maximumSilenceSeconds_);
    if (const auto rest = restUntil_.find(unit); rest != restUntil_.end())
        due = std::max(due, rest->second);
    return due;
}

bool RecScanScheduler::shouldFetch(const RecCacheUnit& unit, double now, bool force) const {
    if (force || !std::isfinite(now))
        return true;
    return now >= dueAt(unit, now);
}

bool RecScanScheduler::lookIsAimed(const RecCacheUnit& unit, double now) const {
    if (!std::isfinite(now) || !snapshots_.contains(unit))
        return false;
    if (isBirthCheck(unit, now) || isPeriodCheck(unit, now))
        return true;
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
        const double moment = dueAt(unit, now);
        earliest = earliest ? std::min(*earliest, moment) : moment;
    }
    return earliest;
}

std::optional<RecCachePhaseSnapshot> RecScanScheduler::cachePhase(const RecCacheUnit& unit) const {
    std::optional<RecCachePhaseSnapshot> phase = phases_.snapshot(unit);
    // The tracker asks for a birth check; only one the unit still owes is shown.
    if (phase && !birthCheckOwed(unit, *phase))
        phase->birthCheckAt.reset();
    if (phase)
        phase->periodCheckAt = periodCheckAt(unit);
    return phase;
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
        return NEVER;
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
        return NEVER;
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
        if (std::isfinite(look) && now - look < LOOK_BUDGET_WINDOW)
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
    return !knownInterval_ && reliableObservationCount(unit) >= RECALIBRATION_OBSERVATIONS;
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
        restUntil_.erase(unit);
        lookTokens_.erase(unit);
        firstLookAt_.erase(unit);
        firstMinuteLooks_.erase(unit);
        birthChecked_.erase(unit);
        periodChecked_.erase(unit);
        phases_.reset(unit);
    }
    return forgotten;
}

}  // namespace tarnbell
