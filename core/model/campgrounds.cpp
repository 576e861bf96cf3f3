/*
 * Holds the fixed campground tables and builds the joined list, name list, ID map and presets from
 * them. Each derived table is a function-local static that calls the tables it needs, so it is
 * built on first use, in the right order, and the returned references stay valid while the program
 * runs.
 */
#include "core/model/campgrounds.h"

namespace tarnbell {

const std::vector<Campgrounds::Pair>& Campgrounds::valley() {
    static const std::vector<Pair> table{
        {"Upper Pines", "232447"},
        {"Lower Pines", "232450"},
        {"North Pines", "232449"},
    };
    return table;
}

const std::vector<Campgrounds::Pair>& Campgrounds::outsideValley() {
    static const std::vector<Pair> table{
        {"Wawona", "232446"},
        {"Hodgdon Meadow", "232451"},
        {"Crane Flat", "232452"},
        {"Bridalveil Creek", "232453"},
    };
    return table;
}

const std::vector<Campgrounds::Pair>& Campgrounds::all() {
    static const std::vector<Pair> table = [] {
        std::vector<Pair> joined = valley();
        joined.insert(joined.end(), outsideValley().begin(), outsideValley().end());
        return joined;
    }();
    return table;
}

const std::vector<std::string>& Campgrounds::names() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& [name, id] : all()) {
            out.push_back(name);
        }
        return out;
    }();
    return list;
}

const OrderedDict<std::string>& Campgrounds::byName() {
    static const OrderedDict<std::string> map = [] {
        OrderedDict<std::string> out;
        // Relies on names being distinct across both base tables, since a name is the key here.
        for (const auto& [name, id] : all()) {
            out.set(name, id);
        }
        return out;
    }();
    return map;
}

// The names must be spelled as in valley(), because they are copied unchecked into the premium
// preset as member names.
const std::vector<std::pair<std::string, std::set<int>>>& Campgrounds::yosemitePremiumSites() {
    static const std::vector<std::pair<std::string, std::set<int>>> table{
        {"North Pines", {502, 504, 506, 520, 522, 524, 526}},
        {"Lower Pines", {60, 62, 63}},
    };
    return table;
}

const std::map<std::string, Preset>& Campgrounds::presets() {
    static const std::map<std::string, Preset> table = [] {
        Preset allValley{ALL_YOSEMITE_NAME, {}};
        // Members come from valley(), so a campground added there joins this preset too. The
        // nullopt means no site restriction.
        for (const auto& [name, id] : valley()) {
            allValley.campgrounds.push_back({name, std::nullopt});
        }
        Preset premium{PREMIUM_NAME, {}};
        for (const auto& [name, sites] : yosemitePremiumSites()) {
            premium.campgrounds.push_back({name, sites});
        }
        return std::map<std::string, Preset>{{allValley.name, allValley}, {premium.name, premium}};
    }();
    return table;
}

// The map in presets() sorts by name, so the order for display is kept separately. A new preset
// has to be added to both.
const std::vector<std::string>& Campgrounds::presetOrder() {
    static const std::vector<std::string> order{ALL_YOSEMITE_NAME, PREMIUM_NAME};
    return order;
}

// The match is exact, including case. The key is copied into a std::string because the map's
// default comparison cannot look up a string_view.
bool Campgrounds::isPresetName(std::string_view name) {
    return presets().find(std::string(name)) != presets().end();
}

}  // namespace tarnbell
