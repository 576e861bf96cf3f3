/*
 * Decides what a sweep fetches and in which order. makeSweepPlan() turns the settings and targets
 * into spans and months, and sweepUnitList() flattens these into campground-months. For one
 * campground, monthUrgencies() joins the scheduler's ranking with the age of the last response,
 * and sortedByUrgency() orders the result through monthUrgencyBefore(). The functions keep no
 * state between calls; scheduler and telemetry are only read.
 */
#include "core/watch/sweep_plan.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/model/campground_names.h"
#include "core/model/date_ranges.h"
#include "core/model/search_lines.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_scan_scheduler.h"

namespace tarnbell {

SweepPlan makeSweepPlan(Settings settings, const std::vector<WatchTarget>& targets,
                        const Day& today, bool forcedLook, bool nearbyDue) {
    SweepPlan plan;
    // Entries that do not parse are simply not watched; their errors are the composer's to show.
    const ParsedSearchLines parsed = parseSearchLines(settings.dateRanges);
    // The live spans feed the target months and the short-notice windows, while the spans per
    // campground are built from all parsed lines.
    const std::vector<Span> live = liveSpans(parsed.lines);
    const OrderedDict<std::string> known = allCampgrounds(settings);

    std::vector<std::pair<std::string, std::string>> enabled;
    for (const WatchTarget& target : targets) {
        enabled.emplace_back(target.name, target.id);
    }
    plan.spansByCampground = spansByCampground(parsed.lines, known, enabled);
    for (const WatchTarget& target : targets) {
        auto found = plan.spansByCampground.find(target.id);
        // A target without spans is left out of the order, so sweepUnitList() makes no entries for
        // it.
        if (found != plan.spansByCampground.end() && !found->second.empty()) {
            plan.campgroundOrder.push_back(target);
        }
    }
    const std::vector<Day> targetMonths = monthsToFetch(live);
    plan.targetMonths = std::set<Day>(targetMonths.begin(), targetMonths.end());
    plan.forcedLook = forcedLook;
    plan.nearbyDue = nearbyDue;
    plan.shortNoticeWindows = spontaneousRanges(today, live);
    // The windows are filled in regardless, but the months only when a nearby look is due. With
    // the month set empty, routeOpenings() adds nothing to the short-notice list.
    if (nearbyDue) {
        const std::vector<Day> nearby = monthsToFetch(plan.shortNoticeWindows);
        plan.nearbyMonths = std::set<Day>(nearby.begin(), nearby.end());
    }
    for (const auto& [campgroundID, spans] : plan.spansByCampground) {
        plan.monthsByCampground[campgroundID] = monthsToFetch(spans);
    }
    // Moved last, because the date ranges and the known campgrounds are read from it above.
    plan.settings = std::move(settings);
    return plan;
}

RecCacheUnit sweepUnit(const std::string& campgroundID, const Day& month) {
    return RecCacheUnit(campgroundID, month.monthKey());
}

std::vector<SweepUnitEntry> sweepUnitList(
    const std::vector<WatchTarget>& order,
    const std::map<std::string, std::vector<Day>>& monthsByCampground) {
    std::vector<SweepUnitEntry> entries;
    for (const auto& [name, campgroundID] : order) {
        auto found = monthsByCampground.find(campgroundID);
        if (found == monthsByCampground.end()) {
            continue;
        }
        for (const Day& month : found->second) {
            // Brought to day 1, so that the entry's month can be matched against the plan's sets
            // of first days.
            const Day first(month.year, month.month, 1);
            entries.push_back(
                SweepUnitEntry{name, campgroundID, first, sweepUnit(campgroundID, first)});
        }
    }
    return entries;
}

int recCeilingForUnits(std::size_t distinctUnits) {
    // The cap keeps the product small and does not change the result, as the ceiling is reached
    // long before 1000 units. With four looks each plus 8, 20 units give 88; 12 or fewer give 56,
    // and 28 or more give 120.
    const std::size_t capped = std::min<std::size_t>(distinctUnits, 1000);
    const long long wanted = static_cast<long long>(Limiters::LOOKS_PER_UNIT_PER_MINUTE) *
                                 static_cast<long long>(capped) +
                             Limiters::UNIT_HEADROOM;
    return static_cast<int>(std::clamp<long long>(wanted, RateLimiter::MAX_REQUESTS_PER_MINUTE,
                                                  Limiters::HARD_CEILING));
}

bool monthUrgencyBefore(const MonthUrgency& a, const MonthUrgency& b,
                        const std::set<Day>& targetMonths) {
    if (a.pastMaximumSilence != b.pastMaximumSilence) {
        return a.pastMaximumSilence;
    }
    // Both months agree on the silence flag by now, so testing one is enough. When both are past
    // it, budget and expiry are ignored and the scheduler's place decides.
    if (!a.pastMaximumSilence) {
        if (a.budgetAllowsLook != b.budgetAllowsLook) {
            return a.budgetAllowsLook;
        }
        if (a.holdsExpiredObject != b.holdsExpiredObject) {
            return a.holdsExpiredObject;
        }
    }
    if (a.place != b.place) {
        return a.place < b.place;
    }
    const bool aTarget = targetMonths.count(a.month) > 0;
    const bool bTarget = targetMonths.count(b.month) > 0;
    // False when both or neither are target months, which leaves them equal, as a strict order
    // requires.
    return aTarget && !bTarget;
}

std::vector<MonthUrgency> monthUrgencies(const std::vector<Day>& months,
                                         const std::string& campgroundID,
                                         const RecScanScheduler& scheduler,
                                         const UnitTelemetryTable& telemetry, double now) {
    // Kept parallel to the months: units[i] belongs to months[i] in the loop below.
    std::vector<RecCacheUnit> units;
    units.reserve(months.size());
    for (const Day& month : months) {
        units.push_back(sweepUnit(campgroundID, month));
    }
    // The scheduler ranks past-silence units by longest silence, the others by budget then
    // overdue ratio, ties by campground ID and month key: the order this place is taken from.
    const std::vector<RecScanUrgency> ranking = scheduler.urgencyRanking(units, now);
    std::unordered_map<RecCacheUnit, std::size_t> placeOf;
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        // emplace() keeps the first position if a unit turns up twice in the ranking.
        placeOf.emplace(ranking[i].unit, i);
    }

    std::vector<MonthUrgency> urgencies;
    urgencies.reserve(months.size());
    for (std::size_t i = 0; i < months.size(); ++i) {
        const RecCacheUnit& unit = units[i];
        MonthUrgency urgency;
        urgency.month = months[i];
        // A month missing from the ranking keeps the struct's defaults. It therefore counts as
        // past the maximum silence and goes ahead of months still within it, but its place puts it
        // behind ranked months that are past it too.
        urgency.place = static_cast<int>(months.size());
        if (auto found = placeOf.find(unit); found != placeOf.end()) {
            const RecScanUrgency& ranked = ranking[found->second];
            urgency.place = static_cast<int>(found->second);
            urgency.pastMaximumSilence = ranked.pastMaximumSilence;
            urgency.budgetAllowsLook = ranked.budgetAllowsLook;
        }

        // An unknown age counts as expired: better to look than to trust a copy of unknown age.
        urgency.holdsExpiredObject = true;
        auto rowFound = telemetry.rows.find(unit);
        const RecUnitTelemetry* row =
            rowFound == telemetry.rows.end() ? nullptr : &rowFound->second;
        // Both the reported age and the receipt time must be present and finite, and the age not
        // negative; otherwise the copy stays marked as expired.
        if (std::isfinite(now) && row != nullptr && row->lastAgeSeconds &&
            std::isfinite(*row->lastAgeSeconds) && *row->lastAgeSeconds >= 0 && row->lastFetchAt &&
            std::isfinite(*row->lastFetchAt)) {
            // The age at receipt plus the time since then: a copy 12 s old when received 5 s ago
            // is now 17 s old, past the default lifetime of 15. A receipt time later than now adds
            // nothing instead of making the copy younger.
            const double age = std::max(now - *row->lastFetchAt, 0.0) + *row->lastAgeSeconds;
            double lifetime = DEFAULT_CACHE_LIFETIME_SECONDS;
            // A learned lifetime replaces the default only if it is finite and positive; a zero
            // would make every copy look expired.
            if (auto phase = scheduler.cachePhase(unit);
                phase && std::isfinite(phase->ttlSeconds) && phase->ttlSeconds > 0) {
                lifetime = phase->ttlSeconds;
            }
            // A copy whose age equals its lifetime already counts as expired.
            urgency.holdsExpiredObject = lifetime <= age;
        }
        urgencies.push_back(urgency);
    }
    return urgencies;
}

std::vector<Day> sortedByUrgency(std::vector<MonthUrgency> urgencies,
                                 const std::set<Day>& targetMonths) {
    // Months that tie on all criteria keep their incoming order, so equal input gives the same
    // fetch order each time.
    std::stable_sort(urgencies.begin(), urgencies.end(),
                     [&targetMonths](const MonthUrgency& a, const MonthUrgency& b) {
                         return monthUrgencyBefore(a, b, targetMonths);
                     });
    std::vector<Day> months;
    months.reserve(urgencies.size());
    for (const MonthUrgency& urgency : urgencies) {
        months.push_back(urgency.month);
    }
    return months;
}

}  // namespace tarnbell
