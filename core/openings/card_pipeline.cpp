/*
 * Turns a sweep's openings into the cards worth showing now, and re-dates, carries over or
 * annotates cards afterwards. The openings' keys are first sorted into sets; if some key is due,
 * cards are built from all openings, cut to the watched spans, and only then tested against those
 * sets. Dates are inclusive nights throughout: a card's startISO and endISO are its first and last
 * night, while a span's end is the day after its last night. Nothing is stored between calls; what
 * was handled, opened, dispatched or closed belongs to the caller, and only the closing times are
 * modified here.
 */
#include "core/openings/card_pipeline.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/base/fmt_dur.h"
#include "core/base/run_context.h"
#include "core/model/accessible_sites.h"
#include "core/model/date_ranges.h"
#include "core/model/night_key.h"
#include "core/model/rec_gov.h"
#include "core/openings/opening_cards.h"

namespace tarnbell {

namespace {

// The campsite of a card's booking address, and whether the run context learned it to be
// accessible. An empty id stands for "no campsite id".
struct CampsiteFacts {
    std::string campsiteID;
    bool learnedAccessible = false;
};

// A URL that yields no id leaves the empty string and false, and the span filters are still asked
// with those values, so such a card is not dropped here.
CampsiteFacts campsiteFacts(const Card& card) {
    CampsiteFacts facts;
    if (auto id = AccessibleSites::campsiteID(card.url)) {
        facts.campsiteID = *id;
        facts.learnedAccessible = !id->empty() && AccessibleSites::isLearned(*id);
    }
    return facts;
}

}  // namespace

SpansFor spansLookup(const SpansByCampground& spans) {
    // The map is captured by value, so the returned function stays valid after the caller's map
    // changes or is destroyed, at the cost of a copy.
    return [spans](const std::string& campgroundID) {
        auto found = spans.find(campgroundID);
        return found == spans.end() ? std::vector<Span>() : found->second;
    };
}

std::vector<Card> cardsForNewOpenings(const std::vector<Opening>& openings,
                                      const NightKeySet& handled, const NightKeySet& opened,
                                      const NightKeySet& dispatched, const SpansFor& spansFor) {
    NightKeySet all;
    for (const Opening& opening : openings) {
        all.insert(opening.key());
    }
    // A key dispatched earlier in the sweep but not yet handled is fresh without being due: it can
    // mark a card fresh but cannot get one returned. newKeys depends on `opened` alone, so a
    // handled key may still be new.
    NightKeySet fresh;
    NightKeySet due;
    NightKeySet newKeys;
    for (const std::string& key : all) {
        if (!handled.count(key)) {
            fresh.insert(key);
            if (!dispatched.count(key)) {
                due.insert(key);
            }
        }
        if (!opened.count(key)) {
            newKeys.insert(key);
        }
    }
    if (due.empty()) {
        return {};
    }

    std::vector<Card> result;
    for (Card& card : fitToSearchLines(buildCards(openings, newKeys), spansFor)) {
        auto holds = [&card](const NightKeySet& set) {
            return std::any_of(card.keys.begin(), card.keys.end(),
                               [&set](const std::string& key) { return set.count(key) > 0; });
        };
        // The sets are tested after fitting because trimming removes keys; a card whose only due
        // night was cut off must not be returned.
        card.isFresh = holds(fresh);
        if (holds(due)) {
            result.push_back(std::move(card));
        }
    }
    return result;
}

std::vector<Card> fitToSearchLines(const std::vector<Card>& cards, const SpansFor& spansFor) {
    std::vector<Card> fitted;
    fitted.reserve(cards.size());
    for (const Card& card : cards) {
        const std::optional<Day> first = Day::fromIso(card.startISO);
        const std::optional<Day> last = Day::fromIso(card.endISO);
        if (!first || !last) {
            continue;
        }
        const CampsiteFacts facts = campsiteFacts(card);
        // An empty std::function would throw when called, so a missing lookup counts as no spans
        // and the card is dropped.
        const std::vector<Span> spans =
            spansFor ? spansFor(card.campgroundID) : std::vector<Span>();
        if (spans.empty()) {
            continue;
        }

        std::optional<std::pair<Day, Day>> best;
        int bestLength = 0;
        for (const Span& span : spans) {
            if (!span.filter.admits(facts.campsiteID, facts.learnedAccessible)) {
                continue;
            }
            // Nights July 3 to 6 against a span from July 4 to July 6 give from = 4 and to = 5,
            // since the span's end is not a night, so length is 2. Without an overlap, `to` falls
            // before `from`.
            const Day from = std::max(*first, span.start);
            const Day to = std::min(*last, span.end.adding(-1));
            if (to < from) {
                continue;
            }
            const int length = from.days(to) + 1;
            if (length < span.minNights) {
                continue;
            }
            if (!best || length > bestLength) {
                best = std::make_pair(from, to);
                bestLength = length;
            }
        }
        if (!best) {
            continue;
        }
        if (best->first == *first && best->second == *last) {
            fitted.push_back(card);
        } else {
            fitted.push_back(trimmedCard(card, best->first, best->second));
        }
    }
    return fitted;
}

Card trimmedCard(const Card& card, const Day& firstNight, const Day& lastNight) {
    Card trimmed = card;
    trimmed.keys.clear();
    for (const std::string& key : card.keys) {
        // Keys whose night cannot be read are dropped too, as they cannot be placed inside the
        // range.
        std::optional<Day> night = nightOfKey(key);
        if (night && firstNight <= *night && *night <= lastNight) {
            trimmed.keys.push_back(key);
        }
    }
    // Both ends are nights, hence the added one: July 4 to 6 is 3 nights with checkout on July 7.
    // The count comes from the dates, not from the number of keys kept.
    trimmed.nights = firstNight.days(lastNight) + 1;
    trimmed.startISO = firstNight.iso();
    trimmed.endISO = lastNight.iso();
    trimmed.when = stayWhen(firstNight, lastNight);
    trimmed.checkin = RecGov::formatDay(firstNight);
    trimmed.checkout = RecGov::formatDay(lastNight.adding(1));
    return trimmed;
}

std::set<Day> monthsCovering(const Card& card, const std::vector<Span>& spans) {
    const std::optional<Day> first = Day::fromIso(card.startISO);
    const std::optional<Day> last = Day::fromIso(card.endISO);
    if (!first || !last) {
        return {};
    }
    const CampsiteFacts facts = campsiteFacts(card);
    std::vector<Span> counting;
    for (const Span& span : spans) {
        if (*first < span.start || !(*last < span.end)) {
            continue;
        }
        // A card as long as the span already fills it, so a 3-night card adds no months for a
        // 3-night span but does for a 5-night one.
        if (card.nights < span.minNights || card.nights >= span.nights()) {
            continue;
        }
        if (!span.filter.admits(facts.campsiteID, facts.learnedAccessible)) {
            continue;
        }
        counting.push_back(span);
    }
    const std::vector<Day> months = monthsToFetch(counting);
    return std::set<Day>(months.begin(), months.end());
}

Card cardForRun(const Run& run) {
    Card card = run.card;
    card.when = run.when;
    card.nights = run.nights;
    card.keys = run.keys;
    std::optional<Day> earliest;
    std::optional<Day> latest;
    for (const std::string& key : run.keys) {
        // The keys need not be in order, so both ends are searched for. Unreadable keys are
        // skipped, and if none can be read the dates copied from run.card remain.
        if (std::optional<Day> night = nightOfKey(key)) {
            if (!earliest || *night < *earliest) {
                earliest = night;
            }
            if (!latest || *latest < *night) {
                latest = night;
            }
        }
    }
    if (earliest && latest) {
        card.startISO = earliest->iso();
        card.endISO = latest->iso();
        card.checkin = RecGov::formatDay(*earliest);
        card.checkout = RecGov::formatDay(latest->adding(1));
    }
    return card;
}

std::vector<Card> carriedCards(const std::unordered_map<std::string, Card>& earlier,
                               const NightKeySet& shown,
                               const std::unordered_set<std::string>& unknownCampgrounds) {
    using Stay = std::tuple<std::string, std::string, std::string, std::string, std::string>;
    std::set<Stay> taken;
    std::vector<Card> carried;
    for (const auto& [key, card] : earlier) {
        // The failed campgrounds are matched against card.campground, not campgroundID, so the
        // caller's set must hold the same kind of value.
        if (shown.count(key) || !unknownCampgrounds.count(card.campground)) {
            continue;
        }
        Stay stay{card.campgroundID, card.loop, card.site, card.startISO, card.endISO};
        // Several keys can lead to the same stay; the first one met claims it and later ones are
        // skipped. The map is unordered, so which copy wins is not fixed.
        if (!taken.insert(std::move(stay)).second) {
            continue;
        }
        Card copy = card;
        copy.isFresh = false;
        carried.push_back(std::move(copy));
    }
    return carried;
}

std::string freedNote(std::unordered_map<std::string, double>& closedAt, const std::string& sig) {
    auto found = closedAt.find(sig);
    if (found == closedAt.end()) {
        return {};
    }
    const double elapsed = Clock::now() - found->second;
    // Erased before the checks below, so an entry that is too old is consumed as well and a second
    // call for the same signature returns nothing. The time must be read first, because erasing
    // invalidates `found`.
    closedAt.erase(found);
    // NaN (a stored time that was not a number) fails both tests and says nothing either.
    if (!(elapsed >= 0) || elapsed > FREED_HORIZON) {
        return {};
    }
    std::string note = " \xC2\xB7 back after ";
    note += fmtDur(elapsed);
    const double minutes = elapsed / 60;
    // The upper bound is exclusive: 900 s is 15 minutes and gets the extra text, while 1020 s is
    // exactly 17 and does not.
    if (minutes >= 14 && minutes < 17) {
        note += " \xC2\xB7 a cart hold lapsed";
    }
    return note;
}

}  // namespace tarnbell
