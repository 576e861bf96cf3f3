#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/day.h"

namespace tarnbell {

// One night at one campsite, as cards, the seen state, the watch's records and page messages
// name it: "campgroundID|campsiteID|yyyy-MM-dd".
struct NightKey {
    std::string campgroundID;
    std::string campsiteID;
    Day night;

    // The key a text names: exactly three pieces split at "|", campground and campsite IDs that
    // are not empty, and a night written exactly "yyyy-MM-dd" that exists. None for anything
    // else, so a key read back is always one the system could have written.
    static std::optional<NightKey> parse(std::string_view text);
    // The key as text; parse(text()) gives the key back.
    std::string text() const { return textOf(campgroundID, campsiteID, night); }
    // The text of the key of these parts, without making the key.
    static std::string textOf(std::string_view campgroundID, std::string_view campsiteID,
                              const Day& night);
    // The "yyyy-MM" of the night: the month the service answers it in.
    std::string monthKey() const { return night.monthKey(); }

    friend bool operator==(const NightKey&, const NightKey&) = default;
    friend std::strong_ordering operator<=>(const NightKey&, const NightKey&) = default;
};

// Readings of a key text of unknown shape, for places that must make the best of one.
// The night: the text after the last "|" read as Day::fromIso reads; none without "|".
std::optional<Day> nightOfKey(std::string_view key);
// The campground: the text before the first "|"; none without "|" or when it is empty.
std::optional<std::string> campgroundIDOfKey(std::string_view key);

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::NightKey> {
    std::size_t operator()(const tarnbell::NightKey& k) const noexcept {
        std::size_t h = std::hash<std::string>{}(k.campgroundID);
        h = h * 31 + std::hash<std::string>{}(k.campsiteID);
        return h * 31 + std::hash<tarnbell::Day>{}(k.night);
    }
};
