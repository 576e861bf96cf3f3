/*
 * Converts between night keys and their text. parse is strict and checks all three pieces, while
 * the two free functions look at just the piece they return.
 */
#include "core/model/night_key.h"

namespace tarnbell {

std::optional<NightKey> NightKey::parse(std::string_view text) {
    const size_t first = text.find('|');
    if (first == std::string_view::npos || first == 0) {
        return std::nullopt;
    }
    // For "12|7|2025-06-01", first is 2 and second is 4, giving "12", "7" and the date. Two bars
    // side by side would mean an empty campsite ID.
    const size_t second = text.find('|', first + 1);
    if (second == std::string_view::npos || second == first + 1) {
        return std::nullopt;
    }
    // A third "|" leaves a night piece that is not ten characters of a day, so it is refused there.
    const std::optional<Day> night = Day::fromIsoExact(text.substr(second + 1));
    if (!night) {
        return std::nullopt;
    }
    return NightKey{std::string(text.substr(0, first)),
                    std::string(text.substr(first + 1, second - first - 1)), *night};
}

std::string NightKey::textOf(std::string_view campgroundID, std::string_view campsiteID,
                             const Day& night) {
    std::string out;
    // Twelve covers the two bars and a ten-character date.
    out.reserve(campgroundID.size() + campsiteID.size() + 12);
    out += campgroundID;
    out += '|';
    out += campsiteID;
    out += '|';
    out += night.iso();
    return out;
}

std::optional<Day> nightOfKey(std::string_view key) {
    // Searching from the end means "a|b|c|2025-06-01" still offers its date here, although parse
    // refuses it.
    const size_t bar = key.rfind('|');
    if (bar == std::string_view::npos) {
        return std::nullopt;
    }
    return Day::fromIso(key.substr(bar + 1));
}

std::optional<std::string> campgroundIDOfKey(std::string_view key) {
    const size_t bar = key.find('|');
    if (bar == std::string_view::npos || bar == 0) {
        return std::nullopt;
    }
    return std::string(key.substr(0, bar));
}

}  // namespace tarnbell
