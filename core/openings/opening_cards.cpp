/*
 * Turns single open nights into what the user reads: cards and runs, each covering consecutive
 * nights of one site, plus their signatures, labels and short lists. Both builders work alike:
 * they group nights by site in first-met order, split each group into consecutive stretches, fill
 * one entry per stretch and sort the result. buildCards() starts from openings, while
 * runsFromKeys() starts from night keys and finds the card of each through a lookup. Nothing is
 * kept between calls, but both read today's date for the year used in the stay text.
 */
#include "core/openings/opening_cards.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/base/run_context.h"
#include "core/model/date_ranges.h"
#include "core/model/night_key.h"
#include "core/model/rec_gov.h"

namespace tarnbell {

namespace {

constexpr std::string_view SEPARATOR = " \xC2\xB7 ";  // " · "
// One campsite's openings while the cards are built: its distinct nights in first-seen order.
struct SiteGroup {
    std::vector<Day> nights;
    std::unordered_set<Day> seen;
};

// Blanks and line breaks that may surround a site name, Unicode ones included: the byte length
// of the one at the front of `s`, 0 when there is none.
size_t leadingBlankLength(std::string_view s) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) {
        return 0;
    }
    const unsigned char c = at(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // U+0085 and U+00A0, which take two bytes each in UTF-8.
    if (c == 0xC2 && s.size() >= 2 && (at(1) == 0x85 || at(1) == 0xA0)) {
        return 2;
    }
    if (s.size() >= 3) {
        const unsigned char c1 = at(1), c2 = at(2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) {
            return 3;  // U+1680
        }
        if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
            return 3;  // U+2000...U+200A, U+2028, U+2029, U+202F
        }
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) {
            return 3;  // U+205F
        }
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) {
            return 3;  // U+3000
        }
    }
    return 0;
}

size_t trailingBlankLength(std::string_view s) {
    // Tries tails of one to three bytes and accepts one only if the blank fills it exactly. U+3000
    // at the end is found at n = 3, because its last one or two bytes alone are not a blank.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        std::string_view tail = s.substr(s.size() - n);
        if (leadingBlankLength(tail) == n) {
            return n;
        }
    }
    return 0;
}

std::string_view trimBlanks(std::string_view s) {
    while (size_t n = leadingBlankLength(s)) {
        s.remove_prefix(n);
    }
    while (size_t n = trailingBlankLength(s)) {
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace

std::vector<Card> buildCards(const std::vector<Opening>& openings,
                             const std::unordered_set<std::string>& newKeys) {
    if (openings.empty()) {
        return {};
    }
    const int currentYear = Clock::today().year;

    // The map has no dependable iteration order, so this list keeps the sites in first-met order.
    // Cards that tie in the final stable sort then come out the same way for the same input.
    std::vector<SiteGroupKey> order;
    std::unordered_map<SiteGroupKey, SiteGroup> groups;
    for (const Opening& opening : openings) {
        SiteGroupKey key{opening.campground, opening.campgroundID, opening.campsiteID, opening.site,
                         opening.loop};
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) {
            order.push_back(std::move(key));
        }
        // A night listed twice for one site is taken once, so it cannot add a second key to the
        // card.
        if (it->second.seen.insert(opening.night).second) {
            it->second.nights.push_back(opening.night);
        }
    }

    std::vector<Card> cards;
    for (const SiteGroupKey& key : order) {
        const SiteGroup& group = groups.at(key);
        const std::string url = RecGov::campsiteURL(key.campsiteID).value_or(std::string());
        // One card per unbroken stretch: open nights of 4, 5 and 7 July give a card for 4 to 5 and
        // another for 7.
        for (const auto& [first, last] : groupConsecutive(group.nights)) {
            Card card;
            card.campground = key.campground;
            card.campgroundID = key.campgroundID;
            card.site = key.site;
            card.loop = key.loop;
            card.when = stayWhenIn(first, last, currentYear);
            // Both ends count as nights, hence the added one: 4 to 5 July is one day apart but two
            // nights.
            card.nights = first.days(last) + 1;
            card.startISO = first.iso();
            card.endISO = last.iso();
            card.url = url;
            // The group holds the nights of all its stretches, so those outside this one are
            // filtered out. The keys follow first-seen order, not date order.
            for (const Day& night : group.nights) {
                if (first <= night && night <= last) {
                    card.keys.push_back(NightKey::textOf(key.campgroundID, key.campsiteID, night));
                }
            }
            // One new night is enough to mark the whole card as new.
            card.isNew = std::any_of(card.keys.begin(), card.keys.end(),
                                     [&](const std::string& k) { return newKeys.count(k) > 0; });
            card.checkin = RecGov::formatDay(first);
            // The guest leaves on the day after the last night, so a stay covering the nights of 4
            // and 5 July checks out on the 6th.
            card.checkout = RecGov::formatDay(last.adding(1));
            cards.push_back(std::move(card));
        }
    }
    sortCards(cards);
    return cards;
}

// New cards come first, then longer stays, earlier starts, campground and site name. ISO dates
// sort by time when compared as text. Two cards equal in all five give false both ways, as
// std::stable_sort requires.
bool displayOrder(const Card& a, const Card& b) {
    if (a.isNew != b.isNew) {
        return a.isNew;
    }
    if (a.nights != b.nights) {
        return a.nights > b.nights;
    }
    if (a.startISO != b.startISO) {
        return a.startISO < b.startISO;
    }
    if (a.campground != b.campground) {
        return a.campground < b.campground;
    }
    return a.site < b.site;
}

std::vector<Card> sortedCards(std::vector<Card> cards) {
    sortCards(cards);
    return cards;
}

void sortCards(std::vector<Card>& cards) {
    std::stable_sort(cards.begin(), cards.end(), displayOrder);
}

void sortRuns(std::vector<Run>& runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        if (a.campground != b.campground) {
            return a.campground < b.campground;
        }
        if (a.site != b.site) {
            return a.site < b.site;
        }
        // This compares the display text of the stay, not its dates. Runs equal in all three
        // fields keep the order they were built in.
        return a.when < b.when;
    });
}

// Keys with no card or no readable night are skipped, and without a lookup function the result is
// empty. The card pointers are held until the runs are built, so a later lookup must not
// invalidate a card returned earlier.
std::vector<Run> runsFromKeys(const std::vector<std::string>& keys, const CardLookup& cardFor) {
    struct Group {
        const Card* templateCard = nullptr;
        std::vector<Day> nights;  // first-met order
        std::unordered_map<Day, std::vector<std::string>> keysByNight;
    };
    std::vector<RunGroupKey> order;
    std::unordered_map<RunGroupKey, Group> groups;

    for (const std::string& key : keys) {
        const Card* card = cardFor ? cardFor(key) : nullptr;
        if (card == nullptr) {
            continue;
        }
        std::optional<Day> night = nightOfKey(key);
        if (!night) {
            continue;
        }
        // The campground name stands in for a missing ID, and the run's campgroundID then carries
        // that name too. The campsite ID is not part of the group, so two campsites with the same
        // loop and site name share one run.
        RunGroupKey groupKey{card->campgroundID.empty() ? card->campground : card->campgroundID,
                             card->loop, card->site};
        auto [it, inserted] = groups.try_emplace(groupKey);
        if (inserted) {
            order.push_back(std::move(groupKey));
            // The first card met supplies the campground name and the card copied into each run of
            // the group; later cards add only their nights and keys.
            it->second.templateCard = card;
        }
        auto& list = it->second.keysByNight[*night];
        // An empty list means the night is new to the group. The key must be pushed after this
        // test, or the night would never be recorded.
        if (list.empty()) {
            it->second.nights.push_back(*night);
        }
        list.push_back(key);
    }

    std::vector<Run> runs;
    if (order.empty()) {
        return runs;
    }
    const int currentYear = Clock::today().year;
    for (const RunGroupKey& groupKey : order) {
        const Group& group = groups.at(groupKey);
        for (const auto& [first, last] : groupConsecutive(group.nights)) {
            Run run;
            run.campground = group.templateCard->campground;
            run.campgroundID = groupKey.campgroundID;
            run.loop = groupKey.loop;
            run.site = groupKey.site;
            run.nights = first.days(last) + 1;
            run.when = stayWhenIn(first, last, currentYear);
            // Walking the stretch day by day puts the keys in date order, whatever order they came
            // in; keys sharing a night keep their input order.
            for (int i = 0; i < run.nights; ++i) {
                auto found = group.keysByNight.find(first.adding(i));
                if (found != group.keysByNight.end()) {
                    run.keys.insert(run.keys.end(), found->second.begin(), found->second.end());
                }
            }
            run.card = *group.templateCard;
            runs.push_back(std::move(run));
        }
    }
    sortRuns(runs);
    return runs;
}

namespace detail {

std::string cardSig(std::string_view campground, std::string_view campgroundID,
                    std::string_view loop, std::string_view site, std::string_view when) {
    // Uses the same fallback from ID to name as the grouping of runs. An empty loop still leaves
    // its bar, as in "100||7|" followed by the stay text, so the parts keep their places. Other
    // dates give another signature.
    std::string sig(campgroundID.empty() ? campground : campgroundID);
    sig += '|';
    sig += loop;
    sig += '|';
    sig += site;
    sig += '|';
    sig += when;
    return sig;
}

std::string cardLabel(std::string_view campground, std::string_view loop, std::string_view site,
                      std::string_view when, int nights) {
    std::string label(campground);
    // A loop named like its campground would only repeat it, so it is left out.
    if (!loop.empty() && loop != campground) {
        label += SEPARATOR;
        label += loop;
    }
    label += SEPARATOR;
    label += "site ";
    label += site;
    label += SEPARATOR;
    label += when;
    label += SEPARATOR;
    // A count of 0 is shown as "1 night".
    const int count = nights == 0 ? 1 : nights;
    label += std::to_string(count);
    label += count == 1 ? " night" : " nights";
    return label;
}

}  // namespace detail

std::string shortList(const std::optional<std::vector<std::string>>& items, int cap) {
    if (!items || items->empty()) {
        return "nothing";
    }
    // A negative cap counts as 0, since casting it directly would give a huge limit. Five items
    // with a cap of 3 show three and then "+2 more".
    const size_t limit = static_cast<size_t>(std::max(cap, 0));
    std::string text;
    const size_t shown = std::min(limit, items->size());
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += (*items)[i];
    }
    if (items->size() > limit) {
        text += ", +";
        text += std::to_string(items->size() - limit);
        text += " more";
    }
    return text;
}

std::optional<int64_t> siteNum(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string_view s = trimBlanks(*text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        // Only one sign is taken off, so "+-5" still has a "-" in front of its digits and is
        // refused below.
        s.remove_prefix(1);
    }
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read the magnitude as unsigned so that the most negative value still fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // Digits that exceed 64 unsigned bits are reported as an error here and give no number.
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) {
            return std::nullopt;
        }
        // The lowest value has a magnitude one above the largest positive one, so it cannot be
        // made by negating an int64_t. "-9223372036854775808" is therefore answered directly.
        return magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive) {
        return std::nullopt;
    }
    return static_cast<int64_t>(magnitude);
}

}  // namespace tarnbell
