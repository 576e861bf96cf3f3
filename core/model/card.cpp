/*
 * Converts cards to and from JSON and sorts card lists. Writing and reading use the same key
 * names, so a key changed in one must change in the other. The comparators define the orders, and
 * the sort functions apply them stably.
 */
#include "core/model/card.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "core/base/json_fields.h"

namespace tarnbell {

JSONValue toJSON(const Card& card) {
    std::vector<JSONValue::Object::Pair> members{
        {"campground", card.campground},
        {"campground_id", card.campgroundID},
        {"site", card.site},
        {"loop", card.loop},
        {"when", card.when},
        {"nights", card.nights},
        {"start_iso", card.startISO},
        {"end_iso", card.endISO},
        {"url", card.url},
        {"keys", JSONValue::Array(card.keys.begin(), card.keys.end())},
        {"is_new", card.isNew},
        {"checkin", card.checkin},
        {"checkout", card.checkout},
    };
    // An unset optional leaves its key out instead of writing null, so a reader can tell unknown
    // from false.
    if (card.isFresh) {
        members.emplace_back("is_fresh", *card.isFresh);
    }
    if (card.openSince) {
        members.emplace_back("open_since", *card.openSince);
    }
    if (card.openSinceExact) {
        members.emplace_back("open_since_exact", *card.openSinceExact);
    }
    // Sorting after the optional members are added puts them in their proper places; for example,
    // "is_fresh" lands just before "is_new".
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return JSONValue::Object(std::move(members));
}

std::variant<Card, JSONDataError> cardFromJSON(const JSONValue& value) {
    JSONFields fields(value);
    Card card;
    card.campground = fields.text("campground");
    card.campgroundID = fields.text("campground_id");
    card.site = fields.text("site");
    card.loop = fields.text("loop");
    card.when = fields.text("when");
    card.nights = fields.smallInteger("nights");
    card.startISO = fields.text("start_iso");
    card.endISO = fields.text("end_iso");
    card.url = fields.text("url");
    card.keys = fields.texts("keys");
    card.isNew = fields.boolean("is_new");
    card.checkin = fields.text("checkin");
    card.checkout = fields.text("checkout");
    card.isFresh = fields.optionalBoolean("is_fresh");
    card.openSince = fields.optionalNumber("open_since");
    card.openSinceExact = fields.optionalBoolean("open_since_exact");
    // Errors are checked once, after every field has been read, so a partly filled card never
    // reaches the caller.
    if (fields.error()) {
        return *fields.error();
    }
    return card;
}

// All or nothing: one card with an infinite or NaN openSince rejects the whole list. toJSON() does
// not make this check itself, so lists that may hold such values should come through here.
std::optional<std::vector<JSONValue>> encodeCards(const std::vector<Card>& cards) {
    std::vector<JSONValue> objects;
    objects.reserve(cards.size());
    for (const Card& card : cards) {
        if (card.openSince && !std::isfinite(*card.openSince)) {
            return std::nullopt;
        }
        objects.push_back(toJSON(card));
    }
    return objects;
}

bool CardOrder::longestFirst(const Card& a, const Card& b) {
    if (a.nights != b.nights) {
        return a.nights > b.nights;
    }
    // Dates are compared as text, which matches calendar order for year-month-day strings of equal
    // width.
    return std::tie(a.startISO, a.campground, a.site) < std::tie(b.startISO, b.campground, b.site);
}

// IDs and site names are also compared as text, so site "10" sorts before site "9".
bool CardOrder::bySite(const Card& a, const Card& b) {
    return std::tie(a.campgroundID, a.loop, a.site, a.startISO, a.endISO) <
           std::tie(b.campgroundID, b.loop, b.site, b.startISO, b.endISO);
}

// The order ignores loop, so cards that differ only there count as equal, and stability is what
// keeps their order predictable.
void sortLongestFirst(std::vector<Card>& cards) {
    std::stable_sort(cards.begin(), cards.end(), CardOrder::longestFirst);
}

void sortBySite(std::vector<Card>& cards) {
    std::stable_sort(cards.begin(), cards.end(), CardOrder::bySite);
}

}  // namespace tarnbell
