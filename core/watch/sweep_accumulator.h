#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/day.h"
#include "core/model/opening.h"
#include "core/openings/open_clock.h"
#include "core/service/rec_cache_observation.h"
#include "core/watch/sweep_plan.h"

namespace tarnbell {

// Why a campground's picture is incomplete this sweep.
namespace SweepReason {
inline constexpr std::string_view BLOCKED = "blocked";
inline constexpr std::string_view CALIBRATION_FOCUS = "calibration focus";
inline constexpr std::string_view PAUSED = "paused by Recreation.gov";
inline constexpr std::string_view FAILED = "failed";
inline constexpr std::string_view BUSY = "busy";
}  // namespace SweepReason

// What one sweep gathered; starts empty with every sweep.
struct SweepAccumulator {
    bool anyRateLimited = false;
    bool gotAny = false;
    std::unordered_set<std::string> unknownCampgrounds;
    std::map<std::string, std::string> why;  // campground name -> reason
    int64_t sitesPolled = 0;
    std::set<std::string> cgsPolled;
    std::unordered_set<FetchUnit> answeredUnits;
    std::vector<Opening> targetOpen;
    std::vector<Opening> spontOpen;
    std::unordered_set<std::string> dispatchedFreshKeys;
    int64_t cacheSkippedUnits = 0;
    int64_t pausedUnits = 0;
    int64_t recUnitsRefused = 0;
    int64_t cacheRetainedSites = 0;
    int64_t recUnitsFetched = 0;
    int64_t recSitesFetched = 0;

    // Marks the campground incomplete for `reason`. A later reason replaces an earlier one,
    // except "busy", which only fills a gap.
    void markUnknown(const std::string& campground, std::string_view reason);
};

// Sorts one campground-month's openings into the sweep's lists: nights inside the campground's
// searches (and its site subset, when it has one) go to `targetOpen`; of the rest, nights inside
// the short-notice windows go to `spontOpen`. An opening never lands in both. `sites` holds the
// site numbers the campground is watched with; null for all its sites.
void routeOpenings(const std::vector<Opening>& openings, const std::string& campgroundID,
                   const Day& month, const SweepPlan& plan, const std::set<int>* sites,
                   SweepAccumulator& accumulator);

// The list without the openings of one campground-month, the rest in order.
void removeUnitOpenings(std::vector<Opening>& openings, const RecCacheUnit& unit);

// Whether a dispatched night key is still worth remembering after the visit: it must name a
// campground and a valid night, and either still be open among the target openings or belong to
// a campground-month that brought no data this sweep (its closing is not known yet).
bool keepsDispatchedKey(const std::string& key, const std::unordered_set<std::string>& targetKeys,
                        const std::set<RecCacheUnit>& coveredUnits);

// The months of a card's own nights (first night to last night, endISO), as first days.
std::vector<Day> cardNightMonths(const std::string& startISO, const std::string& endISO);

}  // namespace tarnbell
