/*
 * Prepares watch results for publication as maps from night key to card. perNightMap spreads the
 * cards over their nights, carryOverFailedNights fills in nights whose fetch gave no answer, and
 * keysMissingFrom compares two such maps. The remaining functions derive display text, a card
 * order and an address from cards or ranges.
 */
#include "core/openings/watch_publication.h"

#include <algorithm>
#include <tuple>

namespace tarnbell {

NightCardMap perNightMap(const std::vector<Card>& cards) {
    NightCardMap map;
    for (const Card& card : cards) {
        for (const std::string& key : card.keys) {
            // When two cards hold the same key, the later one wins.
            map.insert_or_assign(key, card);
        }
    }
    return map;
}

void carryOverFailedNights(NightCardMap& map, const std::optional<NightCardMap>& previous,
                           const std::unordered_set<std::string>& unknownCampgrounds,
                           const std::unordered_set<FetchUnit>& answered) {
    if (unknownCampgrounds.empty() || !previous) {
        return;
    }
    for (const auto& [key, card] : *previous) {
        if (unknownCampgrounds.count(card.campground) == 0) {
            continue;
        }
        // An answered unit is up to date, so a night missing from it is really gone and must not
        // be revived from the previous map.
        if (answered.count(OpenClock::unit(card.campground, key)) > 0) {
            continue;
        }
        // Never overwrites: a card already in the new map beats the carried one.
        map.try_emplace(key, card);
    }
}

std::unordered_map<std::string, std::string> nightCampgrounds(const NightCardMap& map) {
    std::unordered_map<std::string, std::string> names;
    names.reserve(map.size());
    for (const auto& [key, card] : map) {
        names.emplace(key, card.campground);
    }
    return names;
}

std::vector<std::string> keysMissingFrom(const NightCardMap& a, const NightCardMap& b) {
    std::vector<std::string> keys;
    for (const auto& entry : a) {
        if (b.count(entry.first) == 0) {
            keys.push_back(entry.first);
        }
    }
    // Sorted so that the result does not depend on the map's iteration order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string nearbyWindowText(const std::vector<Span>& ranges) {
    if (ranges.empty()) {
        return std::string();
    }
    // A span's end is exclusive, hence the step back: a start of Jun 5 and an end of Jun 8 show
    // Jun 5 to Jun 7. Ranges must come in ascending order, and gaps between them do not show.
    return ranges.front().start.iso() + ".." + ranges.back().end.adding(-1).iso();
}

std::vector<Card> sortedCarriedCards(std::vector<Card> carried) {
    // Sites compare as text, so "10" sorts before "9".
    std::stable_sort(carried.begin(), carried.end(), [](const Card& a, const Card& b) {
        return std::tie(a.campgroundID, a.loop, a.site, a.startISO, a.endISO) <
               std::tie(b.campgroundID, b.loop, b.site, b.startISO, b.endISO);
    });
    return carried;
}

std::optional<std::string> prewarmAddress(const std::vector<Card>& watched,
                                          const std::vector<Card>& nearby) {
    // Watched cards take precedence; a nearby card's address is used when no watched card has one.
    for (const std::vector<Card>* list : {&watched, &nearby}) {
        for (const Card& card : *list) {
            if (!card.url.empty()) {
                return card.url;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell
