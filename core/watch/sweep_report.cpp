// The sweep's outcome: its cards, the health bookkeeping and coverage report, and the warning
// when the reservation service did not answer.

#include <algorithm>
#include <vector>

#include "core/base/run_context.h"
#include "core/openings/opening_cards.h"
#include "core/service/rate_limiter.h"
#include "core/watch/availability_sweeper.h"
#include "core/watch/monitor.h"

namespace tarnbell {

namespace {

constexpr std::size_t KEPT_SWEEP_GAPS = 40;
constexpr double SWEEP_GAP_CAP_SECONDS = 300;
constexpr double SEND_WINDOW_SECONDS = 60;
constexpr double SCAN_LINE_EVERY_SECONDS = 30;
constexpr double BROKEN_NOTE_REPEAT_SECONDS = 300;

}  // namespace

// Copies the plan's spans into the lookup's own map, then lets makeSweepCards sort out which cards
// are fresh. openingCount is a running total: each sweep adds its fresh cards and nothing here
// takes closed ones off again.
SweepCards AvailabilitySweeper::buildSweepCards(Monitor& monitor,
                                                const std::vector<Opening>& targetOpen,
                                                const std::set<std::string>& seenKeys,
                                                const std::set<std::string>& openedKeys,
                                                const SweepPlan& plan) {
    SpansByCampground spans;
    for (const auto& [id, list] : plan.spansByCampground) {
        spans.emplace(id, list);
    }
    SweepCards cards = makeSweepCards(targetOpen, seenKeys, openedKeys, spansLookup(spans));
    monitor.health().openingCount += static_cast<int64_t>(cards.fresh.size());
    return cards;
}

// Files the sweep's figures in the cache and health state first, then decides whether a line is
// worth showing. The bookkeeping runs on every call; the early returns below skip only messages.
// The returned stamp is the clock text of this report.
std::string AvailabilitySweeper::reportCoverage(Monitor& monitor, const CoverageInput& input) {
    const SweepAccumulator& acc = *input.accumulator;
    HealthState& health = monitor.health();
    CacheState& cache = monitor.cache();

    cache.lastSweep = SweepOutcome{static_cast<int64_t>(acc.cgsPolled.size()),
                                   acc.cacheSkippedUnits, acc.sitesPolled};

    double now = Clock::now();
    // Zero means no sweep has been recorded yet, so the first one leaves no gap. A sweep 900
    // seconds after the last is stored as a gap of 300.
    if (health.lastSweepAt != 0) {
        health.sweepGaps.push_back(std::min(now - health.lastSweepAt, SWEEP_GAP_CAP_SECONDS));
        if (health.sweepGaps.size() > KEPT_SWEEP_GAPS) {
            // The oldest gaps go first: with 41 stored, end minus 40 is the second element, so one
            // is erased.
            health.sweepGaps.erase(health.sweepGaps.begin(),
                                   health.sweepGaps.end() - KEPT_SWEEP_GAPS);
        }
    }
    health.lastSweepAt = now;
    // A sweep that polled no campground still counts as good if the cache let it skip at least one
    // unit.
    if (acc.cgsPolled.empty() && acc.cacheSkippedUnits == 0) {
        health.badSweepCount += 1;
    }

    now = Clock::now();
    // Refused requests count as sends too. All of a sweep's sends get the same time, that of this
    // report, so they leave the 60-second window together.
    for (int64_t i = 0; i < acc.recUnitsFetched + acc.recUnitsRefused; ++i) {
        health.recentSendAt.push_back(now);
    }
    health.recentSendAt.erase(
        std::remove_if(health.recentSendAt.begin(), health.recentSendAt.end(),
                       [now](double at) { return now - at > SEND_WINDOW_SECONDS; }),
        health.recentSendAt.end());

    CoverageFigures figures;
    // Refused units are not covered; fetched, cache-skipped and paused ones are.
    figures.covered = acc.recUnitsFetched + acc.cacheSkippedUnits + acc.pausedUnits;
    figures.units = static_cast<int64_t>(input.units->size());
    figures.fetched = acc.recUnitsFetched;
    figures.sites = acc.recSitesFetched;
    figures.cached = acc.cacheSkippedUnits;
    figures.paused = acc.pausedUnits;
    figures.rate = coverageRate(health.recentSendAt.size(), input.units->size());
    figures.campgrounds.assign(acc.cgsPolled.begin(), acc.cgsPolled.end());
    // Adds the campgrounds that are known from a stored snapshot to those polled. A name can be
    // added more than once, for instance for two target months.
    for (const SweepUnitEntry& entry : *input.units) {
        if (input.targetMonths->count(entry.month) > 0 &&
            cache.recScanScheduler.snapshot(entry.unit)) {
            figures.campgrounds.push_back(entry.name);
        }
    }

    const std::string stamp = clockStamp(now);
    const int64_t cardCount = static_cast<int64_t>(input.cards->size());
    // The first report leaves lastScanLineAt and lastScanLineCards alone, so the next one is
    // compared with whatever they held before.
    if (input.first) {
        monitor.pushOnly("Watching · " + std::to_string(cardCount) + " sites open now",
                         LogKind::activity);
        return stamp;
    }
    // Fresh cards have their own notification; the scan line would only repeat it.
    if (!input.freshCards->empty()) {
        return stamp;
    }
    // A changed count speaks at once; an unchanged one waits until 30 seconds have passed since
    // the last scan line.
    if (cardCount != health.lastScanLineCards ||
        now - health.lastScanLineAt >= SCAN_LINE_EVERY_SECONDS) {
        health.lastScanLineAt = now;
        health.lastScanLineCards = cardCount;
        if (cardCount == 0) {
            monitor.pushOnly("Watching · nothing open yet", LogKind::activity);
        }
        monitor.pushOnly(sweepCoverageLine(figures), LogKind::diagnostic);
    }
    return stamp;
}

// Splits the campgrounds without an answer by reason and warns for each group under its own repeat
// rule. Names without a recorded reason, or with another one, are passed over.
void AvailabilitySweeper::warnIfUnresponsive(Monitor& monitor, const SweepAccumulator& acc) {
    CacheState& cache = monitor.cache();
    std::vector<std::string> blocked;
    std::vector<std::string> broken;
    for (const std::string& name : acc.unknownCampgrounds) {
        auto reason = acc.why.find(name);
        if (reason == acc.why.end()) {
            continue;
        }
        if (reason->second == SweepReason::blocked) {
            blocked.push_back(name);
        } else if (reason->second == SweepReason::failed) {
            broken.push_back(name);
        }
    }
    // The sets of names must give the same order each time, because the broken note is compared as
    // text.
    std::sort(blocked.begin(), blocked.end());
    std::sort(broken.begin(), broken.end());

    if (!blocked.empty()) {
        const bool anyNew = std::any_of(blocked.begin(), blocked.end(), [&](const auto& name) {
            return cache.blockedSaid.count(name) == 0;
        });
        if (anyNew) {
            // A warning needs at least one name not yet mentioned: after A and B were announced, B
            // alone stays silent, while B and C speak again.
            cache.blockedSaid.insert(blocked.begin(), blocked.end());
            monitor.pushOnly("Rec.gov isn't responding", LogKind::activity);
        }
    } else if (!Limiters::anyCoolingDown()) {
        // Names are forgotten once nothing is blocked and no limiter is cooling down, so a later
        // block is announced anew.
        cache.blockedSaid.clear();
    }

    if (!broken.empty()) {
        const std::string note = shortList(broken, 3);
        const double now = Clock::now();
        // A suppressed repeat does not move lastBrokenAt, so a lasting failure is announced again
        // once more than 300 seconds have passed.
        if (cache.lastBrokenNote == note &&
            now - cache.lastBrokenAt <= BROKEN_NOTE_REPEAT_SECONDS) {
            return;
        }
        cache.lastBrokenNote = note;
        cache.lastBrokenAt = now;
        monitor.pushOnly("Rec.gov isn't responding", LogKind::activity);
    } else {
        // Without this reset, a failure that ended and came back within 300 seconds would go
        // unmentioned.
        cache.lastBrokenNote.reset();
    }
}

}  // namespace tarnbell
