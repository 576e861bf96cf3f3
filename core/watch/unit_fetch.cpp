// The per-unit fetch of the sweep: one look at one campground-month, and what its response
// teaches about the reservation service's edge cache.

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/base/run_context.h"
#include "core/service/monitor_log_sink.h"
#include "core/service/month_document.h"
#include "core/service/rec_cache_diagnostics.h"
#include "core/service/rec_gov_fetcher.h"
#include "core/watch/availability_sweeper.h"
#include "core/watch/monitor.h"
#include "core/watch/watch_check.h"
#include "core/watch/watch_constants.h"
#include "core/watch/watch_text.h"

namespace tarnbell {

namespace {

// Each message of the fetcher becomes an activity line of the watch while the watch exists.
std::function<void(const std::string&)> watchLog(Monitor& monitor) {
    return monitorActivitySink(std::weak_ptr<MonitorPushOnly>(monitor.weak_from_this()));
}

void keepLast(std::vector<double>& values, std::size_t count) {
    // The size check comes first because stepping back count places from the end of a shorter
    // vector would pass its beginning.
    if (values.size() > count) {
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(count));
    }
}

constexpr std::size_t KEPT_AIM_ERRORS = 9;
constexpr std::size_t KEPT_FETCH_GAPS = 9;

}  // namespace

// Ends the unit's run of first looks when a fetch was rate limited. It uses find rather than
// indexing, so a unit without telemetry does not gain an empty row.
void AvailabilitySweeper::resetFirstStreak(Monitor& monitor, const RecCacheUnit& unit) {
    auto& rows = monitor.cache().recUnitTelemetry.rows;
    auto found = rows.find(unit);
    if (found != rows.end() && found->second.firstStreak >= 1) {
        found->second.firstStreak = 0;
    }
}

// Updates the row's timing from one usable response. The gap must be taken before lastFetchAt is
// overwritten; a receipt time earlier than the last one counts as a gap of 0.
void AvailabilitySweeper::noteResponse(RecUnitTelemetry& row,
                                       const RecCacheObservation& observation,
                                       const std::optional<std::string>& popHeader) {
    if (row.lastFetchAt) {
        row.fetchGaps.push_back(std::max(observation.receivedAt - *row.lastFetchAt, 0.0));
        keepLast(row.fetchGaps, KEPT_FETCH_GAPS);
    }
    row.lastFetchAt = observation.receivedAt;
    row.lastAgeSeconds = observation.ageSeconds;
    // Cleared first, so that a missing, empty or "?" header leaves no location from an earlier
    // response behind.
    row.lastPop.reset();
    if (popHeader && !popHeader->empty() && *popHeader != "?") {
        row.lastPop = popHeader;
    }
}

namespace {

// Where an aimed look reached the edge against the birth of the copy it was after, as the
// responses so far bound that birth. A look that got the copy it was meant to outlive was early,
// and no estimate may say otherwise; one that got a newer copy reached it after its birth.
std::optional<double> aimError(double arrival, const RecCachePhaseSnapshot& before,
                               const RecCacheDecision& decision) {
    // Without a bounded birth there is nothing to measure against, and the look gives no aim
    // error.
    if (!decision.birth) {
        return std::nullopt;
    }
    const double birth = decision.birth->middle();
    // The same ordinal as before the look means the edge still served the old copy.
    const bool gotPreviousCopy = decision.generation.ordinal == before.generation.ordinal;
    if (gotPreviousCopy) {
        // The old copy's birth plus its lifetime is when the next was due. With a birth of 100 and
        // a lifetime of 5, an arrival at 104.8 gives -0.2; one at 105.3 would give +0.3 but is
        // written as -0.001.
        return std::min(arrival - (birth + decision.ttlSeconds), -LEAST_EARLY_AIM_SECONDS);
    }
    // The birth is an estimate, so an arrival slightly before its middle, say 99.9 against 100, is
    // written as 0 rather than as early.
    return std::max(arrival - birth, 0.0);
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
    // An age that was not stated in the response does not count here, however small, and neither
    // does a stated age of exactly 1.
    return newGeneration && observation.ageIsStated && observation.ageSeconds &&
           *observation.ageSeconds < 1;
}

}  // namespace

// Measures how well the look was timed and updates the row's aim history and streak. The
// prediction comes from before, the phase the look was sent on, while the copy it got comes from
// decision, so before has to be read ahead of the scheduler's observation.
AvailabilitySweeper::Landing AvailabilitySweeper::noteLanding(
    RecUnitTelemetry& row, const RecCacheObservation& observation,
    const std::optional<RecCachePhaseSnapshot>& before, const RecCacheDecision& decision) {
    Landing landing;
    double oneWay = 0;
    // Half the time to the first byte stands for the trip to the edge, with half the round trip as
    // the fallback. With neither, the send time itself serves as the arrival.
    if (decision.timing.timeToFirstByte) {
        oneWay = *decision.timing.timeToFirstByte / 2;
    } else if (decision.timing.roundTrip) {
        oneWay = *decision.timing.roundTrip / 2;
    }
    if (before) {
        if (before->predictedNextUsefulAt) {
            // Positive when the request left after the predicted moment, negative when it left
            // before.
            landing.sendLateSeconds = observation.sentAt - *before->predictedNextUsefulAt;
        }
        // A look counts as aimed only if the phase was already reliable when it was sent; other
        // looks say nothing about the aim.
        const bool aimed =
            before->confidence == RecCacheConfidence::reliable && before->predictedNextUsefulAt;
        if (const std::optional<double> error =
                aimed ? aimError(observation.sentAt + oneWay, *before, decision) : std::nullopt) {
            landing.errorSeconds = error;
            row.lastLandingErrorSeconds = error;
            // The aim is judged on looks sent within a second of the predicted moment, either
            // side. One sent 3 seconds late keeps its landing error in lastLandingErrorSeconds but
            // goes to delayedSends, so that a held-up request does not distort the aim history.
            if (!landing.sendLateSeconds || std::fabs(*landing.sendLateSeconds) <= 1) {
                row.aimSeconds = error;
                row.aimErrors.push_back(*error);
                keepLast(row.aimErrors, KEPT_AIM_ERRORS);
            } else {
                row.delayedSends += 1;
            }
        }
    }
    if (decision.confidence != RecCacheConfidence::reliable) {
        // The current aim is dropped once the phase is no longer reliable; the history in
        // aimErrors stays.
        row.aimSeconds.reset();
    }
    row.lastOneWaySeconds = oneWay;
    row.lastSendLateSeconds = landing.sendLateSeconds;
    if (firstLookAtFreshCopy(observation, decision)) {
        row.firstStreak += 1;
        row.bestFirstStreak = std::max(row.bestFirstStreak, row.firstStreak);
    } else {
        row.firstStreak = 0;
    }
    return landing;
}

// Chooses the path by the fetcher's actual type. The Rec.gov fetcher goes through the cache-aware
// path; any other gets the plain fetch below, which hands back its openings without touching the
// accumulator. Without a fetcher the result stays at its defaults.
AvailabilitySweeper::UnitFetchResult AvailabilitySweeper::fetchUnit(Monitor& monitor,
                                                                    const UnitFetchRequest& request,
                                                                    const SweepPlan& plan,
                                                                    SweepAccumulator& accumulator) {
    if (auto* recGov = dynamic_cast<RecGovFetcher*>(monitor.fetcher())) {
        return fetchUnitDetailed(monitor, *recGov, request, plan, accumulator);
    }

    UnitFetchResult result;
    AvailabilityFetcher* fetcher = monitor.fetcher();
    if (fetcher == nullptr) {
        return result;
    }
    const FetchOutcome outcome =
        fetcher->fetch(request.campground, request.campgroundID, request.month, monitor.stopEvent(),
                       watchLog(monitor));
    if (const FetchOutcome::Answered* answer = outcome.answer()) {
        if (plan.settings.showPolling) {
            monitor.pushOnly("fetch | campground=" + request.campground +
                                 " | month=" + request.unit.monthKey +
                                 " | sites=" + std::to_string(answer->sitesSeen),
                             LogKind::diagnostic);
        }
        result.openings = answer->openings;
        result.sites = answer->sitesSeen;
        result.answered = true;
        result.result = WatchCheckResult::checked;
        return result;
    }
    // A rate limit is reported as delayed, and any other outcome without an answer as failed.
    const bool limited = outcome.failure() != nullptr && outcome.failure()->rateLimited;
    result.rateLimited = limited;
    result.result = limited ? WatchCheckResult::delayed : WatchCheckResult::failed;
    return result;
}

// Fetches one month, feeds the response to the cache scheduler and brings the accumulator in line
// with the resulting snapshot. Order matters: the old phase is read, the observation is made, and
// then the landing is judged from both. Every return after the fetch goes through finish, which
// may close the calibration burst.
AvailabilitySweeper::UnitFetchResult AvailabilitySweeper::fetchUnitDetailed(
    Monitor& monitor, RecGovFetcher& fetcher, const UnitFetchRequest& request,
    const SweepPlan& plan, SweepAccumulator& accumulator) {
    CacheState& cache = monitor.cache();
    RecScanScheduler& scheduler = cache.recScanScheduler;
    const RecCacheUnit& unit = request.unit;
    // Null unless this request is for the unit of the burst now running. It is looked up again at
    // each use, because the current burst may be gone after the fetch or once finish has ended it.
    auto burstHere = [&]() -> CalibrationBurst* {
        if (request.isBurstUnit && cache.burst.current && cache.burst.current->unit == unit) {
            return &*cache.burst.current;
        }
        return nullptr;
    };

    const std::string label = request.campground + " · " + monthLabel(request.month);
    // A look the scheduler has aimed at a moment asks for the onTime pace; the rest are spaced
    // out. The choice is made just before the fetch, as it depends on the time.
    const RateLimiter::Pace pace = scheduler.lookIsAimed(unit, Clock::now())
                                       ? RateLimiter::Pace::onTime
                                       : RateLimiter::Pace::spaced;
    RecGovDetailedMonthResult fetched =
        fetcher.fetchMonthDetailed(request.campgroundID, request.month, monitor.stopEvent(), 1,
                                   label, watchLog(monitor), pace);

    UnitFetchResult result;
    // The result starts as delayed or failed and is upgraded only after a snapshot is in hand, so
    // the early exits below need not set it.
    result.rateLimited = fetched.wasLimited;
    result.result = fetched.wasLimited ? WatchCheckResult::delayed : WatchCheckResult::failed;
    if (fetched.wasLimited) {
        resetFirstStreak(monitor, unit);
    }
    if (CalibrationBurst* burst = burstHere()) {
        // Counted before any exit, so refused and failed fetches use up the burst's budget too.
        burst->fetches += 1;
    }

    // The burst ends after its budget of fetches or its second direct transition, however the
    // fetch went.
    auto finish = [&](UnitFetchResult finished) {
        if (CalibrationBurst* burst = burstHere()) {
            if (burst->fetches > CALIBRATION_BURST_FETCHES - 1 || burst->directTransitions > 1) {
                endCalibrationBurst(monitor, *burst, true);
            }
        }
        return finished;
    };

    // Without both a body and its metadata, the telemetry and the scheduler's phase are left as
    // they were.
    if (!fetched.payload || !fetched.metadata) {
        return finish(result);
    }
    const RecGovResponseMetadata& facts = *fetched.metadata;
    cache.recHoldAnnounced.erase(unit);

    const RecCacheObservation observation = RecCacheObservation::fromHeaders(
        unit, facts.sentAt, facts.dateHeader, facts.receivedAt, facts.ageHeader, facts.xCacheHeader,
        facts.cloudFrontPopHeader, facts.bodyDigest, facts.responseStartedAt);

    noteResponse(cache.recUnitTelemetry.rows[unit], observation, facts.cloudFrontPopHeader);

    // Must be read before observe below, which can change the phase; the aim is judged against the
    // prediction that held when the request was sent.
    const std::optional<RecCachePhaseSnapshot> before = scheduler.cachePhase(unit);
    const JSONValue document(std::move(*fetched.payload));
    // The openings are read inside a callback, so the scheduler decides whether that work is done.
    // The callback borrows document, which has taken over the fetched body; fetched.payload must
    // not be read after that move.
    const RecScanObservationResult observed = scheduler.observe(observation, [&]() {
        RecScanPayload payload;
        payload.openings =
            extractOpenings(&document, request.campground, request.campgroundID, std::nullopt);
        // A document without a campsites object leaves sitesSeen at its default.
        if (const JSONValue* campsites = document.find("campsites")) {
            if (const JSONValue::Object* sites = campsites->objectPairs()) {
                payload.sitesSeen = static_cast<int>(sites->count());
            }
        }
        return payload;
    });
    const RecCacheDecision& decision = observed.cache;
    if (observed.directTransition) {
        if (CalibrationBurst* burst = burstHere()) {
            // Feeds the check in finish: the second direct transition ends the burst even if
            // fetches remain.
            burst->directTransitions += 1;
        }
    }

    const Landing landing =
        noteLanding(cache.recUnitTelemetry.rows[unit], observation, before, decision);
    const std::optional<double>& landingError = landing.errorSeconds;
    const std::optional<double>& sendLate = landing.sendLateSeconds;

    const std::optional<RecScanSnapshot> snapshot = scheduler.snapshot(unit);
    // With no snapshot to show, the result keeps the failed or delayed value it was given at the
    // start.
    if (!snapshot) {
        return finish(result);
    }
    const std::optional<RecCachePhaseSnapshot> after = scheduler.cachePhase(unit);

    if (plan.settings.showPolling) {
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
        lineFacts.aimErrorSeconds = landingError;
        lineFacts.urlRequestsInLastMinute = scheduler.looksInLastMinute(unit, Clock::now());
        lineFacts.sendLateSeconds = sendLate;
        const std::string line = RecCacheDiagnostics::observationLine(
            request.campground, unit.monthKey, decision, after, lineFacts);
        if (!line.empty()) {
            monitor.pushOnly(line, LogKind::diagnostic);
        }
    }
    logCachePhaseEvents(monitor, unit, request.campground, request.month, before, decision, after);
    monitor.pushCacheDial();

    const bool duplicate = decision.disposition == RecCacheDisposition::duplicate;
    // A miss is passed as first. A duplicate is tested ahead of it, so a miss that brought the
    // same copy again still comes out as checked.
    result.result = classifyWatchCheck(duplicate, observation.ageSeconds,
                                       observation.xCache == RecXCache::miss);
    // The unit's earlier openings leave both lists before the new ones are routed. Otherwise
    // nights that have closed would linger and those still open would be listed twice.
    if (observed.snapshotWasReplaced) {
        removeUnitOpenings(accumulator.targetOpen, unit);
        removeUnitOpenings(accumulator.spontOpen, unit);
        routeOpenings(snapshot->openings, request.campgroundID, request.month, plan,
                      siteSubset(monitor, request.campground), accumulator);
    }
    // Taken from the stored snapshot rather than from this response, so a duplicate also returns
    // the openings known for the unit.
    result.openings = snapshot->openings;
    result.sites = snapshot->sitesSeen;
    // A duplicate brought no new evidence, so it does not count as answered although its check
    // result is checked.
    result.answered = !duplicate;
    result.routed = true;
    return finish(result);
}

}  // namespace tarnbell
