/*
 * Turns the scheduler's clocks and the per-unit telemetry into rows for the owner's dial and into
 * one-line log texts. push works out how long each unit is paused and has build make the rows and
 * their signature; the signature and the throttle kept in CacheState then decide whether the rows
 * go out, and refresh calls push again for a change that had to wait. build also notes each unit's
 * state and when it changed, and digest reads those notes, so build has to run first.
 * cachePhaseEventLines keeps its own notes in the same telemetry rows, and aimDigest sums up the
 * aim errors stored there.
 */
#include "core/watch/cache_dial.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/base/run_context.h"
#include "core/model/log_line.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_cache_diagnostics.h"
#include "core/service/unit_breaker.h"
#include "core/watch/watch_constants.h"
#include "core/watch/watch_outlet.h"
#include "core/watch/watch_text.h"

namespace tarnbell {

namespace {

// Support counts whole pieces of evidence; the small nudge keeps 0.9999... from reading as 0.
int supportBucket(const std::optional<RecCachePhaseSnapshot>& phase) {
    if (!phase) {
        return 0;
    }
    const double floored = std::floor(phase->transitionSupport + 0.001);
    // Negated so that NaN, which fails every comparison, also gives 0 and never reaches the cast
    // to int.
    if (!(floored >= 0)) {
        return 0;
    }
    return static_cast<int>(std::min(floored, 2.0));
}

// Rounds to a multiple of step, with halves going away from zero: nearest(12.5) is 13 and
// nearest(0.3456, 0.001) is 0.346.
double nearest(double value, double step = 1) {
    return std::round(value / step) * step;
}

// "%+.1f": the sign always shown.
std::string signedFixed(double value, int decimals) {
    std::string text = formatFixed(value, decimals);
    if (text.empty() || text.front() != '-') {
        text.insert(text.begin(), '+');
    }
    return text;
}

// The element at count / 2 of the sorted values.
double upperMedian(std::vector<double> values) {
    // The vector is taken by value, so sorting it leaves the order of the caller's samples alone.
    std::sort(values.begin(), values.end());
    // Needs at least one value; medianGap asks for three and aimDigest for six before they call.
    // For 1, 2, 3, 4 the index is 2 and the result is 3, with no averaging of the middle pair.
    return values[values.size() / 2];
}

// Two gaps or fewer are too few for a median, so the caller gets none and falls back or leaves the
// field unset.
std::optional<double> medianGap(const RecUnitTelemetry* row) {
    if (row == nullptr || row->fetchGaps.size() <= 2) {
        return std::nullopt;
    }
    return upperMedian(row->fetchGaps);
}

// Looks up without operator[], so reading a const cache never creates a row; a unit with no
// telemetry yet gives null.
const RecUnitTelemetry* findRow(const CacheState& cache, const RecCacheUnit& unit) {
    const auto found = cache.recUnitTelemetry.rows.find(unit);
    return found == cache.recUnitTelemetry.rows.end() ? nullptr : &found->second;
}

// The confidence as the diagnostic lines name it.
std::string humanName(RecCacheConfidence confidence) {
    return std::string(RecCacheDiagnostics::confidence(confidence));
}

std::string resetReasonName(RecCacheResetReason reason) {
    switch (reason) {
        case RecCacheResetReason::popChanged:
            return "popChanged";
        case RecCacheResetReason::generationMovedBackward:
            return "generationMovedBackward";
        case RecCacheResetReason::ageRegressed:
            return "ageRegressed";
        case RecCacheResetReason::payloadChangedWithinGeneration:
            return "payloadChangedWithinGeneration";
        case RecCacheResetReason::ttlShifted:
            return "ttlShifted";
        case RecCacheResetReason::inconsistentGenerationGap:
            return "inconsistentGenerationGap";
    }
    return "";
}

std::string integerText(double value) {
    return formatFixed(value, 0);
}

}  // namespace

namespace CacheDial {

std::string stateFor(const std::optional<RecCachePhaseSnapshot>& phase) {
    if (!phase) {
        return "starting";
    }
    return std::string(RecCacheDiagnostics::dialState(phase->confidence, phase->transitionSupport));
}

// Works in two steps: estimate the next look from the schedule alone, then let a pause push it
// later. Both now and the stored moments must come from the same clock.
std::optional<double> nextLookIn(const CacheState& cache, const RecCacheUnit& unit, double now,
                                 double pausedBack) {
    const RecScanScheduler& scheduler = cache.recScanScheduler;
    const RecUnitTelemetry* row = findRow(cache, unit);
    std::optional<double> estimate;
    // The scheduler would already allow a look, so its own moments say nothing more. The unit's
    // usual rhythm is used instead: a last look at 100, a median gap of 15 and now at 110 give 5
    // seconds, and an overdue look gives 0.
    if (scheduler.shouldFetch(unit, now, false)) {
        if (row != nullptr && row->lastFetchAt) {
            const double every = medianGap(row).value_or(scheduler.targetIntervalSeconds(unit));
            estimate = std::max(*row->lastFetchAt + every - now, 0.0);
        } else {
            // A unit that may be fetched and has never been is due at once.
            estimate = 0;
        }
    } else {
        std::optional<double> moment;
        // While the scheduler holds the unit back, the look comes at the earlier of two moments:
        // the phase's safe time, if finite, and the silence deadline. With neither, the estimate
        // stays unset.
        if (const auto phase = scheduler.cachePhase(unit);
            phase && std::isfinite(phase->safeNotBefore)) {
            moment = phase->safeNotBefore;
        }
        if (const auto deadline = scheduler.silenceDeadline(unit)) {
            moment = moment ? std::min(*moment, *deadline) : *deadline;
        }
        if (moment) {
            estimate = std::max(*moment - now, 0.0);
        }
    }
    // A pause can delay a look but not bring it forward: a pause of 30 with an estimate of 5 gives
    // 30, and a pause of 5 with an estimate of 30 also gives 30. Without an estimate the pause
    // itself is the answer.
    if (pausedBack > 0) {
        return estimate ? std::max(pausedBack, *estimate) : pausedBack;
    }
    return estimate;
}

Rows build(CacheState& cache, double now, const UnitPause& pausedBackOf) {
    Rows rows;
    std::vector<std::string> signatures;
    for (const CacheDialEntry& entry : cache.cacheDialEntries) {
        const auto phase = cache.recScanScheduler.cachePhase(entry.unit);
        const std::string state = stateFor(phase);

        // operator[] makes the row on first sight. Its state is then unset and differs from any
        // name, so a new unit counts as changed now and shows up in digest for the next minute.
        RecUnitTelemetry& row = cache.recUnitTelemetry.rows[entry.unit];
        if (row.cacheDialState != state) {
            row.cacheDialState = state;
            row.cacheDialChangedAt = now;
        }

        double pausedBack = pausedBackOf ? pausedBackOf(entry.unit) : 0;
        // An empty pausedBackOf, a negative value and NaN all end up as 0, so the tests below need
        // to ask only whether the pause is above 0.
        if (!(pausedBack > 0)) {
            pausedBack = 0;
        }

        CacheDialUnit unit;
        unit.campground = entry.name;
        unit.month = monthLabel(entry.month);
        unit.state = state;
        unit.firstStreak = static_cast<int>(row.firstStreak);
        unit.bestFirstStreak = static_cast<int>(row.bestFirstStreak);
        unit.pop = row.lastPop;
        // A pause outranks the clock: even a locked unit shows a problem while it is held back.
        // For "ok", a late-send or landing figure that was never measured does not count against
        // the unit, and one of exactly 1 second still passes.
        if (pausedBack > 0) {
            unit.health = "problem";
        } else if (state == "locked" && row.firstStreak >= 1 &&
                   !(row.lastSendLateSeconds && *row.lastSendLateSeconds > 1) &&
                   !(row.lastLandingErrorSeconds && *row.lastLandingErrorSeconds > 1)) {
            // A locked clock whose last look went out over a second late, or whose last aimed
            // look found its copy born over a second before it, is not on target.
            unit.health = "ok";
        } else {
            unit.health = "syncing";
        }
        // Evidence is a step count from 0 to 2, given just for the two states that are still
        // gathering it.
        if (state == "learning" || state == "dialing") {
            unit.progress = supportBucket(phase);
        }
        if (state == "locked" && row.aimSeconds) {
            unit.aimSeconds = nearest(*row.aimSeconds, 0.001);
        }
        if (pausedBack > 0) {
            unit.pausedBackIn = nearest(pausedBack);
        }
        // The copy has kept ageing since it was fetched, so the time since then is added to the
        // age it had: an age of 4 seconds fetched 7 seconds ago gives 11. A fetch time later than
        // now adds nothing.
        if (row.lastAgeSeconds && std::isfinite(*row.lastAgeSeconds) && *row.lastAgeSeconds >= 0 &&
            row.lastFetchAt) {
            unit.behindSeconds =
                nearest(std::max(*row.lastAgeSeconds + std::max(now - *row.lastFetchAt, 0.0), 0.0));
        }
        // The raw pause is passed on, not the rounded pausedBackIn, so rounding happens once, on
        // the final figure.
        if (const auto next = nextLookIn(cache, entry.unit, now, pausedBack)) {
            unit.nextLookIn = nearest(std::max(*next, 0.0));
        }
        if (const auto every = medianGap(&row)) {
            unit.everySeconds = nearest(*every);
        }

        // The countdowns nextLookIn and behindSeconds are left out, since they move with the clock
        // and would make nearly every build look like a change. The fetch time is in, to a tenth,
        // so a new look does count. The pause is coarse: 12 seconds gives 2 and 13 gives 3. A
        // 2-second pause rounds to 0, which is why the true/false flag stands beside it.
        signatures.push_back(
            unit.state + "|" + unit.health + "|" + std::to_string(unit.firstStreak) + "|" +
            std::to_string(unit.bestFirstStreak) + "|" + unit.campground + "|" + unit.month + "|" +
            (unit.everySeconds ? integerText(*unit.everySeconds) : std::string()) + "|" +
            formatFixed(row.lastFetchAt.value_or(0), 1) + "|" +
            (pausedBack > 0 ? "true" : "false") + "|" + integerText(nearest(pausedBack / 5)));
        // The unit is moved from here, so its signature has to be built before this line.
        rows.units.push_back(std::move(unit));
    }
    // Joined in entry order, so adding, removing or reordering entries also changes the signature.
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        if (i > 0) {
            rows.signature += '\n';
        }
        rows.signature += signatures[i];
    }
    return rows;
}

void push(WatchOutlet& outlet, CacheState& cache) {
    const double now = Clock::now();
    const double shared = Limiters::rec()->coolingDown();
    const std::shared_ptr<UnitBreaker> breaker = UnitBreakers::rec();
    // The breaker is asked with the same now that build uses, so pauses and countdowns in one dial
    // refer to one moment.
    Rows rows = build(cache, now, [&](const RecCacheUnit& unit) {
        return std::max(shared, breaker->coolingDown(unit, now));
    });

    CacheDialThrottle& dial = cache.dial;
    // A change that went back to what was last sent before the throttle opened is no longer owed.
    // An unset lastSignature equals no string, so the first dial counts as a change even when it
    // has no rows.
    if (dial.lastSignature == rows.signature) {
        dial.isOwed = false;
        return;
    }
    if (now - dial.lastPushedAt >= CACHE_DIAL_MIN_INTERVAL_SECONDS) {
        // A refused dial changes nothing: the next push tries the same change again.
        if (outlet.setCacheDial(rows.units)) {
            dial.lastSignature = std::move(rows.signature);
            dial.lastPushedAt = now;
            dial.isOwed = false;
        }
        return;
    }
    // Just the debt is kept, not the rows: refresh has push build them afresh, so the owner gets
    // the state at sending time.
    dial.isOwed = true;
}

void refresh(WatchOutlet& outlet, CacheState& cache) {
    const CacheDialThrottle& dial = cache.dial;
    // The cheap tests come first, so the rows are not rebuilt on each call when nothing is owed or
    // the interval is still running.
    if (dial.isOwed && Clock::now() - dial.lastPushedAt >= CACHE_DIAL_MIN_INTERVAL_SECONDS) {
        push(outlet, cache);
    }
}

std::optional<std::string> digest(const CacheState& cache, double now) {
    std::vector<std::string> parts;
    std::map<std::string, int> rest;
    for (const CacheDialEntry& entry : cache.cacheDialEntries) {
        const RecUnitTelemetry* row = findRow(cache, entry.unit);
        const std::string state =
            row != nullptr && row->cacheDialState ? *row->cacheDialState : "starting";
        // Units that changed less than 60 seconds ago get a part of their own; at exactly 60, or
        // with no recorded change, they go into the counts.
        if (row != nullptr && row->cacheDialChangedAt && now - *row->cacheDialChangedAt < 60) {
            std::string part =
                campgroundInitials(entry.name) + "-" + monthLabel(entry.month) + " state=" + state;
            const auto phase = cache.recScanScheduler.cachePhase(entry.unit);
            // The state is the one build noted, while the phase is read now, so the two can differ
            // and both are checked before the ttl is shown.
            if (state != "starting" && phase) {
                part += " ttl=" + formatFixed(phase->ttlSeconds, 0) + "s";
            }
            if (state == "locked" && row->aimSeconds) {
                part += " aim=" + signedFixed(*row->aimSeconds, 1) + "s";
            }
            parts.push_back(std::move(part));
        } else {
            rest[state] += 1;
        }
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string line = "cache_dial | ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i > 0 ? " | " : "") + parts[i];
    }
    if (!rest.empty()) {
        line += " | rest";
        // The map is ordered by state name, so the counts come in a steady order, such as "rest
        // dialing=2 locked=5".
        for (const auto& [state, count] : rest) {
            line += " " + state + "=" + std::to_string(count);
        }
    }
    return line;
}

}  // namespace CacheDial

std::vector<std::string> cachePhaseEventLines(CacheState& cache, const RecCacheUnit& unit,
                                              const std::string& campground, const Day& month,
                                              const std::optional<RecCachePhaseSnapshot>& before,
                                              const RecCacheDecision& decision,
                                              const std::optional<RecCachePhaseSnapshot>& after) {
    const std::string head =
        "cache_state | campground=" + campground + " | month=" + month.monthKey() + " | event=";
    const std::string ttl = formatFixed(decision.ttlSeconds, 1);
    const RecCacheConfidence confidence = decision.confidence;

    std::optional<RecCacheConfidence> previous;
    std::optional<int> previousBucket;
    // The earlier notes must be read before the end of this function overwrites them. A unit with
    // no row, or a row without a reported confidence, counts as not yet reported.
    if (const RecUnitTelemetry* row = findRow(cache, unit)) {
        previous = row->humanConfidence;
        previousBucket = row->humanSupportBucket;
    }
    const bool wasReliable = previous == RecCacheConfidence::reliable;

    std::vector<std::string> lines;
    if (!previous) {
        lines.push_back(head + "phase_init | confidence=" + humanName(confidence));
    }
    // A reset is reported when it costs a reliable clock, known either from the snapshot before
    // the observation or from the last report. Resets while still learning stay silent.
    if (decision.resetReason &&
        ((before && before->confidence == RecCacheConfidence::reliable) || wasReliable)) {
        lines.push_back(head + "reset | reason=" + resetReasonName(*decision.resetReason) +
                        " | confidence=reliable→" + humanName(confidence));
    }
    // The confidence comes from the decision but the evidence from the snapshot after it. At most
    // one of the three lines below is added, though it can follow a phase_init or reset line from
    // above.
    const int bucket = supportBucket(after);
    // An unset previous bucket differs from any number, so the first evidence is reported. Going
    // from 1 to 1 again is silent, and so is a fall to 0.
    if (confidence == RecCacheConfidence::learning && bucket >= 1 && previousBucket != bucket) {
        lines.push_back(head + "evidence_update | confidence=learning | evidence=" +
                        std::to_string(bucket) + "/2 | ttl=" + ttl + "s");
    } else if (confidence == RecCacheConfidence::reliable && !wasReliable) {
        lines.push_back(head + "confidence_change | confidence=" +
                        (previous ? humanName(*previous) : std::string("none")) +
                        "→reliable | ttl=" + ttl + "s");
    } else if (confidence == RecCacheConfidence::none && wasReliable) {
        lines.push_back(head + "confidence_change | confidence=reliable→none");
    }

    // Noted on every call, even when no line came out, so the next observation is compared with
    // this one and not with the last one logged.
    RecUnitTelemetry& row = cache.recUnitTelemetry.rows[unit];
    row.humanConfidence = confidence;
    row.humanSupportBucket = bucket;
    return lines;
}

void logCachePhaseEvents(MonitorPushOnly& log, CacheState& cache, const RecCacheUnit& unit,
                         const std::string& campground, const Day& month,
                         const std::optional<RecCachePhaseSnapshot>& before,
                         const RecCacheDecision& decision,
                         const std::optional<RecCachePhaseSnapshot>& after) {
    // The notes are already updated when the first line is sent. Calling cachePhaseEventLines as
    // well for the same observation would find most changes already used up.
    for (const std::string& line :
         cachePhaseEventLines(cache, unit, campground, month, before, decision, after)) {
        log.pushOnly(line, LogKind::diagnostic);
    }
}

std::optional<std::string> aimDigest(const CacheState& cache) {
    std::vector<double> errors;
    int64_t heldBack = 0;
    // held_back sums over all rows, including those without aim errors. The map's order does not
    // matter, as the errors are counted and sorted afterwards.
    for (const auto& [unit, row] : cache.recUnitTelemetry.rows) {
        errors.insert(errors.end(), row.aimErrors.begin(), row.aimErrors.end());
        heldBack += row.delayedSends;
    }
    // This also keeps the division and upperMedian below away from an empty list.
    if (errors.size() < 6) {
        return std::nullopt;
    }
    int64_t onTarget = 0;
    int64_t early = 0;
    for (const double error : errors) {
        // An error below 0 is early, and one from 0 up to and including ON_TARGET_AIM_SECONDS is
        // on target. Later ones count in the total alone, so the two counts need not add up to it.
        if (error < 0) {
            early += 1;
        } else if (error <= ON_TARGET_AIM_SECONDS) {
            onTarget += 1;
        }
    }
    const auto total = static_cast<int64_t>(errors.size());
    // The factor 100.0 makes this a floating-point division: 5 of 7 gives 71.4, shown as 71.
    const double pct = nearest(100.0 * static_cast<double>(onTarget) / static_cast<double>(total));
    return "aim | on_target=" + std::to_string(onTarget) + " | total=" + std::to_string(total) +
           " | pct=" + integerText(pct) + "% | median_err=" + signedFixed(upperMedian(errors), 1) +
           "s | early_retries=" + std::to_string(early) +
           " | held_back=" + std::to_string(heldBack);
}

}  // namespace tarnbell
