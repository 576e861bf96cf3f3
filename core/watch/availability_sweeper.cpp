/*
 * Runs one pass over the watched campground-months: plan, visit, publish. sweep builds a Run that
 * the visit's steps share, routes the openings kept from earlier looks into its accumulator, then
 * lets each month in turn be paused by the breaker, held by the schedule or fetched. A response
 * teaches the scheduler, and a changed copy replaces the month's routed openings. Cards, coverage,
 * page messages and the next seen set come from the accumulator afterwards. State that outlives
 * the sweep sits in members such as cache_, dispatch_ and health_; pruning must precede the burst
 * choice, and the schedule is settled after the visit.
 */
#include "core/watch/availability_sweeper.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/run_context.h"
#include "core/model/seen_state.h"
#include "core/openings/alert_seams.h"
#include "core/openings/opening_cards.h"
#include "core/service/monitor_log_sink.h"
#include "core/service/month_document.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_cache_diagnostics.h"
#include "core/service/rec_gov_fetcher.h"
#include "core/service/unit_breaker.h"
#include "core/watch/cache_dial.h"
#include "core/watch/watch_check.h"
#include "core/watch/watch_constants.h"
#include "core/watch/watch_publisher.h"
#include "core/watch/watch_text.h"

namespace tarnbell {

// The per-sweep state that the visit's steps share.
struct AvailabilitySweeper::Run {
    // The host and the filters are held by reference, so what sweep was called with must outlive
    // the Run; the plan is moved in and belongs to it.
    Run(SweepHost& host, const SiteFilters& siteFilters, SweepPlan plan)
        : host(host), siteFilters(siteFilters), plan(std::move(plan)) {}

    SweepHost& host;
    const SiteFilters& siteFilters;
    SweepPlan plan;
    SpansByCampground spans;  // the plan's spans, for the card pipeline
    SweepAccumulator accumulator;
    std::set<std::string> seenKeys;  // as the sweep began
    // The same keys as openedKeySet, hashed: earlyDispatch passes this form on, while
    // buildSweepCards takes the ordered one.
    std::unordered_set<std::string> openedKeys;
    std::set<std::string> openedKeySet;
    // Set at the start or after a fetch that leaves the limiter cooling, and not lowered again
    // within the sweep. From then on the remaining campgrounds are marked BLOCKED without a visit.
    bool limiterCooling = false;
    // Kept apart from limiterCooling, which may change during the visit: the burst decision goes
    // by how the sweep began.
    bool coolingAtStart = false;
    SweepUnits units;
    // Months that had their turn, whatever came of it. covered holds the narrower set that was
    // fetched or held by the schedule, and earlyDispatch needs both.
    std::set<RecCacheUnit> visited;
    std::set<RecCacheUnit> covered;
    // Names of campgrounds whose months went by without a pause, a failure or a stop. When a
    // booking cuts the visit short, the others are marked BUSY.
    std::set<std::string> complete;
    // Fixed by rememberDispatchedNights before the first fetch and not changed during the visit;
    // nights handed over meanwhile go to the accumulator's dispatchedFreshKeys.
    NightKeySet alreadyDispatched;
    bool endedForBooking = false;
    bool isRecGov = false;  // the fetcher is the reservation service's client
};

// One campground's months as the visit found them.
struct AvailabilitySweeper::CampgroundVisit {
    // Set when the service's pause or an unanswered fetch left a month without data.
    bool pausedOrFailed = false;
    // Cleared by the same outcomes, and also by a stop that comes before a month's turn.
    bool allCovered = true;
};

namespace {

// The static empty list lets an unknown campground answer a reference that stays valid after the
// call.
const std::vector<Span>& spansOf(const SpansByCampground& spans, const std::string& id) {
    static const std::vector<Span> none;
    auto found = spans.find(id);
    return found == spans.end() ? none : found->second;
}

void postWatchCheck(WatchOutlet& outlet, const std::string& campground, const std::string& month,
                    WatchCheckResult result, int64_t sites) {
    outlet.post(PageMessage::watchCheck(campground, month, result, sites));
}

// The cache dial's and the aim's digest lines, each at most once a minute.
void pushDigests(MonitorPushOnly& log, CacheState& cache) {
    const double now = Clock::now();
    if (now - cache.dialDigestAt >= 60) {
        // When there is no line to tell, the stamp stays as it was, so the next sweep tries again
        // instead of waiting another minute.
        if (auto line = CacheDial::digest(cache, Clock::now())) {
            cache.dialDigestAt = now;
            log.pushOnly(*line, LogKind::diagnostic);
        }
    }
    if (now - cache.aimDigestAt >= 60) {
        if (auto line = aimDigest(cache)) {
            cache.aimDigestAt = now;
            log.pushOnly(*line, LogKind::diagnostic);
        }
    }
}

// The openings seen from now on: this sweep's open ones, and the earlier ones of campgrounds
// that failed to answer (nothing is known of those).
std::set<std::string> nextSeenKeys(const SweepCards& sweepCards, const std::set<std::string>& seen,
                                   const SweepAccumulator& acc, const SweepPlan& plan) {
    // Starting from the open keys lets closed ones fall out, so an opening that comes back later
    // is no longer in the seen set.
    std::set<std::string> nextSeen = sweepCards.openKeys;
    if (!acc.unknownCampgrounds.empty()) {
        std::map<std::string, std::string> failed;
        for (const WatchTarget& target : plan.campgroundOrder) {
            if (acc.unknownCampgrounds.count(target.name) > 0) {
                // The accumulator knows failed campgrounds by name while this map is keyed by id,
                // so the plan's targets join the two. emplace keeps the first name if an id is
                // listed twice.
                failed.emplace(target.id, target.name);
            }
        }
        for (const std::string& key : seen) {
            if (keepsSeenKey(key, failed, acc.answeredUnits)) {
                nextSeen.insert(key);
            }
        }
    }
    return nextSeen;
}

// The facts of one response for its diagnostic line.
RecCacheDiagnostics::ObservationFacts observationFacts(const RecGovResponseMetadata& facts,
                                                       const RecCacheObservation& observation,
                                                       const AvailabilitySweeper::Landing& landing,
                                                       int looksInLastMinute) {
    RecCacheDiagnostics::ObservationFacts lineFacts;
    lineFacts.statusCode = facts.status;
    lineFacts.responseStartedAt = facts.responseStartedAt;
    lineFacts.ageHeader = facts.ageHeader;
    lineFacts.xCacheHeader = facts.xCacheHeader;
    lineFacts.popHeader = facts.cloudFrontPopHeader;
    lineFacts.bodyHash = facts.bodyDigest;
    lineFacts.bodyBytes = facts.bodyBytes;
    lineFacts.compressedBodyBytes = facts.compressedBodyBytes;
    lineFacts.decodedBodyBytes = facts.decodedBodyBytes;
    lineFacts.derivedAgeSeconds = observation.ageSeconds;
    // Empty when noteLanding did not score the look, for instance because it was not aimed or was
    // a birth check.
    lineFacts.aimErrorSeconds = landing.errorSeconds;
    lineFacts.urlRequestsInLastMinute = looksInLastMinute;
    lineFacts.sendLateSeconds = landing.sendLateSeconds;
    return lineFacts;
}

}  // namespace

// Looks up by campground name, not id. A null answer means no filter is set for the campground,
// which differs from a pointer to an empty set. The pointer leads into the filters and is good as
// long as they are unchanged.
const std::set<int>* AvailabilitySweeper::siteSubset(const SiteFilters& filters,
                                                     const std::string& campground) {
    auto found = filters.find(campground);
    return found == filters.end() ? nullptr : &found->second;
}

// ---- Planning ----

SweepPlan AvailabilitySweeper::beginSweep(SweepHost& host, const std::vector<WatchTarget>& targets,
                                          const SweepRequest& request) {
    const double now = Clock::now();
    std::optional<double> sweepEpoch;
    // The length given for the last sweep serves as the estimate for this one: at 1000 with 12 s,
    // the status carries 1012. Zero or less sends no estimate.
    if (request.lastSweepSeconds > 0) {
        sweepEpoch = now + request.lastSweepSeconds;
    }
    host.push(PageMessage::status("Checking...", StatusTone::busy, std::nullopt, sweepEpoch));

    const Day today = Clock::today();
    Settings settings = host.settings();
    // Decided once and carried in the plan. sweep reads the plan's answer near its end, so time
    // spent fetching cannot change it halfway.
    const bool nearbyDue = Clock::now() - nearbyPublishedAt_ >= SPONTANEOUS_EVERY_SECONDS;
    SweepPlan plan =
        makeSweepPlan(std::move(settings), targets, today, request.forcedLook, nearbyDue);

    // The delegate gets the spans before the first fetch, and so before earlyDispatch can hand it
    // any cards.
    if (auto delegate = host.delegate()) {
        delegate->monitorWatchSpans(plan.spansByCampground);
    }
    // The last sweep's schedule is dropped here and stays empty until settleCacheSchedule fills it
    // after the visit.
    cache_.schedule = CacheSchedule{};
    return plan;
}

// The entries keep the list's order and names, while the set holds each unit once. The limiter's
// ceiling is taken from the set, so a unit listed twice does not raise it.
AvailabilitySweeper::SweepUnits AvailabilitySweeper::sweepUnits(CacheState& cache,
                                                                const SweepPlan& plan) {
    SweepUnits result;
    result.entries = sweepUnitList(plan.campgroundOrder, plan.monthsByCampground);
    for (const SweepUnitEntry& entry : result.entries) {
        result.units.insert(entry.unit);
    }
    Limiters::rec()->setCeiling(recCeilingForUnits(result.units.size()));

    const std::vector<RecCacheUnit> keeping(result.units.begin(), result.units.end());
    // The telemetry row and the hold mark go together with what the scheduler drops. Left behind,
    // they would pile up as the watch list changes, and a month watched again would begin with old
    // figures.
    for (const RecCacheUnit& stale : cache.recScanScheduler.prune(keeping)) {
        cache.recUnitTelemetry.rows.erase(stale);
        cache.recHoldAnnounced.erase(stale);
    }
    cache.cacheDialEntries.clear();
    for (const SweepUnitEntry& entry : result.entries) {
        cache.cacheDialEntries.push_back(CacheDialEntry{entry.name, entry.month, entry.unit});
    }
    return result;
}

// The visit and the choice of a burst both take their order of months from here. A campground
// without months in the plan answers an empty list.
std::vector<Day> AvailabilitySweeper::monthsByUrgency(const CacheState& cache,
                                                      const std::string& campgroundID,
                                                      const SweepPlan& plan) {
    auto found = plan.monthsByCampground.find(campgroundID);
    if (found == plan.monthsByCampground.end()) {
        return {};
    }
    return sortedByUrgency(monthUrgencies(found->second, campgroundID, cache.recScanScheduler,
                                          cache.recUnitTelemetry, Clock::now()),
                           plan.targetMonths);
}

// ---- The sweep ----

SweepResult AvailabilitySweeper::sweep(SweepHost& host, const ExpandedTargets& targets,
                                       std::set<std::string>& seen, const SweepRequest& request) {
    Run run(host, targets.filters, beginSweep(host, targets.enabled, request));
    for (const auto& [id, spans] : run.plan.spansByCampground) {
        run.spans.emplace(id, spans);
    }
    SweepAccumulator& acc = run.accumulator;

    run.seenKeys = seen;
    run.openedKeySet = loadOpened();
    run.openedKeys.insert(run.openedKeySet.begin(), run.openedKeySet.end());
    run.coolingAtStart = Limiters::rec()->coolingDown() > 0;
    run.limiterCooling = run.coolingAtStart;
    // Pruning happens in this call, before the snapshots are read below and before a burst is
    // chosen from the watched units.
    run.units = sweepUnits(cache_, run.plan);

    // What the scheduler kept of each month stands until a fetch brings a changed copy.
    for (const SweepUnitEntry& entry : run.units.entries) {
        // A month without a snapshot adds nothing yet. If its look brings a changed copy,
        // takeSnapshot takes the openings routed here out again before it routes the new ones.
        if (auto snapshot = cache_.recScanScheduler.snapshot(entry.unit)) {
            routeOpenings(snapshot->openings, entry.campgroundID, entry.month, run.plan,
                          siteSubset(targets.filters, entry.name), acc);
        }
    }

    // A dynamic_cast of a null pointer answers null, so having no fetcher counts as not being the
    // reservation service.
    run.isRecGov = dynamic_cast<RecGovFetcher*>(host.fetcher()) != nullptr;
    // Must come before the visit: visitMonth compares each unit with the current burst to tell
    // whether its look belongs to it.
    startCalibrationBurstIfUseful(host, cache_, run.plan, run.units.units, run.coolingAtStart,
                                  run.isRecGov);
    fetchCampgrounds(run);
    // This settles the next looks as well as logging. It stands before the stop check so that a
    // stopped sweep leaves a filled schedule behind and not the empty one from beginSweep.
    logClockLockState(run);

    // A stopped sweep publishes nothing and leaves the seen-openings file alone.
    if (host.stopEvent().isSet()) {
        return SweepResult::done(acc.anyRateLimited, cache_.cadence());
    }

    SweepCards sweepCards =
        buildSweepCards(health_, acc.targetOpen, seen, run.openedKeySet, run.plan);
    CoverageInput coverage;
    coverage.accumulator = &acc;
    coverage.units = &run.units.entries;
    coverage.targetMonths = &run.plan.targetMonths;
    coverage.cards = &sweepCards.cards;
    coverage.freshCards = &sweepCards.fresh;
    coverage.first = request.first;
    const std::string stamp = reportCoverage(host, health_, cache_, coverage);

    // Moved out only now, because coverage points at sweepCards.cards and reportCoverage reads its
    // size. The fresh cards and the open keys are not touched by the move and are used further
    // down.
    std::vector<Card> cards = std::move(sweepCards.cards);
    WatchPublisher::trackWatchedOpenings(host, watched_, cache_, cards, acc.unknownCampgrounds,
                                         acc.answeredUnits);
    host.checkBlindWatch(acc.gotAny);
    pushCacheDial(host);

    CacheState& cache = cache_;
    pushDigests(host, cache);

    // Unchanged cards are confirmed with the small message; a refused list is sent again next
    // sweep because nothing is remembered.
    if (cache.cardsPushed && *cache.cardsPushed == cards) {
        host.push(PageMessage::checked(stamp));
    } else if (host.setCards(cards, stamp)) {
        cache.cardsPushed = cards;
    }

    // The banner goes by the fresh cards alone, whether or not the page accepted the list above.
    if (!sweepCards.fresh.empty()) {
        NativeBanner::post(FRESH_OPENING_BANNER_TITLE, freshOpeningBannerBody(sweepCards.fresh));
    }

    // Replaced after the cards are built. If this came earlier, buildSweepCards would be given
    // this sweep's own openings as already seen.
    seen = nextSeenKeys(sweepCards, seen, acc, run.plan);
    saveSeen(seen);

    // A failure here makes the sweep's result a failure, but by now the cards have been offered to
    // the page and the seen set is saved; neither is taken back.
    if (run.plan.nearbyDue) {
        if (auto error = WatchPublisher::publishNearby(
                host, nearby_, nearbyPublishedAt_, acc.spontOpen, run.plan.shortNoticeWindows,
                acc.unknownCampgrounds, acc.answeredUnits, stamp, spontPushed_)) {
            return SweepResult::failed(*error);
        }
    }

    // Built whether or not the nearby list was due, since the prewarm takes these cards as well as
    // the watched ones.
    const std::vector<Card> nearbyCards = buildCards(acc.spontOpen, {});
    WatchPublisher::prewarmFirstCard(host, cards, nearbyCards);
    warnIfUnresponsive(host, cache, acc);
    return SweepResult::done(acc.anyRateLimited, cache_.cadence());
}

// ---- The visit ----

void AvailabilitySweeper::fetchCampgrounds(Run& run) {
    // Has to run before the first visit, because earlyDispatch filters by the set it builds.
    rememberDispatchedNights(run);
    for (const WatchTarget& target : run.plan.campgroundOrder) {
        if (run.host.stopEvent().isSet()) {
            break;
        }
        // The loop goes on instead of breaking off, so that each remaining campground gets its
        // BLOCKED reason and does not pass for one with nothing open.
        if (run.limiterCooling) {
            run.accumulator.markUnknown(target.name, SweepReason::BLOCKED);
            continue;
        }
        visitCampground(run, target);
        if (run.endedForBooking) {
            break;
        }
    }
    // Runs however the loop ended. Months that were not reached are missing from run.covered,
    // which is what tells their nights from those that really closed.
    forgetClosedDispatches(run);
    if (run.endedForBooking) {
        markUnvisitedBusy(run);
    }
}

void AvailabilitySweeper::rememberDispatchedNights(Run& run) {
    DispatchState& loop = dispatch_;
    const Settings& settings = run.plan.settings;
    // A night dispatched while add-to-cart was armed is not dispatched again while it stays
    // open; disarming (even for one sweep) forgets them all.
    if (!settings.autoOpen || !loop.wasArmed) {
        loop.dispatchedKeys.clear();
    }
    // Written after the test above, which needs the last sweep's value: the first armed sweep
    // after a disarmed one starts with an empty set.
    loop.wasArmed = settings.autoOpen;
    // While disarmed, the openings seen before this sweep count as handled. While armed, just the
    // nights really dispatched do, so an opening that was already known when add-to-cart was
    // switched on is still handed over.
    const std::set<std::string>& handled = settings.autoOpen ? loop.dispatchedKeys : run.seenKeys;
    run.alreadyDispatched = NightKeySet(handled.begin(), handled.end());
}

std::vector<Day> AvailabilitySweeper::campgroundMonths(Run& run, const WatchTarget& target) {
    // A calibration burst does not take the sweep for itself: every other month keeps its own
    // schedule beside it.
    return monthsByUrgency(cache_, target.id, run.plan);
}

void AvailabilitySweeper::visitCampground(Run& run, const WatchTarget& target) {
    Signal& stop = run.host.stopEvent();
    CampgroundVisit visit;
    // The list is made once, before the first month, so what one response teaches the scheduler
    // does not reorder the months still to come.
    for (const Day& month : campgroundMonths(run, target)) {
        if (stop.isSet()) {
            visit.allCovered = false;
            break;
        }
        if (!visitMonth(run, target, month, visit)) {
            break;
        }
    }
    // Leaving here keeps the name out of run.complete, so a campground cut short by a booking is
    // marked BUSY later.
    if (run.endedForBooking) {
        return;
    }
    // Openings of a campground whose months are all in are handed over before the next one.
    if (!stop.isSet() && earlyDispatch(run, target.id)) {
        run.endedForBooking = true;
    }
    // Also reached when the hand-over just above ended the visit for a booking. The months were
    // finished by then, so the campground still counts as complete.
    if (!visit.pausedOrFailed && visit.allCovered) {
        run.complete.insert(target.name);
    }
}

// Asks for the service's pause first, then the schedule, then fetches. The answer says whether to
// go on with the campground's other months, not whether this one succeeded: a paused month answers
// true, while a booking or a cooling limiter answers false.
bool AvailabilitySweeper::visitMonth(Run& run, const WatchTarget& target, const Day& month,
                                     CampgroundVisit& visit) {
    const RecCacheUnit unit = sweepUnit(target.id, month);
    // Noted before the outcome is known, because earlyDispatch waits for a neighbouring month's
    // turn and not for its success. Otherwise one paused month would hold back cards whose nights
    // lie elsewhere.
    run.visited.insert(unit);
    const bool isBurstUnit = cache_.burst.current && cache_.burst.current->unit == unit;

    const double now = Clock::now();
    // The pause is asked before the schedule, so a paused month does not count as covered even if
    // the scheduler still has a copy of it.
    if (pausedByService(run, target.name, unit, now)) {
        visit.pausedOrFailed = true;
        visit.allCovered = false;
        return true;
    }
    // The cache-timed schedule applies to the reservation service's client; with another fetcher a
    // month that is not paused is fetched at each visit.
    if (run.isRecGov && heldBySchedule(run, target.name, unit, now)) {
        // What the scheduler kept of the month was routed before the visit, so holding it covers
        // it. That may be the last month a card from an earlier fetch was waiting for, hence the
        // hand-over here.
        run.covered.insert(unit);
        if (earlyDispatch(run, target.id)) {
            run.endedForBooking = true;
            return false;
        }
        return true;
    }

    const UnitFetchRequest request{
        target.name, target.id, month, unit, isBurstUnit, siteSubset(run.siteFilters, target.name)};
    const UnitFetchResult fetched = fetchUnit(run.host, request, run.plan, run.accumulator);
    // Read after the fetch because the fetch itself may have set the limiter cooling. It must
    // precede noteUnanswered, which chooses its reason by the flag.
    if (Limiters::rec()->coolingDown() > 0) {
        run.limiterCooling = true;
    }
    // Absent openings mean the month gave no usable answer. An empty list is an answer with
    // nothing open and goes on to takeMonth.
    if (!fetched.openings) {
        noteUnanswered(run, request, fetched);
        visit.pausedOrFailed = true;
        visit.allCovered = false;
        // A refusal that stood the whole watch down ends the campground's months too.
        return !run.limiterCooling;
    }
    return takeMonth(run, request, fetched);
}

bool AvailabilitySweeper::pausedByService(Run& run, const std::string& campground,
                                          const RecCacheUnit& unit, double now) {
    const double pause = UnitBreakers::rec()->coolingDown(unit, now);
    if (pause <= 0) {
        return false;
    }
    SweepAccumulator& acc = run.accumulator;
    // PAUSED is a reason of its own: warnIfUnresponsive warns for BLOCKED and FAILED and stays
    // quiet about a month that is waiting out its pause.
    acc.markUnknown(campground, SweepReason::PAUSED);
    acc.pausedUnits += 1;
    if (run.plan.settings.showPolling) {
        run.host.pushOnly("cache_state | campground=" + campground + " | month=" + unit.monthKey +
                              " | event=refused | retry_in=" + formatFixed(pause, 0) + "s",
                          LogKind::diagnostic);
    }
    resetFirstStreak(cache_, unit);
    postWatchCheck(run.host, campground, unit.monthKey, WatchCheckResult::delayed, 0);
    return true;
}

// shouldFetch alone decides. The snapshot below feeds the figures and the diagnostic line, so a
// month without any copy can be held just the same, for instance while it rests after a failed
// look.
bool AvailabilitySweeper::heldBySchedule(Run& run, const std::string& campground,
                                         const RecCacheUnit& unit, double now) {
    RecScanScheduler& scheduler = cache_.recScanScheduler;
    // A burst's looks keep the month's budget like any other look.
    if (scheduler.shouldFetch(unit, now, run.plan.forcedLook)) {
        return false;
    }
    // The copy the scheduler kept stands for the month; its phase is told once per hold.
    SweepAccumulator& acc = run.accumulator;
    acc.cacheSkippedUnits += 1;
    if (auto snapshot = scheduler.snapshot(unit)) {
        acc.cacheRetainedSites += snapshot->sitesSeen;
        auto phase = scheduler.cachePhase(unit);
        // The insert succeeds once per hold, and readResponse removes the mark with the next
        // response, so a new hold is told again. It stands last in the condition: while polling
        // lines are hidden the mark is not used up, and the line can still come once they are
        // shown.
        if (phase && run.plan.settings.showPolling && cache_.recHoldAnnounced.insert(unit).second) {
            const std::string line = RecCacheDiagnostics::holdLine(
                campground, unit.monthKey, *phase, now, snapshot->sitesSeen);
            if (!line.empty()) {
                run.host.pushOnly(line, LogKind::diagnostic);
            }
        }
    }
    return true;
}

void AvailabilitySweeper::noteUnanswered(Run& run, const UnitFetchRequest& request,
                                         const UnitFetchResult& fetched) {
    SweepHost& host = run.host;
    SweepAccumulator& acc = run.accumulator;
    // Sticky across the sweep: a later month that fails for another reason does not clear it.
    acc.anyRateLimited = acc.anyRateLimited || fetched.rateLimited;
    if (fetched.rateLimited) {
        host.countBlock();
    }
    // Counts unanswered looks whether or not they were limited. reportCoverage adds this figure to
    // the fetched ones when it counts the sends of the last minute.
    acc.recUnitsRefused += 1;
    // A limited look and a look after which the limiter cools both give BLOCKED; FAILED is left
    // for the rest. warnIfUnresponsive repeats its warning by different rules for the two.
    acc.markUnknown(request.campground, run.limiterCooling || fetched.rateLimited
                                            ? SweepReason::BLOCKED
                                            : SweepReason::FAILED);
    // A look cut off by a stop says nothing about the month, so the page is not told that it
    // failed.
    if (!host.stopEvent().isSet()) {
        postWatchCheck(host, request.campground, request.unit.monthKey, fetched.result,
                       fetched.sites);
    }
}

bool AvailabilitySweeper::takeMonth(Run& run, const UnitFetchRequest& request,
                                    const UnitFetchResult& fetched) {
    SweepAccumulator& acc = run.accumulator;
    const std::string& name = request.campground;
    // The month must be in covered, and its openings routed, before the hand-over further down;
    // earlyDispatch would otherwise keep the month's own cards waiting.
    run.covered.insert(request.unit);
    acc.recUnitsFetched += 1;
    acc.recSitesFetched += fetched.sites;
    acc.sitesPolled += fetched.sites;
    // Needs at least one site. An answer without sites covers the month but does not set the flag
    // passed to checkBlindWatch.
    acc.gotAny = acc.gotAny || fetched.sites > 0;
    acc.cgsPolled.insert(name);
    // A duplicate copy arrives here with openings but without this flag, so it covers the month
    // and stays out of answeredUnits.
    if (fetched.answered) {
        acc.answeredUnits.insert(FetchUnit(name, request.unit.monthKey));
    }
    // The detailed path has dealt with its openings in takeSnapshot; those of a plain fetcher are
    // routed here.
    if (!fetched.routed) {
        routeOpenings(*fetched.openings, request.campgroundID, request.month, run.plan,
                      request.sites, acc);
    }
    // A searched month's openings go to the owner at once, before the rest of the visit.
    const bool booking =
        run.plan.targetMonths.count(request.month) > 0 && earlyDispatch(run, request.campgroundID);
    // Posted before the booking is acted on, so the page still hears about the month whose
    // openings ended the visit.
    if (!run.host.stopEvent().isSet()) {
        postWatchCheck(run.host, name, request.unit.monthKey, fetched.result, fetched.sites);
    }
    if (booking) {
        run.endedForBooking = true;
        return false;
    }
    return true;
}

void AvailabilitySweeper::forgetClosedDispatches(Run& run) {
    // A dispatched night that closed in a month that answered is forgotten, so that its
    // reopening is dispatched again.
    std::unordered_set<std::string> targetKeys;
    // targetOpen also holds openings routed from kept copies, so a night in a month that was held
    // and not fetched still counts as open.
    for (const Opening& opening : run.accumulator.targetOpen) {
        targetKeys.insert(opening.key());
    }
    std::set<std::string>& dispatched = dispatch_.dispatchedKeys;
    for (auto it = dispatched.begin(); it != dispatched.end();) {
        if (keepsDispatchedKey(*it, targetKeys, run.covered)) {
            ++it;
        } else {
            it = dispatched.erase(it);
        }
    }
}

void AvailabilitySweeper::markUnvisitedBusy(Run& run) {
    // A visit cut short by a booking leaves the campgrounds it did not finish unknown.
    for (const WatchTarget& target : run.plan.campgroundOrder) {
        if (run.complete.count(target.name) == 0) {
            run.accumulator.markUnknown(target.name, SweepReason::BUSY);
        }
    }
}

// Hands one campground's cards to the delegate during the visit. A true answer means that the
// delegate wants the sweep to pause, which it may want even when no card was ready. After a stop,
// or without a delegate, the answer is false and nothing is handed over.
bool AvailabilitySweeper::earlyDispatch(Run& run, const std::string& campgroundID) {
    SweepHost& host = run.host;
    if (host.stopEvent().isSet()) {
        return false;
    }
    const std::shared_ptr<MonitorDelegate> delegate = host.delegate();
    if (!delegate) {
        return false;
    }
    SweepAccumulator& acc = run.accumulator;
    // Built from the openings of the whole sweep so far, and narrowed to the campground in the
    // loop below.
    const std::vector<Card> cards =
        cardsForNewOpenings(acc.targetOpen, run.alreadyDispatched, run.openedKeys,
                            acc.dispatchedFreshKeys, spansLookup(run.spans));
    const std::vector<Span>& spans = spansOf(run.spans, campgroundID);

    std::vector<Card> ready;
    for (const Card& card : cards) {
        if (card.campgroundID != campgroundID) {
            continue;
        }
        // Ready once every month of its own nights has this sweep's data and every month its
        // searches cover has had its turn: a longer stay across the boundary may still appear.
        const std::vector<Day> own = cardNightMonths(card.startISO, card.endISO);
        // A stay on the nights of 31 July and 1 August needs both months covered. If August is
        // paused, the card is not handed over in this sweep.
        const bool nightsCovered = std::all_of(own.begin(), own.end(), [&](const Day& month) {
            return run.covered.count(sweepUnit(campgroundID, month)) > 0;
        });
        if (!nightsCovered) {
            continue;
        }
        // Having been visited is enough for these months. A month that was paused or failed gets
        // no second turn in this sweep, so waiting for it could not make the stay longer.
        const std::set<Day> searched = monthsCovering(card, spans);
        const bool searchesVisited =
            std::all_of(searched.begin(), searched.end(), [&](const Day& month) {
                return run.visited.count(sweepUnit(campgroundID, month)) > 0;
            });
        if (searchesVisited) {
            ready.push_back(card);
        }
    }
    if (ready.empty()) {
        return delegate->monitorShouldPause();
    }
    const bool autoOpen = run.plan.settings.autoOpen;
    for (const Card& card : ready) {
        for (const std::string& key : card.keys) {
            // dispatchedFreshKeys lasts for this sweep and is given to cardsForNewOpenings at the
            // next call. dispatchedKeys outlives the sweep, and is filled just while add-to-cart
            // is armed.
            acc.dispatchedFreshKeys.insert(key);
            if (autoOpen) {
                dispatch_.dispatchedKeys.insert(key);
            }
        }
    }
    sortLongestFirst(ready);
    delegate->monitorFoundOpenings(ready);
    // Asked after the hand-over, so a pause that the delegate wants because of these very cards
    // ends the visit at once.
    return delegate->monitorShouldPause();
}

// ---- Calibration bursts and the cache-timed schedule ----

namespace {

// Reliable, yet unobserved for longer than the maximum silence.
bool reliableAndSilent(const RecScanScheduler& scheduler, const RecCacheUnit& unit, double now) {
    const auto phase = scheduler.cachePhase(unit);
    return phase && phase->confidence == RecCacheConfidence::reliable &&
           scheduler.silenceSeconds(unit, now) > scheduler.maximumSilenceSeconds();
}

// A burst on a unit no longer watched is dropped quietly (stamped when it fetched at all).
void dropBurstOffWatch(CalibrationBurstState& burst, const std::set<RecCacheUnit>& units,
                       double now) {
    if (burst.current && units.count(burst.current->unit) == 0) {
        // Unlike endCalibrationBurst, this sets neither a rest time nor lastUnit. Setting the rest
        // time would create a telemetry row for a unit that is no longer watched.
        if (burst.current->fetches >= 1) {
            burst.stampedStart = burst.current->startedAt;
            burst.stampedEnd = now;
        }
        burst.current.reset();
    }
}

// The running burst completes as soon as another unit starves for it.
void endBurstStarvingOthers(MonitorPushOnly& log, CacheState& cache,
                            const std::set<RecCacheUnit>& units, double now) {
    // The caller has checked that a burst is running; the optional is read here without a test.
    const RecCacheUnit current = cache.burst.current->unit;
    const bool otherStarved =
        std::any_of(units.begin(), units.end(), [&](const RecCacheUnit& unit) {
            // The burst's own unit is left out, because the burst is there to look at it and its
            // silence is no reason to end.
            return unit != current && reliableAndSilent(cache.recScanScheduler, unit, now);
        });
    if (otherStarved) {
        AvailabilitySweeper::endCalibrationBurst(log, cache, *cache.burst.current, true);
    }
}

// A burst needs the reservation service, an unforced look, a limiter neither cooling nor slower
// than a look every 5 s, and no unit starved by it.
bool burstAffordable(const RecScanScheduler& scheduler, const SweepPlan& plan,
                     const std::set<RecCacheUnit>& units, bool coolingAtStart, bool isRecGov,
                     double now) {
    if (plan.forcedLook || !isRecGov || coolingAtStart) {
        return false;
    }
    // The same silence test ends a running burst, so a burst is not started while a month is
    // already starving. Here no unit is exempt, as no burst is running yet.
    if (std::any_of(units.begin(), units.end(), [&](const RecCacheUnit& unit) {
            return reliableAndSilent(scheduler, unit, now);
        })) {
        return false;
    }
    const int rate = Limiters::rec()->currentRate();
    // At 12 looks a minute the spacing is exactly 5 s and the test fails; at 13 it is about 4.6 s
    // and passes. The first half keeps a rate of 0 away from the division.
    return rate >= 1 && 60.0 / rate < 5.0;
}

struct BurstCandidate {
    std::string name;
    std::string id;
    Day month;
    RecCacheUnit unit;
};

// Every watched month, in plan order and by urgency within a campground.
std::vector<BurstCandidate> burstCandidates(const CacheState& cache, const SweepPlan& plan) {
    std::vector<BurstCandidate> candidates;
    for (const WatchTarget& target : plan.campgroundOrder) {
        for (const Day& month : AvailabilitySweeper::monthsByUrgency(cache, target.id, plan)) {
            candidates.push_back({target.name, target.id, month, sweepUnit(target.id, month)});
        }
    }
    return candidates;
}

// The turn goes round: the search starts just after the last burst's unit.
std::size_t firstCandidateAfter(const std::vector<BurstCandidate>& candidates,
                                const std::optional<RecCacheUnit>& lastUnit) {
    if (lastUnit) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].unit == *lastUnit) {
                // The remainder wraps the turn: after the last of three candidates, (2 + 1) % 3
                // starts again at 0. A last unit that is no longer listed also leads to 0, through
                // the return below.
                return (i + 1) % candidates.size();
            }
        }
    }
    return 0;
}

// A unit not resting after a burst whose phase lacks a direct anchor or is due a
// recalibration.
bool wantsBurst(const CacheState& cache, const RecCacheUnit& unit, double now) {
    const auto rowFound = cache.recUnitTelemetry.rows.find(unit);
    // A unit without a telemetry row, or with a row that has no retry time, is not resting.
    if (rowFound != cache.recUnitTelemetry.rows.end() && rowFound->second.calibrationBurstRetryAt &&
        *rowFound->second.calibrationBurstRetryAt > now) {
        return false;
    }
    const RecScanScheduler& scheduler = cache.recScanScheduler;
    const auto phase = scheduler.cachePhase(unit);
    // A unit that has no phase at all fails the first half, so it gets a burst just when the
    // scheduler says a recalibration is due.
    return (phase && !phase->hasDirectAnchor) || scheduler.recalibrationDue(unit);
}

void startBurstOnNextCandidate(MonitorPushOnly& log, CacheState& cache, const SweepPlan& plan,
                               double now) {
    const std::vector<BurstCandidate> candidates = burstCandidates(cache, plan);
    if (candidates.empty()) {
        return;
    }
    const std::size_t start = firstCandidateAfter(candidates, cache.burst.lastUnit);
    for (std::size_t step = 0; step < candidates.size(); ++step) {
        // Goes round the ring once: with four candidates and a start of 2 the order is 2, 3, 0, 1.
        // The unit of the last burst is therefore tried last, and gets another turn when no other
        // unit wants one.
        const BurstCandidate& candidate = candidates[(start + step) % candidates.size()];
        if (!wantsBurst(cache, candidate.unit, now)) {
            continue;
        }
        // Both counts begin at zero. fetchUnitDetailed adds the looks and readResponse the direct
        // transitions, and endBurstIfSpent weighs them against the limits.
        cache.burst.current =
            CalibrationBurst{candidate.unit, candidate.name, candidate.month, now, 0, 0};
        log.pushOnly("cache_state | campground=" + candidate.name + " | month=" +
                         candidate.unit.monthKey + " | event=calibration_burst_start | budget=" +
                         std::to_string(CALIBRATION_BURST_FETCHES) + "fetches",
                     LogKind::diagnostic);
        return;
    }
}

}  // namespace

// Tidies up before it starts anything: a burst on an unwatched month is dropped, one that meets a
// forced look or a cooling limiter ends as not completed, and one that starves another month ends
// as completed. After an ending for starvation no new burst begins until the next sweep.
void AvailabilitySweeper::startCalibrationBurstIfUseful(MonitorPushOnly& log, CacheState& cache,
                                                        const SweepPlan& plan,
                                                        const std::set<RecCacheUnit>& units,
                                                        bool coolingAtStart, bool isRecGov) {
    CalibrationBurstState& burst = cache.burst;
    const double now = Clock::now();

    dropBurstOffWatch(burst, units, now);
    // Nothing new starts after this ending either, since burstAffordable refuses on the same two
    // conditions.
    if (burst.current && (coolingAtStart || plan.forcedLook)) {
        endCalibrationBurst(log, cache, *burst.current, false);
    }
    if (burst.current) {
        endBurstStarvingOthers(log, cache, units, now);
        return;
    }
    if (burstAffordable(cache.recScanScheduler, plan, units, coolingAtStart, isRecGov, now)) {
        startBurstOnNextCandidate(log, cache, plan, now);
    }
}

void AvailabilitySweeper::endCalibrationBurst(MonitorPushOnly& log, CacheState& cache,
                                              const CalibrationBurst& ending, bool completed) {
    // A copy: `ending` may be the current burst itself, which is cleared below.
    const CalibrationBurst burst = ending;
    const double now = Clock::now();
    // A burst that was broken off, or that made no look, leaves the previous stamps standing.
    if (completed && burst.fetches >= 1) {
        cache.burst.stampedStart = burst.startedAt;
        cache.burst.stampedEnd = now;
    }
    cache.burst.current.reset();
    cache.burst.lastUnit = burst.unit;
    // The rest and the recalibration mark are set however the burst ended. Without the rest,
    // wantsBurst could pick the same unit again in the very next sweep when it is the sole
    // candidate.
    cache.recUnitTelemetry.rows[burst.unit].calibrationBurstRetryAt =
        now + CALIBRATION_BURST_RETRY_SECONDS;
    cache.recScanScheduler.markRecalibrated(burst.unit);

    const std::string prefix =
        "campground=" + burst.campground + " | month=" + burst.month.monthKey();
    const auto phase = cache.recScanScheduler.cachePhase(burst.unit);
    // Pinned takes both a direct anchor and reliable confidence; an anchor with less confidence is
    // told as unpinned.
    if (phase && phase->hasDirectAnchor && phase->confidence == RecCacheConfidence::reliable) {
        log.pushOnly("cache_state | " + prefix +
                         " | event=calibration_burst_end | result=pinned | ttl=" +
                         formatFixed(phase->ttlSeconds, 1) + "s",
                     LogKind::diagnostic);
    } else {
        log.pushOnly("cache_state | " + prefix + " | event=calibration_burst_end | result=unpinned",
                     LogKind::diagnostic);
    }
}

void AvailabilitySweeper::settleCacheSchedule(CacheState& cache,
                                              const std::vector<SweepUnitEntry>& entries) {
    const RecScanScheduler& scheduler = cache.recScanScheduler;
    std::vector<RecCacheUnit> units;
    for (const SweepUnitEntry& entry : entries) {
        units.push_back(entry.unit);
    }
    // all_of is true for an empty list, hence the separate test: with nothing watched the schedule
    // is not active. One month without a copy or a reliable phase turns it off for the whole list.
    cache.schedule.isActive =
        !units.empty() && std::all_of(units.begin(), units.end(), [&](const auto& unit) {
            const auto phase = scheduler.cachePhase(unit);
            return scheduler.snapshot(unit).has_value() && phase &&
                   phase->confidence == RecCacheConfidence::reliable;
        });
    // Each month's own next look; a month the service paused waits out its pause alone.
    const double now = Clock::now();
    cache.schedule.nextUsefulAt.reset();
    for (const RecCacheUnit& unit : units) {
        double due = scheduler.dueAt(unit, now);
        const double paused = UnitBreakers::rec()->coolingDown(unit, now);
        if (paused > 0) {
            // Both waits have to pass, so the later one counts: at 90, a month due at 100 with 30
            // s of pause left becomes due at 120.
            due = std::max(due, now + paused);
        }
        // Months with no finite due time are left out, and the earliest of the others wins: 120
        // and 105 give 105. If none is finite, nextUsefulAt stays empty.
        if (std::isfinite(due)) {
            cache.schedule.nextUsefulAt =
                cache.schedule.nextUsefulAt ? std::min(*cache.schedule.nextUsefulAt, due) : due;
        }
    }
}

void AvailabilitySweeper::logClockLockState(Run& run) {
    SweepHost& host = run.host;
    CacheState& cache = cache_;
    RecScanScheduler& scheduler = cache.recScanScheduler;
    settleCacheSchedule(cache, run.units.entries);

    auto reliable = [&](const RecCacheUnit& unit) {
        const auto phase = scheduler.cachePhase(unit);
        return phase && phase->confidence == RecCacheConfidence::reliable;
    };

    int64_t locked = 0;
    int64_t total = 0;
    for (const SweepUnitEntry& entry : run.units.entries) {
        // Months that are not searched are not counted, so an unreliable clock among them cannot
        // keep the all-locked event from coming.
        if (run.plan.targetMonths.count(entry.month) == 0) {
            continue;
        }
        total += 1;
        if (reliable(entry.unit)) {
            locked += 1;
        }
    }
    const std::string counts =
        "locked=" + std::to_string(locked) + " | total=" + std::to_string(total);
    // The remembered flag turns a state into single events. Three of three locked is told once;
    // two of three in a later sweep is told once as unlocked. With no searched month the total is
    // 0, which does not count as locked.
    if (total > 0 && locked == total) {
        if (!cache.recAllClocksLocked) {
            host.pushOnly("cache_state | event=all_clocks_locked | " + counts, LogKind::diagnostic);
            cache.recAllClocksLocked = true;
        }
    } else if (cache.recAllClocksLocked) {
        host.pushOnly("cache_state | event=clocks_unlocked | " + counts, LogKind::diagnostic);
        cache.recAllClocksLocked = false;
    }
}

void AvailabilitySweeper::pushCacheDial(WatchOutlet& outlet) {
    CacheDial::push(outlet, cache_);
}

void AvailabilitySweeper::refreshCacheDial(WatchOutlet& outlet) {
    CacheDial::refresh(outlet, cache_);
}

// The per-unit fetch of the sweep: one look at one campground-month, and what its response
// teaches about the reservation service's edge cache.

namespace {

// Each message of the fetcher becomes an activity line of the watch while the watch exists.
std::function<void(const std::string&)> watchLog(SweepHost& host) {
    return monitorActivitySink(host.activityLog());
}

void keepLast(std::vector<double>& values, std::size_t count) {
    // Drops from the front, where the oldest values are: of ten values with a count of nine, the
    // first goes. The test also keeps the iterator arithmetic inside the vector.
    if (values.size() > count) {
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(count));
    }
}

constexpr std::size_t KEPT_AIM_ERRORS = 9;
constexpr std::size_t KEPT_FETCH_GAPS = 9;

}  // namespace

// Ends the run of first looks after a pause, a limit or a failed look. find is used so that no
// telemetry row is created for a month that has none; the best streak is left as it was.
void AvailabilitySweeper::resetFirstStreak(CacheState& cache, const RecCacheUnit& unit) {
    auto& rows = cache.recUnitTelemetry.rows;
    auto found = rows.find(unit);
    if (found != rows.end() && found->second.firstStreak >= 1) {
        found->second.firstStreak = 0;
    }
}

void AvailabilitySweeper::noteResponse(RecUnitTelemetry& row,
                                       const RecCacheObservation& observation,
                                       const std::optional<std::string>& popHeader) {
    if (row.lastFetchAt) {
        // The gap must be taken before lastFetchAt is overwritten below. A first look adds none,
        // and a clock that stepped back gives 0 and not a negative gap.
        row.fetchGaps.push_back(std::max(observation.receivedAt - *row.lastFetchAt, 0.0));
        keepLast(row.fetchGaps, KEPT_FETCH_GAPS);
    }
    row.lastFetchAt = observation.receivedAt;
    row.lastAgeSeconds = observation.ageSeconds;
    // Cleared first, so that a response without a usable value leaves the field empty and does not
    // keep the one from an earlier look.
    row.lastPop.reset();
    if (popHeader && !popHeader->empty() && *popHeader != "?") {
        row.lastPop = popHeader;
    }
}

namespace {

// Where an aimed look reached the edge against the first moment the copy it was after could
// be had, as the responses bound it. A look that got the copy it was meant to outlive was early,
// and no estimate may say otherwise. One that brought the new copy itself (a miss) is scored
// against the previous copy's expiry, not against its own arrival, which would call every such
// look on target; one that found a copy another client brought is scored against its birth, or,
// when copies were passed over in between, against the birth of the first of them. A look
// answered from a second host's chain aimed at the other host's copy and is not scored.
std::optional<double> aimError(double arrival, const RecCachePhaseSnapshot& before,
                               const RecCacheObservation& observation,
                               const RecCacheDecision& decision) {
    if (decision.fromOtherHost) {
        return std::nullopt;
    }
    const bool gotPreviousCopy = decision.generation.ordinal == before.generation.ordinal;
    if (gotPreviousCopy) {
        // Without a birth estimate there is no expiry to measure against, so the look stays
        // unscored.
        if (!decision.birth) {
            return std::nullopt;
        }
        // A copy born at 100 with a period of 60 should expire at 160. Arriving at 158 scores -2.
        // Arriving at 161 and still getting the old copy would compute +1, so the cap turns it
        // into a score of -LEAST_EARLY_AIM_SECONDS.
        return std::min(arrival - (decision.birth->middle() + decision.ttlSeconds),
                        -LEAST_EARLY_AIM_SECONDS);
    }
    if (observation.xCache == RecXCache::miss && before.birth) {
        // With the same birth of 100 and period of 60, a miss at 163 scores 3. A miss ahead of the
        // estimate scores 0, because getting the new copy shows that the look was not early.
        return std::max(arrival - (before.birth->middle() + before.ttlSeconds), 0.0);
    }
    if (!decision.birth) {
        return std::nullopt;
    }
    // An advance of 3 generations means that two copies were passed over. An unknown advance
    // counts as 1, and so as none passed over.
    const int passedOver = std::max(decision.estimatedGenerationAdvance.value_or(1), 1) - 1;
    if (passedOver > 0 && before.birth) {
        // The first copy passed over was born after the previous one expired and a whole
        // number of periods before the one found: between the two.
        const double afterPrevious = before.birth->middle() + before.ttlSeconds;
        // Say the previous copy was born at 100, the period is 60, and the copy found was born at
        // 230 with one passed over. The bounds are 160 and 230 - 60 = 170, their middle is 165,
        // and an arrival at 235 scores 70.
        const double beforeFound = decision.birth->middle() - passedOver * decision.ttlSeconds;
        return std::max(arrival - (afterPrevious + beforeFound) / 2, 0.0);
    }
    // The look found the next copy already there: arriving 2 s after its estimated birth scores 2,
    // and an estimate later than the arrival scores 0.
    return std::max(arrival - decision.birth->middle(), 0.0);
}

// The first look at a fresh copy: the miss that brought it to the edge, or the look that saw a
// new generation less than a second after the edge took it (a busy edge, where other clients
// bring the copies in).
bool firstLookAtFreshCopy(const RecCacheObservation& observation,
                          const RecCacheDecision& decision) {
    if (observation.xCache == RecXCache::miss) {
        return true;
    }
    const bool newGeneration =
        decision.disposition == RecCacheDisposition::generationAdvanced ||
        decision.disposition == RecCacheDisposition::generationAdvancedSamePayload;
    // A stated age of 0 passes and one of 1 does not. An age that was not stated by the response
    // is not taken as proof of a first look.
    return newGeneration && observation.ageIsStated && observation.ageSeconds &&
           *observation.ageSeconds < 1;
}

}  // namespace

AvailabilitySweeper::Landing AvailabilitySweeper::noteLanding(
    RecUnitTelemetry& row, const RecCacheObservation& observation,
    const std::optional<RecCachePhaseSnapshot>& before, const RecCacheDecision& decision) {
    Landing landing;
    double oneWay = 0;
    // Half the time to the first byte stands for the way to the edge, so 80 ms give 40 ms. Failing
    // that, half the round trip is used, and with neither the way counts as 0.
    if (decision.timing.timeToFirstByte) {
        oneWay = *decision.timing.timeToFirstByte / 2;
    } else if (decision.timing.roundTrip) {
        oneWay = *decision.timing.roundTrip / 2;
    }
    if (before) {
        if (before->predictedNextUsefulAt) {
            // Signed: positive when the look left after the predicted moment, negative when it
            // left before.
            landing.sendLateSeconds = observation.sentAt - *before->predictedNextUsefulAt;
        }
        // The birth check looks at the copy already had on purpose (at its moment or a whole
        // second or more later, well before the aim); it aims at no new one.
        const auto checks = [&](const std::optional<double>& at) {
            // With a check due at 100 and the next copy predicted for 130, a look sent from 99.98
            // until just before 129 counts as the check. From 129 on it counts as aimed at the new
            // copy.
            return at && before->predictedNextUsefulAt && observation.sentAt >= *at - 0.02 &&
                   observation.sentAt + 1 < *before->predictedNextUsefulAt;
        };
        // So does the look that tells the period from a multiple of a shorter one.
        const bool birthCheck = checks(before->birthCheckAt) || checks(before->periodCheckAt);
        // The phase held before the look decides, not the one it led to; otherwise a look would be
        // judged by a prediction made from its own answer.
        const bool aimed = before->confidence == RecCacheConfidence::reliable &&
                           before->predictedNextUsefulAt && !birthCheck;
        // The arrival at the edge is estimated as the sending time plus the one-way trip, since
        // that is when the edge chose which copy to answer with.
        if (const std::optional<double> error =
                aimed ? aimError(observation.sentAt + oneWay, *before, observation, decision)
                      : std::nullopt) {
            landing.errorSeconds = error;
            row.lastLandingErrorSeconds = error;
            // A look that went out late is scored like any other (leaving it out flattered the
            // aim exactly when it was worst) and counted as well.
            row.aimSeconds = error;
            row.aimErrors.push_back(*error);
            keepLast(row.aimErrors, KEPT_AIM_ERRORS);
            if (landing.sendLateSeconds && std::fabs(*landing.sendLateSeconds) > 1) {
                row.delayedSends += 1;
            }
        }
    }
    // Goes by the confidence after this look. Once it falls below reliable there is no current
    // aim, while the kept aimErrors stay for later.
    if (decision.confidence != RecCacheConfidence::reliable) {
        row.aimSeconds.reset();
    }
    row.lastOneWaySeconds = oneWay;
    row.lastSendLateSeconds = landing.sendLateSeconds;
    if (firstLookAtFreshCopy(observation, decision)) {
        // Unscored looks count here as well: the streak depends on the copy that was found, not on
        // whether the look was aimed.
        row.firstStreak += 1;
        row.bestFirstStreak = std::max(row.bestFirstStreak, row.firstStreak);
    } else {
        row.firstStreak = 0;
    }
    return landing;
}

void AvailabilitySweeper::noteFailedLook(CacheState& cache, const RecCacheUnit& unit) {
    cache.recScanScheduler.noteFailure(unit, Clock::now(), FAILED_LOOK_REST_SECONDS);
    resetFirstStreak(cache, unit);
}

// Chooses by the fetcher's real type. The reservation service's client takes the detailed path,
// which teaches the scheduler; another fetcher gives a plain outcome and leaves the scheduler as
// it is. Without a fetcher the result has no openings, which visitMonth treats as unanswered.
AvailabilitySweeper::UnitFetchResult AvailabilitySweeper::fetchUnit(SweepHost& host,
                                                                    const UnitFetchRequest& request,
                                                                    const SweepPlan& plan,
                                                                    SweepAccumulator& accumulator) {
    if (auto* recGov = dynamic_cast<RecGovFetcher*>(host.fetcher())) {
        return fetchUnitDetailed(host, *recGov, request, plan, accumulator);
    }

    UnitFetchResult result;
    AvailabilityFetcher* fetcher = host.fetcher();
    if (fetcher == nullptr) {
        return result;
    }
    const FetchOutcome outcome = fetcher->fetch(request.campground, request.campgroundID,
                                                request.month, host.stopEvent(), watchLog(host));
    if (const FetchOutcome::Answered* answer = outcome.answer()) {
        if (plan.settings.showPolling) {
            host.pushOnly("fetch | campground=" + request.campground +
                              " | month=" + request.unit.monthKey +
                              " | sites=" + std::to_string(answer->sitesSeen),
                          LogKind::diagnostic);
        }
        result.openings = answer->openings;
        result.sites = answer->sitesSeen;
        // This path has no notion of a duplicate copy, so each answer counts for answeredUnits.
        result.answered = true;
        result.result = WatchCheckResult::checked;
        return result;
    }
    // An outcome that holds neither an answer nor a failure is taken as failed, not as limited.
    const bool limited = outcome.failure() != nullptr && outcome.failure()->rateLimited;
    result.rateLimited = limited;
    result.result = limited ? WatchCheckResult::delayed : WatchCheckResult::failed;
    return result;
}

namespace {

// The calibration burst running on the request's month when the request is its look.
CalibrationBurst* burstOn(CacheState& cache, const AvailabilitySweeper::UnitFetchRequest& request) {
    // The request's flag was set before the fetch, so the unit is compared again here. The pointer
    // leads into cache.burst.current and is void once the burst ends; callers look it up afresh
    // instead of keeping it.
    if (request.isBurstUnit && cache.burst.current && cache.burst.current->unit == request.unit) {
        return &*cache.burst.current;
    }
    return nullptr;
}

// One look at the month, let through on time when the scheduler aims it, else spaced.
RecGovDetailedMonthResult lookAtMonth(SweepHost& host, RecGovFetcher& fetcher,
                                      const RecScanScheduler& scheduler,
                                      const AvailabilitySweeper::UnitFetchRequest& request) {
    const std::string label = request.campground + " · " + monthLabel(request.month);
    const RateLimiter::Pace pace = scheduler.lookIsAimed(request.unit, Clock::now())
                                       ? RateLimiter::Pace::onTime
                                       : RateLimiter::Pace::spaced;
    return fetcher.fetchMonthDetailed(request.campgroundID, request.month, host.stopEvent(), 1,
                                      label, watchLog(host), pace);
}

// The burst ends after its budget of fetches or its second direct transition, however the
// fetch went.
void endBurstIfSpent(MonitorPushOnly& log, CacheState& cache,
                     const AvailabilitySweeper::UnitFetchRequest& request) {
    if (CalibrationBurst* burst = burstOn(cache, request)) {
        // On whole numbers these tests mean at least the full budget and at least two transitions.
        // The burst passed on is the very one that endCalibrationBurst clears, so it must not be
        // used after the call.
        if (burst->fetches > CALIBRATION_BURST_FETCHES - 1 || burst->directTransitions > 1) {
            AvailabilitySweeper::endCalibrationBurst(log, cache, *burst, true);
        }
    }
}

}  // namespace

// What one response taught the look scheduler.
struct AvailabilitySweeper::ResponseReading {
    // A reference into the fetched result's metadata, so a reading must not outlive that result.
    const RecGovResponseMetadata& facts;
    RecCacheObservation observation;
    std::optional<RecCachePhaseSnapshot> before;  // the unit's phase the look was aimed with
    RecScanObservationResult observed;
    Landing landing;
};

AvailabilitySweeper::UnitFetchResult AvailabilitySweeper::fetchUnitDetailed(
    SweepHost& host, RecGovFetcher& fetcher, const UnitFetchRequest& request, const SweepPlan& plan,
    SweepAccumulator& accumulator) {
    CacheState& cache = cache_;
    const RecGovDetailedMonthResult fetched =
        lookAtMonth(host, fetcher, cache.recScanScheduler, request);

    UnitFetchResult result;
    // The result starts out as a failure without openings. takeSnapshot overwrites it once a copy
    // has been taken.
    result.rateLimited = fetched.wasLimited;
    result.result = fetched.wasLimited ? WatchCheckResult::delayed : WatchCheckResult::failed;
    if (fetched.wasLimited) {
        resetFirstStreak(cache, request.unit);
    }
    if (CalibrationBurst* burst = burstOn(cache, request)) {
        // Counted whether or not the look was answered, so that a burst on a month that keeps
        // failing still uses up its budget.
        burst->fetches += 1;
    }
    if (fetched.payload && fetched.metadata) {
        learnFromResponse(host, request, plan, accumulator, fetched, result);
    } else if (!fetched.wasLimited && !fetched.attempts.empty() && !host.stopEvent().isSet()) {
        // Reached by a look that was tried and failed for another reason than the limit. A limited
        // look has had its streak reset above, and a stop or a look with no attempt tells nothing
        // about the month.
        noteFailedLook(cache, request.unit);
    }
    // Comes last, because learnFromResponse may have added this look's direct transition, which
    // can itself end the burst.
    endBurstIfSpent(host, cache, request);
    return result;
}

void AvailabilitySweeper::learnFromResponse(SweepHost& host, const UnitFetchRequest& request,
                                            const SweepPlan& plan, SweepAccumulator& accumulator,
                                            const RecGovDetailedMonthResult& fetched,
                                            UnitFetchResult& result) {
    const RecScanScheduler& scheduler = cache_.recScanScheduler;
    // This must run first: it hands the response to the scheduler, so the snapshot and the phase
    // read below are those after the look, while reading.before keeps the phase from before it.
    const ResponseReading reading = readResponse(cache_, request, fetched);
    const std::optional<RecScanSnapshot> snapshot = scheduler.snapshot(request.unit);
    // Leaves the result without openings, so that visitMonth books the month as unanswered even
    // though a response came.
    if (!snapshot) {
        return;
    }
    const std::optional<RecCachePhaseSnapshot> after = scheduler.cachePhase(request.unit);
    reportObservation(host, request, plan, reading, after);
    takeSnapshot(request, plan, accumulator, reading, *snapshot, result);
}

AvailabilitySweeper::ResponseReading AvailabilitySweeper::readResponse(
    CacheState& cache, const UnitFetchRequest& request, const RecGovDetailedMonthResult& fetched) {
    RecScanScheduler& scheduler = cache.recScanScheduler;
    const RecCacheUnit& unit = request.unit;
    const RecGovResponseMetadata& facts = *fetched.metadata;
    // A response ends the current hold, so the next one may be told again.
    cache.recHoldAnnounced.erase(unit);

    ResponseReading reading{facts,
                            RecCacheObservation::fromHeaders(
                                unit, facts.sentAt, facts.dateHeader, facts.receivedAt,
                                facts.ageHeader, facts.xCacheHeader, facts.cloudFrontPopHeader,
                                facts.bodyDigest, facts.responseStartedAt),
                            std::nullopt,
                            {},
                            {}};
    noteResponse(cache.recUnitTelemetry.rows[unit], reading.observation, facts.cloudFrontPopHeader);

    // Copied before observe updates the scheduler, because noteLanding has to judge the look by
    // the phase it was aimed with.
    reading.before = scheduler.cachePhase(unit);
    const MonthAvailability& month = *fetched.payload;
    // The callback captures references to the fetched month and to the request, so it holds good
    // just while those two live.
    reading.observed = scheduler.observe(reading.observation, [&]() {
        RecScanPayload payload;
        payload.openings = month.openings(request.campground, request.campgroundID);
        payload.sitesSeen = static_cast<int>(month.sitesSeen);
        return payload;
    });
    if (reading.observed.directTransition) {
        if (CalibrationBurst* burst = burstOn(cache, request)) {
            // Noted before endBurstIfSpent runs for this look, so a second transition ends the
            // burst in the same fetch.
            burst->directTransitions += 1;
        }
    }
    reading.landing = noteLanding(cache.recUnitTelemetry.rows[unit], reading.observation,
                                  reading.before, reading.observed.cache);
    return reading;
}

void AvailabilitySweeper::reportObservation(SweepHost& host, const UnitFetchRequest& request,
                                            const SweepPlan& plan, const ResponseReading& reading,
                                            const std::optional<RecCachePhaseSnapshot>& after) {
    const RecCacheUnit& unit = request.unit;
    const RecCacheDecision& decision = reading.observed.cache;
    if (plan.settings.showPolling) {
        const std::string line = RecCacheDiagnostics::observationLine(
            request.campground, unit.monthKey, decision, after,
            observationFacts(reading.facts, reading.observation, reading.landing,
                             cache_.recScanScheduler.looksInLastMinute(unit, Clock::now())));
        if (!line.empty()) {
            host.pushOnly(line, LogKind::diagnostic);
        }
    }
    // Phase events and the dial go out whether or not polling lines are shown; the setting covers
    // just the observation line above.
    logCachePhaseEvents(host, cache_, unit, request.campground, request.month, reading.before,
                        decision, after);
    pushCacheDial(host);
}

void AvailabilitySweeper::takeSnapshot(const UnitFetchRequest& request, const SweepPlan& plan,
                                       SweepAccumulator& accumulator,
                                       const ResponseReading& reading,
                                       const RecScanSnapshot& snapshot, UnitFetchResult& result) {
    const bool duplicate = reading.observed.cache.disposition == RecCacheDisposition::duplicate;
    result.result = classifyWatchCheck(duplicate, reading.observation.ageSeconds,
                                       reading.observation.xCache == RecXCache::miss);
    if (reading.observed.snapshotWasReplaced) {
        // Openings routed from the earlier copy go out first. Routing the new copy on top of them
        // would leave nights in the list that it no longer has. When the copy was not replaced,
        // the openings routed before the visit stand.
        removeUnitOpenings(accumulator.targetOpen, request.unit);
        removeUnitOpenings(accumulator.spontOpen, request.unit);
        routeOpenings(snapshot.openings, request.campgroundID, request.month, plan, request.sites,
                      accumulator);
    }
    result.openings = snapshot.openings;
    result.sites = snapshot.sitesSeen;
    // A duplicate brings no newer knowledge of the month, though its openings go on standing for
    // it.
    result.answered = !duplicate;
    // Set even when nothing was replaced, since the kept openings are in the accumulator already
    // and takeMonth must not route them a second time.
    result.routed = true;
}

// The sweep's outcome: its cards, the health bookkeeping and coverage report, and the warning
// when the reservation service did not answer.

namespace {

constexpr std::size_t KEPT_SWEEP_GAPS = 40;
constexpr double SWEEP_GAP_CAP_SECONDS = 300;
constexpr double SEND_WINDOW_SECONDS = 60;
constexpr double SCAN_LINE_EVERY_SECONDS = 30;
constexpr double BROKEN_NOTE_REPEAT_SECONDS = 300;

}  // namespace

SweepCards AvailabilitySweeper::buildSweepCards(SweepHealth& health,
                                                const std::vector<Opening>& targetOpen,
                                                const std::set<std::string>& seenKeys,
                                                const std::set<std::string>& openedKeys,
                                                const SweepPlan& plan) {
    // A local copy in the form that spansLookup takes; it has to live until the cards are made.
    SpansByCampground spans;
    for (const auto& [id, list] : plan.spansByCampground) {
        spans.emplace(id, list);
    }
    SweepCards cards = makeSweepCards(targetOpen, seenKeys, openedKeys, spansLookup(spans));
    health.openingCount += static_cast<int64_t>(cards.fresh.size());
    return cards;
}

std::string AvailabilitySweeper::reportCoverage(MonitorPushOnly& log, SweepHealth& health,
                                                CacheState& cache, const CoverageInput& input) {
    const SweepAccumulator& acc = *input.accumulator;

    cache.lastSweep = SweepOutcome{static_cast<int64_t>(acc.cgsPolled.size()),
                                   acc.cacheSkippedUnits, acc.sitesPolled};

    double now = Clock::now();
    // Zero stands for no sweep yet, so the first one records no gap.
    if (health.lastSweepAt != 0) {
        // A watch that stood still for an hour records 300 s and not 3600, so one long break does
        // not swamp the ordinary gaps.
        health.sweepGaps.push_back(std::min(now - health.lastSweepAt, SWEEP_GAP_CAP_SECONDS));
        if (health.sweepGaps.size() > KEPT_SWEEP_GAPS) {
            health.sweepGaps.erase(health.sweepGaps.begin(),
                                   health.sweepGaps.end() - KEPT_SWEEP_GAPS);
        }
    }
    health.lastSweepAt = now;
    // Bad means that no campground was polled and no month was held. A sweep that rested wholly on
    // the schedule is not counted as bad.
    if (acc.cgsPolled.empty() && acc.cacheSkippedUnits == 0) {
        health.badSweepCount += 1;
    }

    now = Clock::now();
    // The sweep's looks are all stamped with this one instant and not with their own sending
    // times, so the minute is counted from the report.
    for (int64_t i = 0; i < acc.recUnitsFetched + acc.recUnitsRefused; ++i) {
        health.recentSendAt.push_back(now);
    }
    // Pruned after the new stamps are added and before the rate is worked out from the size. A
    // stamp exactly 60 s old still counts.
    health.recentSendAt.erase(
        std::remove_if(health.recentSendAt.begin(), health.recentSendAt.end(),
                       [now](double at) { return now - at > SEND_WINDOW_SECONDS; }),
        health.recentSendAt.end());

    CoverageFigures figures;
    // Paused months count in this figure, although run.covered leaves them out; refused ones do
    // not. Five fetched, three held and one paused make 9.
    figures.covered = acc.recUnitsFetched + acc.cacheSkippedUnits + acc.pausedUnits;
    figures.units = static_cast<int64_t>(input.units->size());
    figures.fetched = acc.recUnitsFetched;
    figures.sites = acc.recSitesFetched;
    figures.cached = acc.cacheSkippedUnits;
    figures.paused = acc.pausedUnits;
    figures.rate = coverageRate(health.recentSendAt.size(), input.units->size());
    figures.campgrounds.assign(acc.cgsPolled.begin(), acc.cgsPolled.end());
    // Searched months that have a kept copy bring in their campground's name as well, once per
    // month, beside the names polled in this sweep.
    for (const SweepUnitEntry& entry : *input.units) {
        if (input.targetMonths->count(entry.month) > 0 &&
            cache.recScanScheduler.snapshot(entry.unit)) {
            figures.campgrounds.push_back(entry.name);
        }
    }

    const std::string stamp = clockStamp(now);
    const int64_t cardCount = static_cast<int64_t>(input.cards->size());
    // The first sweep leaves the scan line's stamps untouched, so its greeting does not delay the
    // first scan line.
    if (input.first) {
        log.pushOnly("Watching · " + std::to_string(cardCount) + " sites open now",
                     LogKind::activity);
        return stamp;
    }
    // Fresh cards have their own notification; the scan line would only repeat it.
    if (!input.freshCards->empty()) {
        return stamp;
    }
    // A changed number of cards is told at once, an unchanged one again after 30 s. Both stamps
    // move together, so a change also starts a new wait.
    if (cardCount != health.lastScanLineCards ||
        now - health.lastScanLineAt >= SCAN_LINE_EVERY_SECONDS) {
        health.lastScanLineAt = now;
        health.lastScanLineCards = cardCount;
        if (cardCount == 0) {
            log.pushOnly("Watching · nothing open yet", LogKind::activity);
        }
        // The coverage line goes out with each report that gets this far; the activity line above
        // it is added just when nothing is open.
        log.pushOnly(sweepCoverageLine(figures), LogKind::diagnostic);
    }
    return stamp;
}

void AvailabilitySweeper::warnIfUnresponsive(MonitorPushOnly& log, CacheState& cache,
                                             const SweepAccumulator& acc) {
    std::vector<std::string> blocked;
    std::vector<std::string> broken;
    for (const std::string& name : acc.unknownCampgrounds) {
        auto reason = acc.why.find(name);
        // An unknown campground without a recorded reason is passed over, and PAUSED and BUSY fall
        // through both tests below, so none of these leads to a warning.
        if (reason == acc.why.end()) {
            continue;
        }
        if (reason->second == SweepReason::BLOCKED) {
            blocked.push_back(name);
        } else if (reason->second == SweepReason::FAILED) {
            broken.push_back(name);
        }
    }
    // Sorted so that the same campgrounds give the same note in each sweep; the comparison with
    // lastBrokenNote depends on it.
    std::sort(blocked.begin(), blocked.end());
    std::sort(broken.begin(), broken.end());

    if (!blocked.empty()) {
        // Warns when a name joins that has not been told yet. Blocked A, then A and B, gives two
        // lines; B alone after that gives none, because the told names pile up.
        const bool anyNew = std::any_of(blocked.begin(), blocked.end(), [&](const auto& name) {
            return cache.blockedSaid.count(name) == 0;
        });
        if (anyNew) {
            cache.blockedSaid.insert(blocked.begin(), blocked.end());
            log.pushOnly("Rec.gov isn't responding", LogKind::activity);
        }
    } else if (!Limiters::anyCoolingDown()) {
        // Forgotten once no campground is blocked and no limiter cools. Clearing during a cooling
        // would repeat the warning for the same trouble.
        cache.blockedSaid.clear();
    }

    if (!broken.empty()) {
        const std::string note = shortList(broken, 3);
        const double now = Clock::now();
        // The same note within 300 s stays silent, and a different set of names shown in it is
        // told at once. A silent sweep does not move lastBrokenAt, so a lasting failure is told
        // again once the 300 s have passed.
        if (cache.lastBrokenNote == note &&
            now - cache.lastBrokenAt <= BROKEN_NOTE_REPEAT_SECONDS) {
            return;
        }
        cache.lastBrokenNote = note;
        cache.lastBrokenAt = now;
        log.pushOnly("Rec.gov isn't responding", LogKind::activity);
    } else {
        // A sweep without such failures drops the note, so the same failure is told at once when
        // it comes back.
        cache.lastBrokenNote.reset();
    }
}

}  // namespace tarnbell
