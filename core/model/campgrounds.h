#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// A named group of built-in campgrounds that the user can enable like a campground name.
struct Preset {
    struct Member {
        std::string name;
        // Only these site numbers; every site when absent.
        std::optional<std::set<int>> sites;
        friend bool operator==(const Member&, const Member&) = default;
    };

    std::string name;
    std::vector<Member> campgrounds;
    friend bool operator==(const Preset&, const Preset&) = default;
};

// The Yosemite campgrounds the system knows without any file, and the presets over them.
struct Campgrounds {
    // (name, campground ID) pairs.
    using Pair = std::pair<std::string, std::string>;

    static const std::vector<Pair>& valley();
    static const std::vector<Pair>& outsideValley();
    // valley() followed by outsideValley().
    static const std::vector<Pair>& all();
    static const std::vector<std::string>& names();
    // Name to ID, in the order of all().
    static const OrderedDict<std::string>& byName();

    static constexpr const char* ALL_YOSEMITE_NAME = "All Yosemite Valley Sites";
    static constexpr const char* PREMIUM_NAME = "Yosemite Valley Premium";

    static const std::vector<std::pair<std::string, std::set<int>>>& yosemitePremiumSites();
    static const std::map<std::string, Preset>& presets();
    // The order in which presets are offered.
    static const std::vector<std::string>& presetOrder();
    static bool isPresetName(std::string_view name);
};

}  // namespace tarnbell
