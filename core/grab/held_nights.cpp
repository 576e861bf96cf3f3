/*
 * Reads a card's night keys as days, asks the held-nights view which of them the own cart closed,
 * and translates the answer back into the card's keys.
 */
#include "core/grab/held_nights.h"

#include <map>
#include <optional>

#include "core/model/night_key.h"

namespace tarnbell {

std::set<std::string> ownCartClosureKeys(HeldNightsView& held, const Card& card) {
    std::map<Day, std::string> keyOf;
    for (const std::string& key : card.keys) {
        if (const std::optional<Day> night = nightOfKey(key)) {
            // When two keys read as the same night, the first one is kept.
            keyOf.emplace(*night, key);
        }
    }
    if (keyOf.empty()) {
        return {};
    }
    std::set<Day> nights;
    for (const auto& entry : keyOf) {
        nights.insert(entry.first);
    }
    std::set<std::string> keys;
    for (const Day& night : held.consumeOwnCartClosure(card.url, nights)) {
        if (auto found = keyOf.find(night); found != keyOf.end()) {
            keys.insert(found->second);
        }
    }
    return keys;
}

}  // namespace tarnbell
