#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/campgrounds.h"

namespace tarnbell {

// One watched campground: its display name and its Recreation.gov campground ID.
struct WatchTarget {
    std::string name;
    std::string id;

    friend bool operator==(const WatchTarget&, const WatchTarget&) = default;
};

// Campground name to the site numbers watched there; a campground absent from the map is watched
// with all its sites.
using SiteFilters = std::map<std::string, std::set<int>>;

struct ExpandedTargets {
    std::vector<WatchTarget> enabled;  // each campground once, in the order first selected
    SiteFilters filters;

    friend bool operator==(const ExpandedTargets&, const ExpandedTargets&) = default;
};

// Turns the selected names (campgrounds or presets, in the user's order) into the watched
// campgrounds. `known` maps campground names to IDs in table order. A campground asked for
// several times, by name, by presets or under another name with the same ID, is watched once
// with the union of what was asked; asking for it whole wins over any subset. Names that are
// neither a preset nor known are ignored.
ExpandedTargets expandEnabled(const OrderedDict<std::string>& known,
                              const std::vector<std::string>& selected);
// The same against other presets than the built-in ones.
ExpandedTargets expandEnabled(const OrderedDict<std::string>& known,
                              const std::vector<std::string>& selected,
                              const std::map<std::string, Preset>& presets);

}  // namespace tarnbell
