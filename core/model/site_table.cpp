/*
 * Parses the compiled-in campsite rows into a hash map and answers lookups and counts from it. The
 * first call to facts or count builds the map through builtInMap, and later calls share that one
 * map, which is never changed afterwards. build itself keeps no state and can be run on other
 * text. The covered campground IDs are a separate fixed list, not derived from the rows, so the
 * two must be kept in agreement by hand.
 */
#include "core/model/site_table.h"

#include <charconv>
#include <vector>

namespace tarnbell {

namespace detail {
// Generated at build time from resources/site_facts.txt.
std::string_view siteFactsText();
}  // namespace detail

namespace {

// Gives one piece more than there are separators: "a||b" makes three, the middle one empty, and
// empty text makes one empty piece. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// An empty field is unknown; so is one that is not a plain decimal integer.
std::optional<int> readOptionalInteger(std::string_view field) {
    if (field.empty()) {
        return std::nullopt;
    }
    // std::from_chars takes no leading plus, so it is removed first: "+35" reads as 35. A minus
    // after it is refused here, because "+-5" would otherwise read as -5.
    if (field.front() == '+') {
        field.remove_prefix(1);
        if (field.empty() || field.front() == '-') {
            return std::nullopt;
        }
    }
    int value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Checking the end position rejects trailing characters such as "35ft"; a number too large for
    // int sets the error.
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

// Counts the lines first so the map is built with its full capacity reserved, whatever the
// table's length.
std::size_t countLines(std::string_view text) {
    std::size_t lines = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
        }
    }
    // The last row may have no newline after it, hence the extra one. The count only sizes the
    // reservation, so blank or skipped rows do no harm.
    return lines + 1;
}

const SiteTable::Map& builtInMap() {
    // Initialisation of a local static runs once even when several threads arrive together.
    static const SiteTable::Map map = SiteTable::build(detail::siteFactsText());
    return map;
}

}  // namespace

std::optional<SiteKind> siteKindFromCharacter(char character) {
    switch (character) {
        case 'S':
        case 'T':
        case 'R':
        case 'G':
        case 'W':
        case 'H':
        case 'E':
        case 'B':
        case 'C':
        case 'M':
        case 'O':
            // The cast is valid because each enumerator's value is its letter. A new kind needs a
            // case above, or build skips its rows.
            return static_cast<SiteKind>(character);
        default:
            return std::nullopt;
    }
}

SiteTable::Map SiteTable::build(std::string_view rowsText) {
    Map map;
    map.reserve(countLines(rowsText));
    for (std::string_view row : splitKeepingEmpty(rowsText, '\n')) {
        // Rows ending in CR LF would otherwise carry the CR in their last field, and the people
        // limit would read as unknown.
        if (!row.empty() && row.back() == '\r') {
            row.remove_suffix(1);
        }
        std::vector<std::string_view> fields = splitKeepingEmpty(row, '|');
        // The empty check must precede the call to front() below. A blank line yields one field
        // and is dropped here.
        if (fields.size() != 5 || fields[1].empty()) {
            continue;
        }
        std::optional<SiteKind> kind = siteKindFromCharacter(fields[1].front());
        if (!kind) {
            continue;
        }
        // Only an exact "1" means accessible. The row "7|S|1||6" gives a standard, accessible site
        // with an unknown vehicle limit and room for 6.
        SiteFacts facts{*kind, fields[2] == "1", readOptionalInteger(fields[3]),
                        readOptionalInteger(fields[4])};
        // The key is an owned copy, so the map does not depend on `rowsText` staying alive.
        map.insert_or_assign(std::string(fields[0]), facts);
    }
    return map;
}

const SiteTable::IDSet& SiteTable::coveredCampgroundIDs() {
    static const IDSet ids{
        "232446",   "232447",   "232448",   "232449",   "232450",   "232451",
        "232452",   "232453",   "10004152", "10083567", "10083831", "10083840",
        "10083845", "10220609", "10346420", "10390880",
    };
    return ids;
}

std::optional<SiteFacts> SiteTable::facts(std::string_view campsiteID) {
    // build does not refuse a row whose ID is empty, so this check is what keeps an absent ID from
    // ever matching one.
    if (campsiteID.empty()) {
        return std::nullopt;
    }
    const Map& map = builtInMap();
    auto found = map.find(campsiteID);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t SiteTable::count() {
    return builtInMap().size();
}

// Walks the whole map and calls `where` once per site, unlike the single lookup in facts.
std::size_t SiteTable::count(const std::function<bool(const SiteFacts&)>& where) {
    std::size_t matching = 0;
    for (const auto& [id, facts] : builtInMap()) {
        if (where(facts)) {
            ++matching;
        }
    }
    return matching;
}

}  // namespace tarnbell
