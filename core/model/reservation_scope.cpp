/*
 * Maps a campground ID to the key of the scope it books under. The ID is trimmed of blanks and
 * looked up in a set built from the built-in campgrounds; a hit gives the shared key, a miss the
 * trimmed ID. A key passed in again comes back unchanged.
 */
#include "core/model/reservation_scope.h"

#include "core/model/campgrounds.h"

namespace tarnbell {

namespace {

// Spaces and tabs in the wide sense: the tab and every Unicode space separator, as UTF-8.
// Line breaks are not among them.
constexpr std::string_view BLANKS[] = {
    "\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
};

std::string_view trimBlanks(std::string_view text) {
    bool trimmed = true;
    // Blanks of different kinds may be mixed, so passes repeat until one removes nothing. A
    // no-break space, a space and a tab before "123" take three passes, as the list tries tab and
    // space first, and a fourth ends the loop.
    while (trimmed) {
        trimmed = false;
        for (std::string_view blank : BLANKS) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                trimmed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return text;
}

}  // namespace

const std::unordered_set<std::string, TextKeyHash, std::equal_to<>>&
ReservationScope::yosemiteIDs() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::unordered_set<std::string, TextKeyHash, std::equal_to<>> ids = [] {
        std::unordered_set<std::string, TextKeyHash, std::equal_to<>> out;
        for (const auto& [name, id] : Campgrounds::all()) {
            out.insert(id);
        }
        return out;
    }();
    return ids;
}

std::string ReservationScope::key(std::string_view campgroundID) {
    std::string_view trimmed = trimBlanks(campgroundID);
    if (yosemiteIDs().find(trimmed) != yosemiteIDs().end()) {
        return std::string(YOSEMITE);
    }
    return std::string(trimmed);
}

bool ReservationScope::isYosemite(std::string_view campgroundID) {
    return key(campgroundID) == YOSEMITE;
}

}  // namespace tarnbell
