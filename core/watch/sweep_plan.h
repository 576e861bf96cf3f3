#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/model/settings.h"
#include "core/model/span.h"
#include "core/service/rec_cache_observation.h"
#include "core/watch/cache_state.h"
#include "core/watch/watch_targets.h"

namespace tarnbell {

class RecScanScheduler;

// What one sweep looks at, decided at its start and dropped at its end.
struct SweepPlan {
    Settings settings;  // the one copy of the settings the sweep reads
    std::vector<WatchTarget> campgroundOrder;
    std::map<std::string, std::vector<Span>> spansByCampground;  // by campground ID
    std::set<Day> targetMonths;                                  // first days
    bool forcedLook = false;
    bool nearbyDue = false;
    std::vector<Span> shortNoticeWindows;
    std::set<Day> nearbyMonths;
    // Each campground's own months, from its own spans only: nearby openings are collected only
    // from months fetched for a search.
    std::map<std::string, std::vector<Day>> monthsByCampground;
};

// Everything of the plan that follows from the settings, the targets and the moment; no side
// effects. `today` is the park calendar's day.
SweepPlan makeSweepPlan(Settings settings, const std::vector<WatchTarget>& targets,
                        const Day& today, bool forcedLook, bool nearbyDue);

// One campground-month of the sweep, in plan order.
struct SweepUnitEntry {
    std::string name;
    std::string campgroundID;
    Day month;  // day 1
    RecCacheUnit unit;

    friend bool operator==(const SweepUnitEntry&, const SweepUnitEntry&) = default;
};

// The campground-month of a month: the campground ID and "%04d-%02d".
RecCacheUnit sweepUnit(const std::string& campgroundID, const Day& month);

// One entry per month of each campground of the order, in that order.
std::vector<SweepUnitEntry> sweepUnitList(
    const std::vector<WatchTarget>& order,
    const std::map<std::string, std::vector<Day>>& monthsByCampground);

// The shared limiter's ceiling for a sweep over `distinctUnits` campground-months: four looks a
// minute each plus 8, never under 56 nor over 120.
int recCeilingForUnits(std::size_t distinctUnits);

// How urgent one month of one campground is.
struct MonthUrgency {
    Day month;
    int place = 0;  // position in the scheduler's ranking; the month count when unranked
    bool pastMaximumSilence = true;
    bool budgetAllowsLook = true;
    bool holdsExpiredObject = true;

    friend bool operator==(const MonthUrgency&, const MonthUrgency&) = default;
};

// Whether `a` is more urgent than `b`: a month past the maximum silence first; between two that
// are not, one whose budget allows a look, then one whose cached copy has expired; then the
// lower place; then a target month. A strict weak order.
bool monthUrgencyBefore(const MonthUrgency& a, const MonthUrgency& b,
                        const std::set<Day>& targetMonths);

// The lifetime assumed for a cached copy when the tracker has learned none.
inline constexpr double DEFAULT_CACHE_LIFETIME_SECONDS = 15;

// The urgency of each of a campground's months at `now`, in the order given.
std::vector<MonthUrgency> monthUrgencies(const std::vector<Day>& months,
                                         const std::string& campgroundID,
                                         const RecScanScheduler& scheduler,
                                         const UnitTelemetryTable& telemetry, double now);

// The months most urgent first (a stable sort: equal months keep the order given).
std::vector<Day> sortedByUrgency(std::vector<MonthUrgency> urgencies,
                                 const std::set<Day>& targetMonths);

}  // namespace tarnbell
