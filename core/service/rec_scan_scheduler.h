#pragma once

// Decides, per campground-month, whether a look is worth making now and which months are the
// most urgent: no month goes longer than the maximum silence without a look, a month with a
// reliable prediction of its next fresh copy waits for it, a month still learning looks at its
// best guess or evenly within its budget, a month whose look just failed at the service rests a
// moment, and each month keeps its look budget per minute. Every month has its own due moment,
// so one month's trouble never holds another back. It also keeps the last payload of each month
// so that an unchanged body needs no processing. A plain value: the caller passes the time and
// serialises every use.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/opening.h"
#include "core/service/rec_cache_observation.h"
#include "core/service/rec_cache_phase_tracker.h"

namespace tarnbell {

// What the scheduler keeps of one response body.
struct RecScanPayload {
    std::vector<Opening> openings;
    int sitesSeen = 0;  // campsites the response listed

    friend bool operator==(const RecScanPayload&, const RecScanPayload&) = default;
};

// The last payload of a unit.
struct RecScanSnapshot {
    std::vector<Opening> openings;
    int sitesSeen = 0;
    double receivedAt = 0;  // receipt time of the response it came from

    friend bool operator==(const RecScanSnapshot&, const RecScanSnapshot&) = default;
};

struct RecScanObservationResult {
    RecCacheDecision cache;
    bool snapshotWasReplaced = false;
    // A look made shortly after the previous one that caught a fresh copy.
    bool directTransition = false;
};

// How urgent one unit is.
struct RecScanUrgency {
    RecCacheUnit unit;
    double silenceSeconds = 0;
    double targetIntervalSeconds = 0;
    double overdueRatio = 0;
    bool pastMaximumSilence = false;
    bool budgetAllowsLook = false;

    friend bool operator==(const RecScanUrgency&, const RecScanUrgency&) = default;
};

class RecScanScheduler {
  public:
    static constexpr double LOOK_BUDGET_WINDOW = 60;
    // The budget a look spends: each unit earns looks at its allowance per minute and may save
    // up to two of them, so a late look or a probe does not make the next aimed look wait for a
    // whole minute to pass, while no stretch of time after the first minute holds more than
    // the allowance and the savings.
    static constexpr double LOOK_ALLOWANCE_MARGIN = 1.05;
    static constexpr double LOOK_SAVINGS = 2;
    // A probe after an early look needs this much saved: what is left still pays the next
    // copy's aimed look.
    static constexpr double PROBE_SAVINGS = 1.5;
    // A period of this long or more could be a whole multiple of a lifetime of 10 s or more (the
    // service's are 15 s): aimed looks then land just after every n-th birth and never see the
    // copies between. Once per period believed, a look at the copy already had, this long after
    // half a period (a late birth's allowance), tells them apart: a copy born meanwhile refutes
    // the period, the same copy still served confirms it. Shorter periods are not checked: the
    // check would spend a start-up's savings on every month for lifetimes under 10 s; nor are
    // periods past the maximum silence, whose silence looks fall between the aimed ones.
    static constexpr double PERIOD_CHECK_FROM = 20;
    static constexpr double PERIOD_CHECK_AFTER_HALF = 2.5;
    // The check is answered this long before the aimed look at the latest.
    static constexpr double PERIOD_CHECK_LEAD = 1;
    // A look the budget holds back whole periods allows this much per period for the copies'
    // births drifting past their predecessors' expiry.
    static constexpr double HELD_PERIOD_DRIFT_SECONDS = 0.6;
    // A unit's first minute may hold one look beyond its budget: the look that tells whether
    // its copies are born on their Date's whole second (the tracker's birth check), made within
    // this long of its first look. At start-up the unit has nothing saved for it without holding
    // back its first aimed looks; the budget's promise is for every minute after the first, and
    // the first minute still holds no more than the savings and one minute's allowance.
    static constexpr double BIRTH_CHECK_WITHIN = 45;
    // The check must reach the edge just after its whole second; a look later than this is an
    // ordinary one.
    static constexpr double BIRTH_CHECK_LATENESS = 0.1;

    // A maximum silence that is not a positive finite number becomes 40 s; a budget below 1
    // becomes 1.
    RecScanScheduler(RecCachePhaseTracker::Configuration cacheConfiguration,
                     double maximumSilenceSeconds, int maximumLooksPerMinute);

    // Feeds one availability response. `makePayload` is called only when the body differs from
    // the previous one.
    RecScanObservationResult observe(const RecCacheObservation& observation,
                                     const std::function<RecScanPayload()>& makePayload);

    // Due when its own moment has come (dueAt); `force` skips the wait for a prediction, the
    // budget and a rest after a failure.
    bool shouldFetch(const RecCacheUnit& unit, double now, bool force = false) const;
    // The moment the unit's next look is due: now or earlier when it is due already. A unit
    // never looked at is due at once; one with a reliable prediction at it; one still learning
    // at its guess or evenly spaced within the budget; never later than the maximum silence
    // after its last look, never before a rest after a failure ends, and otherwise only when
    // the budget allows a look.
    double dueAt(const RecCacheUnit& unit, double now) const;
    // A look that brought no usable answer: it counts against the budget and the silence, and
    // the unit rests `restSeconds` before it is asked again.
    void noteFailure(const RecCacheUnit& unit, double now, double restSeconds);
    // A look now would be the one the unit's reliable prediction aimed at the appearance of a
    // fresh copy (its useful moment has come), not one made for silence, force or learning.
    bool lookIsAimed(const RecCacheUnit& unit, double now) const;

    // The urgency of each distinct unit, most urgent first.
    std::vector<RecScanUrgency> urgencyRanking(const std::vector<RecCacheUnit>& units,
                                               double now) const;
    std::vector<RecCacheUnit> unitsByUrgency(const std::vector<RecCacheUnit>& units,
                                             double now) const;
    RecScanUrgency urgency(const RecCacheUnit& unit, double now) const;

    // The earliest due moment of the units; absent only without units or a finite now.
    std::optional<double> nextUsefulAt(const std::vector<RecCacheUnit>& units, double now) const;

    std::optional<RecCachePhaseSnapshot> cachePhase(const RecCacheUnit& unit) const;
    std::optional<RecScanSnapshot> snapshot(const RecCacheUnit& unit) const;

    std::optional<double> silenceDeadline(const RecCacheUnit& unit) const;
    // Infinite for a unit never observed or a time that is not finite.
    double silenceSeconds(const RecCacheUnit& unit, double now) const;
    bool isPastMaximumSilence(const RecCacheUnit& unit, double now) const;
    double targetIntervalSeconds(const RecCacheUnit& unit) const;
    double overdueRatio(const RecCacheUnit& unit, double now) const;

    int looksInLastMinute(const RecCacheUnit& unit, double now) const;
    int lookBudgetRemaining(const RecCacheUnit& unit, double now) const;
    bool budgetAllowsLook(const RecCacheUnit& unit, double now) const;
    double minimumLookSpacingSeconds() const { return 60.0 / maximumLooksPerMinute_; }
    double guaranteedLooksPerMinute() const { return 60.0 / maximumSilenceSeconds_; }

    // Without a configured period, a long run of reliable decisions makes the unit due again so
    // that a drifting period is measured afresh.
    bool recalibrationDue(const RecCacheUnit& unit) const;
    void markRecalibrated(const RecCacheUnit& unit);
    int reliableObservationCount(const RecCacheUnit& unit) const;

    // Forgets every unit not among those kept; answers the forgotten ones.
    std::set<RecCacheUnit> prune(const std::vector<RecCacheUnit>& keeping);

    std::size_t trackedUnitCount() const { return knownUnits_.size(); }
    std::size_t cachedSnapshotCount() const { return snapshots_.size(); }
    double maximumSilenceSeconds() const { return maximumSilenceSeconds_; }
    int maximumLooksPerMinute() const { return maximumLooksPerMinute_; }
    const RecCachePhaseTracker& phases() const { return phases_; }

    // The number of consecutive reliable decisions after which a unit is looked at regardless.
    static constexpr int RECALIBRATION_OBSERVATIONS = 20;

  private:
    std::optional<double> lastObserved(const RecCacheUnit& unit) const;
    std::optional<double> lastLook(const RecCacheUnit& unit) const;
    void noteLook(const RecCacheUnit& unit, double at, bool charged = true);
    // The moment of the unit's birth check while one is owed at `now`: its tracker asks for
    // one and the unit has not made it. A moment missed moves on by whole seconds (the check
    // holds a whole number of seconds after the Date's second) while it still leaves well
    // before the aimed look and within the unit's first minute.
    std::optional<double> birthCheckDue(const RecCacheUnit& unit, double now) const;
    bool birthCheckOwed(const RecCacheUnit& unit, const RecCachePhaseSnapshot& phase) const;
    bool isBirthCheck(const RecCacheUnit& unit, double sentAt) const;
    // The moment of the period check while one is owed for the period now believed and the
    // budget pays it with the aimed look after it; a moment missed waits for the next copy.
    std::optional<double> periodCheckDue(const RecCacheUnit& unit, double now) const;
    std::optional<double> periodCheckAt(const RecCacheUnit& unit) const;
    bool isPeriodCheck(const RecCacheUnit& unit, double sentAt) const;

    RecCachePhaseTracker phases_;
    std::unordered_map<RecCacheUnit, RecScanSnapshot> snapshots_;
    std::unordered_set<RecCacheUnit> knownUnits_;
    std::unordered_map<RecCacheUnit, int> reliableObs_;
    std::unordered_map<RecCacheUnit, double> lastObservedAt_;
    std::unordered_map<RecCacheUnit, std::deque<double>> recentLooks_;
    std::unordered_map<RecCacheUnit, double> restUntil_;  // after a failed look
    std::unordered_map<RecCacheUnit, double> firstLookAt_;
    std::unordered_map<RecCacheUnit, int> firstMinuteLooks_;
    std::unordered_set<RecCacheUnit> birthChecked_;
    std::unordered_map<RecCacheUnit, double> periodChecked_;  // the period a check was made for
    struct LookTokens {
        double tokens = 0;
        double at = 0;
    };
    std::unordered_map<RecCacheUnit, LookTokens> lookTokens_;
    double lookRate() const { return maximumLooksPerMinute_ * LOOK_ALLOWANCE_MARGIN / 60.0; }
    // The looks the unit will have saved at `at`.
    double tokensAt(const RecCacheUnit& unit, double at) const;
    // The unit's period is the configured one, not one learnt from the responses.
    bool keepsConfiguredPeriod(const RecCachePhaseSnapshot& phase) const;
    double maximumSilenceSeconds_;
    int maximumLooksPerMinute_;
    bool knownInterval_;
};

}  // namespace tarnbell
