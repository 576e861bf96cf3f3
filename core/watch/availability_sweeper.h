#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/model/card.h"
#include "core/model/opening.h"
#include "core/model/watch_check_result.h"
#include "core/openings/card_pipeline.h"
#include "core/openings/watch_publication.h"
#include "core/service/rec_cache_observation.h"
#include "core/watch/cache_state.h"
#include "core/watch/inventory_stream_state.h"
#include "core/watch/sweep_accumulator.h"
#include "core/watch/sweep_outcome.h"
#include "core/watch/sweep_plan.h"
#include "core/watch/watch_state.h"
#include "core/watch/watch_sweeper.h"

namespace tarnbell {

class MonitorPushOnly;
class RecGovFetcher;
struct RecGovDetailedMonthResult;

// The most fetches of one calibration burst.
inline constexpr int64_t CALIBRATION_BURST_FETCHES = 8;
// How long a unit rests after a burst before it may be a burst unit again.
inline constexpr double CALIBRATION_BURST_RETRY_SECONDS = 120;
// How long a month rests after a look that the service failed (the fetcher's first back-off).
inline constexpr double FAILED_LOOK_REST_SECONDS = 5;

// The watch's sweep: one pass over every watched campground-month. It plans the pass, fetches
// each month that is neither paused by the service nor held back by the look scheduler, hands
// ready openings to the owner while it runs, and at the end builds the cards, reports the coverage,
// publishes the results, posts the banner for fresh openings and keeps the seen-openings file. It
// keeps what the sweeps learn from one to the next: the cache-timed schedule, the inventories, the
// dispatched nights. All on the watch's worker thread.
class AvailabilitySweeper : public WatchSweeper {
  public:
    SweepResult sweep(SweepHost& host, const ExpandedTargets& targets, std::set<std::string>& seen,
                      const SweepRequest& request) override;
    // The cache dial of the swept units (CacheDial::push and CacheDial::refresh).
    void pushCacheDial(WatchOutlet& outlet) override;
    void refreshCacheDial(WatchOutlet& outlet) override;

    // ---- What the sweeps kept (worker thread, or between sweeps) ----

    const CacheState& cache() const { return cache_; }
    const SweepHealth& health() const { return health_; }
    const DispatchState& dispatch() const { return dispatch_; }
    const InventoryStreamState& watchedInventory() const { return watched_; }
    const InventoryStreamState& nearbyInventory() const { return nearby_; }

    // ---- Planning ----

    // The sweep-start status, the watched spans to the owner, the cache schedule cleared; the
    // plan of the pass (months by campground included).
    SweepPlan beginSweep(SweepHost& host, const std::vector<WatchTarget>& targets,
                         const SweepRequest& request);

    struct SweepUnits {
        std::vector<SweepUnitEntry> entries;
        std::set<RecCacheUnit> units;
    };
    // The unit list in plan order; sizes the shared limiter, forgets what the scheduler and the
    // telemetry knew of units no longer watched, and lists the dial's entries.
    static SweepUnits sweepUnits(CacheState& cache, const SweepPlan& plan);

    // A campground's months, most urgent first.
    static std::vector<Day> monthsByUrgency(const CacheState& cache,
                                            const std::string& campgroundID, const SweepPlan& plan);

    // ---- One campground-month ----

    struct UnitFetchResult {
        std::optional<std::vector<Opening>> openings;  // the whole month; none without data
        int64_t sites = 0;
        bool answered = false;  // new data, not a copy of the one already seen
        bool routed = false;    // the openings were already sorted into the sweep's lists
        bool rateLimited = false;
        WatchCheckResult result = WatchCheckResult::failed;
    };
    struct UnitFetchRequest {
        std::string campground;
        std::string campgroundID;
        Day month;  // day 1
        RecCacheUnit unit;
        bool isBurstUnit = false;
        const std::set<int>* sites = nullptr;  // the campground's site subset; null for all
    };
    // Fetches one campground-month once and learns what the response says of the edge cache.
    UnitFetchResult fetchUnit(SweepHost& host, const UnitFetchRequest& request,
                              const SweepPlan& plan, SweepAccumulator& accumulator);

    // The site numbers a campground is watched with (its site subset), or null for all sites.
    static const std::set<int>* siteSubset(const SiteFilters& filters,
                                           const std::string& campground);

    // Sets a unit's first-look streak back to 0 (a refused or paused look breaks it).
    static void resetFirstStreak(CacheState& cache, const RecCacheUnit& unit);

    // A response's facts in the unit's telemetry row, before the scheduler observes it: the gap
    // since the last one, its receipt, the copy's age and the edge location header.
    static void noteResponse(RecUnitTelemetry& row, const RecCacheObservation& observation,
                             const std::optional<std::string>& popHeader);

    // How the look landed against the phase it was aimed with: the one-way time, the send
    // lateness, the landing error and the first-look streak.
    struct Landing {
        std::optional<double> errorSeconds;
        std::optional<double> sendLateSeconds;
    };
    static Landing noteLanding(RecUnitTelemetry& row, const RecCacheObservation& observation,
                               const std::optional<RecCachePhaseSnapshot>& before,
                               const RecCacheDecision& decision);

    // A look that brought no usable answer (a server error, an unreadable body, a connection
    // problem or a stall): it counts against the month's budget, and the month rests
    // `FAILED_LOOK_REST_SECONDS` before it is asked again. Refusals are the breaker's.
    static void noteFailedLook(CacheState& cache, const RecCacheUnit& unit);

    // ---- The sweep's outcome ----

    // The sweep's cards, with `isNew` and `isFresh`; adds the fresh ones to the opening count.
    static SweepCards buildSweepCards(SweepHealth& health, const std::vector<Opening>& targetOpen,
                                      const std::set<std::string>& seenKeys,
                                      const std::set<std::string>& openedKeys,
                                      const SweepPlan& plan);

    struct CoverageInput {
        const SweepAccumulator* accumulator = nullptr;
        const std::vector<SweepUnitEntry>* units = nullptr;
        const std::set<Day>* targetMonths = nullptr;
        const std::vector<Card>* cards = nullptr;
        const std::vector<Card>* freshCards = nullptr;
        bool first = false;
    };
    // Health bookkeeping, the sweep outcome the loop's delay reads, the scan line and the
    // coverage diagnostic; answers the sweep's stamp.
    static std::string reportCoverage(MonitorPushOnly& log, SweepHealth& health, CacheState& cache,
                                      const CoverageInput& input);

    // "Rec.gov isn't responding" for newly blocked campgrounds and for failed ones (repeated for
    // the same failed list only after 300 s).
    static void warnIfUnresponsive(MonitorPushOnly& log, CacheState& cache,
                                   const SweepAccumulator& accumulator);

    // ---- Cache-timed schedule and calibration bursts ----

    // Ends the current burst: records when a completed one ran, rests its unit for 120 s, and
    // makes the scheduler count its reliable looks afresh.
    static void endCalibrationBurst(MonitorPushOnly& log, CacheState& cache,
                                    const CalibrationBurst& burst, bool completed);

    // At a sweep's start: drops, ends or keeps the current burst, or starts one on the first
    // month (plan order, months by urgency) whose phase lacks a direct anchor.
    static void startCalibrationBurstIfUseful(MonitorPushOnly& log, CacheState& cache,
                                              const SweepPlan& plan,
                                              const std::set<RecCacheUnit>& units,
                                              bool coolingAtStart, bool isRecGov);

    // At a sweep's end: the cache schedule the loop's wait follows, over the sweep's units.
    static void settleCacheSchedule(CacheState& cache, const std::vector<SweepUnitEntry>& units);

  private:
    struct Run;

    CacheState cache_;
    SweepHealth health_;
    DispatchState dispatch_;
    InventoryStreamState watched_;
    InventoryStreamState nearby_;
    // When the nearby stream was last published; the next is due SPONTANEOUS_EVERY_SECONDS on.
    double nearbyPublishedAt_ = 0;
    // The last nearby publication the owner accepted.
    std::optional<NearbyPublication> spontPushed_;

    struct CampgroundVisit;

    // The visit: every campground in plan order, until the stop, a stand-down or a booking.
    void fetchCampgrounds(Run& run);
    // The nights already handed over that this sweep must not hand over again.
    void rememberDispatchedNights(Run& run);
    // A campground's months to look at, most urgent first.
    std::vector<Day> campgroundMonths(Run& run, const WatchTarget& target);
    void visitCampground(Run& run, const WatchTarget& target);
    // One month of the campground; false when the campground's months end here.
    bool visitMonth(Run& run, const WatchTarget& target, const Day& month, CampgroundVisit& visit);
    // True (and reported) when the service paused the month.
    bool pausedByService(Run& run, const std::string& campground, const RecCacheUnit& unit,
                         double now);
    // True when the look scheduler holds the month back: its kept copy stands.
    bool heldBySchedule(Run& run, const std::string& campground, const RecCacheUnit& unit,
                        double now);
    // A month fetch that brought no data: counted, the campground marked unknown.
    void noteUnanswered(Run& run, const UnitFetchRequest& request, const UnitFetchResult& fetched);
    // A month fetch that brought data; false when a booking ends the visit.
    bool takeMonth(Run& run, const UnitFetchRequest& request, const UnitFetchResult& fetched);
    void forgetClosedDispatches(Run& run);
    void markUnvisitedBusy(Run& run);
    void logClockLockState(Run& run);
    // True when the visit should stop (a booking is being driven).
    bool earlyDispatch(Run& run, const std::string& campgroundID);
    UnitFetchResult fetchUnitDetailed(SweepHost& host, RecGovFetcher& fetcher,
                                      const UnitFetchRequest& request, const SweepPlan& plan,
                                      SweepAccumulator& accumulator);

    // The steps of a month fetch that brought data. ResponseReading is what the response taught
    // the look scheduler.
    struct ResponseReading;
    // Everything the response teaches; nothing more once the scheduler keeps no copy of the
    // month.
    void learnFromResponse(SweepHost& host, const UnitFetchRequest& request, const SweepPlan& plan,
                           SweepAccumulator& accumulator, const RecGovDetailedMonthResult& fetched,
                           UnitFetchResult& result);
    // The response in the unit's telemetry row and the scheduler, a direct transition counted
    // for the burst on the unit, and how the look landed against its aim.
    static ResponseReading readResponse(CacheState& cache, const UnitFetchRequest& request,
                                        const RecGovDetailedMonthResult& fetched);
    // The observation line (when polling is shown), the phase's events and the cache dial.
    void reportObservation(SweepHost& host, const UnitFetchRequest& request, const SweepPlan& plan,
                           const ResponseReading& reading,
                           const std::optional<RecCachePhaseSnapshot>& after);
    // The month as the scheduler keeps it: the check's result from the copy's freshness, its
    // openings (sorted afresh into the sweep's lists when the kept copy was replaced).
    static void takeSnapshot(const UnitFetchRequest& request, const SweepPlan& plan,
                             SweepAccumulator& accumulator, const ResponseReading& reading,
                             const RecScanSnapshot& snapshot, UnitFetchResult& result);
};

}  // namespace tarnbell
