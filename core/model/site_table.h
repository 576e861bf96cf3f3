#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/base/json_value.h"

namespace tarnbell {

// What kind of campsite the reservation service lists; the raw value is the table's letter.
enum class SiteKind : char {
    standard = 'S',
    tentOnly = 'T',
    rv = 'R',
    group = 'G',
    walkTo = 'W',
    hikeTo = 'H',
    equestrian = 'E',
    boatIn = 'B',
    cabin = 'C',
    management = 'M',
    other = 'O',
};

// The kind a table letter names, or none for any other character.
std::optional<SiteKind> siteKindFromCharacter(char character);

struct SiteFacts {
    SiteKind kind = SiteKind::other;
    bool accessible = false;
    std::optional<int> maxVehicleFeet;  // 0: no vehicle fits
    std::optional<int> maxPeople;

    friend bool operator==(const SiteFacts&, const SiteFacts&) = default;
};

// The built-in facts of the campsites of the covered Yosemite campgrounds, keyed by campsite ID.
// Built once, on first use, from the rows compiled in from resources/site_facts.txt.
class SiteTable {
  public:
    using Map = std::unordered_map<std::string, SiteFacts, TextKeyHash, std::equal_to<>>;
    using IDSet = std::unordered_set<std::string, TextKeyHash, std::equal_to<>>;

    // Campground IDs whose campsites the rows describe. Group and accessible-only searches
    // are offered only there.
    static const IDSet& coveredCampgroundIDs();

    // Facts of one campsite; none for an empty ID (the caller's "absent") or an unlisted one.
    // A hash lookup that allocates nothing: the opening logic asks for every open campsite.
    static std::optional<SiteFacts> facts(std::string_view campsiteID);
    static std::size_t count();
    static std::size_t count(const std::function<bool(const SiteFacts&)>& where);

    // Reads rows "id|kind|accessible|maxVehicleFeet|maxPeople", one to a line. Rows without
    // exactly five fields or without a known kind letter are skipped; a later row with the same
    // ID replaces an earlier one.
    static Map build(std::string_view rowsText);
};

}  // namespace tarnbell
