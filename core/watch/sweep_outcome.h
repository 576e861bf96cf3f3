#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/card.h"
#include "core/model/opening.h"
#include "core/openings/card_pipeline.h"
#include "core/openings/open_clock.h"

namespace tarnbell {

// The cards of one sweep before publication.
struct SweepCards {
    std::vector<Card> cards;
    std::vector<Card> fresh;  // the cards with a night never seen before, in card order
    std::set<std::string> openKeys;
};

// The sweep's cards from its target openings: `isNew` marks a night whose booking page was never
// opened, `isFresh` a night not among the seen keys; fitted to the searches.
SweepCards makeSweepCards(const std::vector<Opening>& targetOpen,
                          const std::set<std::string>& seenKeys,
                          const std::set<std::string>& openedKeys, const SpansFor& spansFor);

// Whether a night key seen before stays seen although its night is not open now: only when its
// campground failed this sweep (`failedCampgrounds` maps ID to name) and its campground-month
// did not answer. So nights of a failed check do not come back as fresh once it succeeds.
bool keepsSeenKey(const std::string& key,
                  const std::map<std::string, std::string>& failedCampgrounds,
                  const std::unordered_set<FetchUnit>& answered);

// The requests per minute and month, "%.1f", or "?" without any send in the last minute.
std::string coverageRate(std::size_t recentSends, std::size_t unitCount);

// The figures of one sweep's coverage diagnostic.
struct CoverageFigures {
    int64_t covered = 0;
    int64_t units = 0;
    int64_t fetched = 0;
    int64_t sites = 0;
    int64_t cached = 0;
    int64_t paused = 0;
    std::string rate;  // as coverageRate gives it
    std::vector<std::string> campgrounds;
};

// "sweep_coverage | 3/4 months_covered | fetched=2 | sites=118 | cached=1 | paused=0 |
// rate=0.5/min/month | campgrounds=Lower Pines,Upper Pines" (campgrounds sorted, once each).
std::string sweepCoverageLine(const CoverageFigures& figures);

// The body of the banner for fresh cards: the longest (then earliest) card's campground, site and
// stay, and how many more there are.
std::string freshOpeningBannerBody(const std::vector<Card>& freshCards);

inline constexpr const char* FRESH_OPENING_BANNER_TITLE = "Campsite opening";

}  // namespace tarnbell
