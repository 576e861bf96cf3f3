#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// One campsite for a run of consecutive open nights, as the user sees it. The last three
// fields are set by the openings logic when it knows them; none by default.
struct Card {
    std::string campground;              // "campground": the campground's name
    std::string campgroundID;            // "campground_id"
    std::string site;                    // "site"
    std::string loop;                    // "loop"
    std::string when;                    // "when": check-in day, " → ", check-out day
    int nights = 0;                      // "nights"
    std::string startISO;                // "start_iso": the first night
    std::string endISO;                  // "end_iso": the last night
    std::string url;                     // "url": the campsite's page (RecGov::campsiteURL)
    std::vector<std::string> keys;       // "keys": opening keys of its nights, in night order
    bool isNew = false;                  // "is_new": one of its nights is new in this check
    std::string checkin;                 // "checkin": first night, in RecGov::DATE_FORMAT
    std::string checkout;                // "checkout": the day after the last night, same form
    std::optional<bool> isFresh;         // "is_fresh"
    std::optional<double> openSince;     // "open_since": seconds since 1970
    std::optional<bool> openSinceExact;  // "open_since_exact"

    Card() = default;
    Card(std::string campground, std::string campgroundID, std::string site, std::string loop,
         std::string when, int nights, std::string startISO, std::string endISO, std::string url,
         std::vector<std::string> keys, bool isNew, std::string checkin, std::string checkout,
         std::optional<bool> isFresh = std::nullopt, std::optional<double> openSince = std::nullopt,
         std::optional<bool> openSinceExact = std::nullopt)
        : campground(std::move(campground)),
          campgroundID(std::move(campgroundID)),
          site(std::move(site)),
          loop(std::move(loop)),
          when(std::move(when)),
          nights(nights),
          startISO(std::move(startISO)),
          endISO(std::move(endISO)),
          url(std::move(url)),
          keys(std::move(keys)),
          isNew(isNew),
          checkin(std::move(checkin)),
          checkout(std::move(checkout)),
          isFresh(isFresh),
          openSince(openSince),
          openSinceExact(openSinceExact) {}

    friend bool operator==(const Card&, const Card&) = default;
};

// Consecutive open nights at one site together with their card. No JSON form.
struct Run {
    std::string campground;
    std::string campgroundID;
    std::string loop;
    std::string site;
    int nights = 0;
    std::string when;
    std::vector<std::string> keys;
    Card card;

    friend bool operator==(const Run&, const Run&) = default;
};

// The card's JSON object, keys in sorted order; the three optional keys only when they hold a
// value.
JSONValue toJSON(const Card& card);
// Requires the thirteen other keys; takes the optional three when present.
std::variant<Card, JSONDataError> cardFromJSON(const JSONValue& value);

// The cards as JSON objects, or none when a card holds a value JSON cannot carry (an
// open_since that is not a finite number).
std::optional<std::vector<JSONValue>> encodeCards(const std::vector<Card>& cards);

// The two orders in which cards are sorted. Both are strict weak orders on the compared fields
// only; sorting with them must be stable so equal cards keep their input order.
struct CardOrder {
    // More nights first; then earlier startISO; then campground; then site. The watch's sweep.
    static bool longestFirst(const Card& a, const Card& b);
    // campgroundID, loop, site, startISO, endISO. Nearby openings and per-campground results.
    static bool bySite(const Card& a, const Card& b);
};

// Stable sorts in the orders above.
void sortLongestFirst(std::vector<Card>& cards);
void sortBySite(std::vector<Card>& cards);

}  // namespace tarnbell
