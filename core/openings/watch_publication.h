#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/card.h"
#include "core/model/span.h"
#include "core/openings/open_clock.h"

namespace tarnbell {

// The last nearby publication the owner accepted: the rows as sent and the window.
struct NearbyPublication {
    std::vector<Card> cards;
    std::string window;

    friend bool operator==(const NearbyPublication&, const NearbyPublication&) = default;
};

// The open nights of one inventory stream: night key -> the card that shows it.
using NightCardMap = std::map<std::string, Card>;

// Each night key of the cards mapped to its card; a later card wins a shared key.
NightCardMap perNightMap(const std::vector<Card>& cards);

// Keeps the nights of campgrounds whose check failed: each previous key whose card's campground
// is unknown this sweep and whose campground-month did not answer is added back (unless the new
// map already has it), so the night stays open as last seen until its month answers again.
void carryOverFailedNights(NightCardMap& map, const std::optional<NightCardMap>& previous,
                           const std::unordered_set<std::string>& unknownCampgrounds,
                           const std::unordered_set<FetchUnit>& answered);

// The map as night key -> campground name, for the open-duration clock.
std::unordered_map<std::string, std::string> nightCampgrounds(const NightCardMap& map);

// The keys of `a` that `b` lacks, in ascending order.
std::vector<std::string> keysMissingFrom(const NightCardMap& a, const NightCardMap& b);

// "2025-07-01..2025-07-15": the first window's first night and the last window's last night;
// empty without windows.
std::string nearbyWindowText(const std::vector<Span>& ranges);

// The carried cards of a stream, sorted by campground id, loop, site, start and end day.
std::vector<Card> sortedCarriedCards(std::vector<Card> carried);

// The first card with an address to load ahead of need: the watched cards first, then the nearby
// ones; none when no card has one.
std::optional<std::string> prewarmAddress(const std::vector<Card>& watched,
                                          const std::vector<Card>& nearby);

}  // namespace tarnbell
