#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/model/card.h"
#include "core/model/opening.h"

namespace tarnbell {

// Minutes a cart hold lasts on the reservation site.
inline constexpr int HOLD_MINUTES = 15;

// What both a Card and a Run answer: the six read-only values the labels and signatures use.
template <typename T>
concept CardLike = requires(const T& c) {
    { c.campground } -> std::convertible_to<std::string>;
    { c.campgroundID } -> std::convertible_to<std::string>;
    { c.loop } -> std::convertible_to<std::string>;
    { c.site } -> std::convertible_to<std::string>;
    { c.when } -> std::convertible_to<std::string>;
    { c.nights } -> std::convertible_to<int>;
};

// Groups openings into campsites. Two campsites that share site name and loop stay apart.
struct SiteGroupKey {
    std::string campground;
    std::string campgroundID;
    std::string campsiteID;
    std::string site;
    std::string loop;

    friend bool operator==(const SiteGroupKey&, const SiteGroupKey&) = default;
};

// Groups night keys into runs: the card's campground id (its name when the id is empty),
// loop and site.
struct RunGroupKey {
    std::string campgroundID;
    std::string loop;
    std::string site;

    friend bool operator==(const RunGroupKey&, const RunGroupKey&) = default;
};

// The cards of the given openings, one per campsite and run of consecutive nights, in display
// order. A card is new when one of its keys is in `newKeys`. Reads Clock::today() once.
std::vector<Card> buildCards(const std::vector<Opening>& openings,
                             const std::unordered_set<std::string>& newKeys);

// Display order: new first, then more nights, earlier start, campground, site (texts compared
// byte by byte). Both sorts are stable.
bool displayOrder(const Card& a, const Card& b);
std::vector<Card> sortedCards(std::vector<Card> cards);
void sortCards(std::vector<Card>& cards);

// Run order: campground, then site, then stay label. Stable.
void sortRuns(std::vector<Run>& runs);

// Looks a night key up in some map of cards; nullptr when it has none.
using CardLookup = std::function<const Card*(const std::string& key)>;

// Runs of the given night keys, grouped by the cards they belong to, in run order. Keys with no
// card or whose night does not read are skipped; the first card met for a group is its template.
std::vector<Run> runsFromKeys(const std::vector<std::string>& keys, const CardLookup& cardFor);

// The same over any sequence of keys and any map from key to Card (unordered_map, map, ...).
template <typename Keys, typename CardMap>
std::vector<Run> runsFromKeys(const Keys& keys, const CardMap& cards) {
    std::vector<std::string> list;
    for (const auto& key : keys) {
        if constexpr (requires { key.first; }) {
            list.emplace_back(key.first);
        } else {
            list.emplace_back(key);
        }
    }
    return runsFromKeys(list, CardLookup([&cards](const std::string& key) -> const Card* {
                            auto found = cards.find(key);
                            return found == cards.end() ? nullptr : &found->second;
                        }));
}

namespace detail {
std::string cardSig(std::string_view campground, std::string_view campgroundID,
                    std::string_view loop, std::string_view site, std::string_view when);
std::string cardLabel(std::string_view campground, std::string_view loop, std::string_view site,
                      std::string_view when, int nights);
}  // namespace detail

// "campgroundID|loop|site|when" (the campground's name when the id is empty). A card and a run
// with the same five values share it.
template <CardLike C>
std::string cardSig(const C& c) {
    return detail::cardSig(c.campground, c.campgroundID, c.loop, c.site, c.when);
}

// "North Camp · Loop A · site 12 · Fri, Jun 5 → Sun, Jun 7 · 2 nights"; the loop only when
// it is not empty and differs from the campground's name; 0 nights read as 1 night.
template <CardLike C>
std::string cardLabel(const C& c) {
    return detail::cardLabel(c.campground, c.loop, c.site, c.when, c.nights);
}

// "a, b, c" or "a, b, c, +2 more" past `cap` items; "nothing" for none.
std::string shortList(const std::optional<std::vector<std::string>>& items, int cap);

// A site name read as a decimal integer (blanks around it allowed, optional sign); none for
// anything else or a value outside 64 bits.
std::optional<int64_t> siteNum(const std::optional<std::string>& text);

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::SiteGroupKey> {
    std::size_t operator()(const tarnbell::SiteGroupKey& k) const noexcept {
        std::hash<std::string> h;
        std::size_t v = h(k.campground);
        for (const std::string* s : {&k.campgroundID, &k.campsiteID, &k.site, &k.loop}) {
            v = v * 1000003u ^ h(*s);
        }
        return v;
    }
};

template <>
struct std::hash<tarnbell::RunGroupKey> {
    std::size_t operator()(const tarnbell::RunGroupKey& k) const noexcept {
        std::hash<std::string> h;
        return (h(k.campgroundID) * 1000003u ^ h(k.loop)) * 1000003u ^ h(k.site);
    }
};
