/*
 * Sorts what a sweep finds into its lists and decides which dispatched keys outlive it.
 * routeOpenings() makes two passes over one campground-month, searches first, and the keys
 * gathered in the first pass hold the same nights back from the second. The removal of openings
 * and the keeping of keys both work by campground-month.
 */
#include "core/watch/sweep_accumulator.h"

#include <algorithm>
#include <cstdint>

#include "core/model/date_ranges.h"
#include "core/model/night_key.h"
#include "core/model/search_lines.h"
#include "core/openings/opening_cards.h"

namespace tarnbell {

void SweepAccumulator::markUnknown(const std::string& campground, std::string_view reason) {
    unknownCampgrounds.insert(campground);
    // The campground is already in the unknown set here; only the reason is kept. "failed" then
    // "busy" stays "failed", while "busy" then "failed" becomes "failed".
    if (reason == SweepReason::BUSY && why.count(campground) > 0) {
        return;
    }
    why[campground] = std::string(reason);
}

namespace {

// The end is exclusive: a span from 3 to 5 July holds the nights of the 3rd and 4th. No spans
// means no match.
bool insideSome(const Day& night, const std::vector<Span>& spans) {
    return std::any_of(spans.begin(), spans.end(), [&night](const Span& span) {
        return !(night < span.start) && night < span.end;
    });
}

}  // namespace

void routeOpenings(const std::vector<Opening>& openings, const std::string& campgroundID,
                   const Day& month, const SweepPlan& plan, const std::set<int>* sites,
                   SweepAccumulator& accumulator) {
    // The plan's month sets hold first days, so the month is brought to day 1 before the lookups.
    const Day first(month.year, month.month, 1);
    std::unordered_set<std::string> targetKeys;
    if (plan.targetMonths.count(first) > 0) {
        static const std::vector<Span> none;
        auto found = plan.spansByCampground.find(campgroundID);
        const std::vector<Span>& spans =
            found == plan.spansByCampground.end() ? none : found->second;
        for (const Opening& opening : openings) {
            if (!insideSome(opening.night, spans)) {
                continue;
            }
            if (sites != nullptr) {
                const std::optional<int64_t> number = siteNum(opening.site);
                // The range is checked before the cast, which could otherwise wrap 4294967301 to
                // site 5. A site without a number cannot match a subset and is passed over.
                if (!number || *number < INT32_MIN || *number > INT32_MAX ||
                    sites->count(static_cast<int>(*number)) == 0) {
                    continue;
                }
            }
            accumulator.targetOpen.push_back(opening);
            targetKeys.insert(opening.key());
        }
    }
    if (plan.nearbyMonths.count(first) > 0) {
        for (const Opening& opening : openings) {
            if (!insideSome(opening.night, plan.shortNoticeWindows)) {
                continue;
            }
            // Only nights listed as targets are held back; one turned down by the site subset may
            // still be listed here.
            if (targetKeys.count(opening.key()) > 0) {
                continue;
            }
            accumulator.spontOpen.push_back(opening);
        }
    }
}

void removeUnitOpenings(std::vector<Opening>& openings, const RecCacheUnit& unit) {
    openings.erase(std::remove_if(openings.begin(), openings.end(),
                                  [&unit](const Opening& opening) {
                                      return opening.campgroundID == unit.campgroundID &&
                                             opening.night.monthKey() == unit.monthKey;
                                  }),
                   openings.end());
}

bool keepsDispatchedKey(const std::string& key, const std::unordered_set<std::string>& targetKeys,
                        const std::set<RecCacheUnit>& coveredUnits) {
    const std::optional<NightKey> night = NightKey::parse(key);
    if (!night) {
        return false;
    }
    if (targetKeys.count(key) > 0) {
        return true;
    }
    return coveredUnits.count(RecCacheUnit(night->campgroundID, night->monthKey())) == 0;
}

std::vector<Day> cardNightMonths(const std::string& startISO, const std::string& endISO) {
    const std::optional<Day> first = Day::fromIso(startISO);
    const std::optional<Day> last = Day::fromIso(endISO);
    if (!first || !last || *last < *first) {
        return {};
    }
    // Spans end exclusively, so the last night moves on by one day: nights 30 to 31 July become a
    // span from 30 July to 1 August.
    return monthsToFetch({Span{*first, last->adding(1), 1, SiteFilter::any()}});
}

}  // namespace tarnbell
