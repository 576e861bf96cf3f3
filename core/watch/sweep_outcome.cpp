/*
 * Turns a sweep's target openings into cards and words its results for the log and the banner.
 * makeSweepCards() compares the open keys with two separate histories, nights seen and nights
 * whose page was opened, so a card can be new without being fresh. keepsSeenKey() guards the first
 * history against failed checks, and coverageRate() supplies the rate text that
 * sweepCoverageLine() prints.
 */
#include "core/watch/sweep_outcome.h"

#include <algorithm>
#include <unordered_set>

#include "core/openings/opening_cards.h"
#include "core/watch/watch_text.h"

namespace tarnbell {

SweepCards makeSweepCards(const std::vector<Opening>& targetOpen,
                          const std::set<std::string>& seenKeys,
                          const std::set<std::string>& openedKeys, const SpansFor& spansFor) {
    SweepCards result;
    for (const Opening& opening : targetOpen) {
        result.openKeys.insert(opening.key());
    }
    std::unordered_set<std::string> freshKeys;
    std::unordered_set<std::string> notYetOpened;
    for (const std::string& key : result.openKeys) {
        if (seenKeys.count(key) == 0) {
            freshKeys.insert(key);
        }
        if (openedKeys.count(key) == 0) {
            notYetOpened.insert(key);
        }
    }
    result.cards = fitToSearchLines(buildCards(targetOpen, notYetOpened), spansFor);
    // Freshness is judged after the fitting, on the nights each card still holds. One fresh night
    // is enough to make the whole card fresh.
    for (Card& card : result.cards) {
        const bool fresh = std::any_of(card.keys.begin(), card.keys.end(),
                                       [&](const auto& key) { return freshKeys.count(key) > 0; });
        // Set before the card is copied into the fresh list, so that the copy carries the flag
        // too.
        card.isFresh = fresh;
        if (fresh) {
            result.fresh.push_back(card);
        }
    }
    return result;
}

bool keepsSeenKey(const std::string& key,
                  const std::map<std::string, std::string>& failedCampgrounds,
                  const std::unordered_set<FetchUnit>& answered) {
    // The ID ends at the first bar and the date starts after the last: "100|7|2026-07-04" gives
    // "100" and "2026-07". A key without a bar is taken whole as the ID, with an empty month.
    const std::size_t firstBar = key.find('|');
    const std::string campgroundID = key.substr(0, firstBar);
    auto found = failedCampgrounds.find(campgroundID);
    if (found == failedCampgrounds.end()) {
        return false;
    }
    const std::size_t lastBar = key.rfind('|');
    const std::string month =
        lastBar == std::string::npos ? std::string() : key.substr(lastBar + 1, 7);
    // Answered units are looked up by campground name, not ID, which is why the failed map's value
    // is used.
    return answered.count(FetchUnit(found->second, month)) == 0;
}

std::string coverageRate(std::size_t recentSends, std::size_t unitCount) {
    if (recentSends == 0) {
        return "?";
    }
    // A count of zero units divides by 1 instead; 6 sends over 4 units give "1.5".
    const double divisor = unitCount == 0 ? 1.0 : static_cast<double>(unitCount);
    return formatFixed(static_cast<double>(recentSends) / divisor, 1);
}

std::string sweepCoverageLine(const CoverageFigures& figures) {
    std::vector<std::string> names = figures.campgrounds;
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbouring repeats, so it relies on the sort above.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) {
            joined += ",";
        }
        joined += name;
    }
    std::string line = "sweep_coverage | ";
    line += std::to_string(figures.covered) + "/" + std::to_string(figures.units) + " ";
    line += figures.covered == 1 ? "month" : "months";
    line += "_covered | ";
    line += "fetched=" + std::to_string(figures.fetched);
    line += " | sites=" + std::to_string(figures.sites);
    line += " | cached=" + std::to_string(figures.cached);
    line += " | paused=" + std::to_string(figures.paused);
    // An unknown rate is printed without its unit.
    line +=
        figures.rate == "?" ? std::string(" | rate=?") : " | rate=" + figures.rate + "/min/month";
    line += " | campgrounds=" + joined;
    return line;
}

std::string freshOpeningBannerBody(const std::vector<Card>& freshCards) {
    if (freshCards.empty()) {
        return std::string();
    }
    std::vector<Card> sorted = freshCards;
    sortLongestFirst(sorted);
    const Card& first = sorted.front();
    std::string body = first.campground + " site " + first.site + ", " + first.when;
    if (freshCards.size() >= 2) {
        // The card named in the text is not counted again: three fresh cards end in "(+2 more)".
        body += " (+" + std::to_string(freshCards.size() - 1) + " more)";
    }
    return body;
}

}  // namespace tarnbell
