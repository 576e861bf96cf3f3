/*
 * Expands the selected names into campgrounds in two passes. The first walks the selection in
 * order and gathers, for each known name, either a set of sites or none for the whole campground.
 * The second folds names that share an ID into the first of them. Targets and filters are written
 * only after that, so a filter is keyed by the name that was kept.
 */
#include "core/watch/watch_targets.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/model/campgrounds.h"

namespace tarnbell {

namespace {

// What one campground is watched with: some sites, or all of them (none).
using Selection = std::optional<std::set<int>>;

struct Expansion {
    std::vector<std::string> order;
    std::unordered_map<std::string, Selection> selection;

    // Enables a campground; `sites` none means the whole campground.
    void enable(const std::string& name, const Selection& sites) {
        auto found = selection.find(name);
        if (found == selection.end()) {
            order.push_back(name);
            selection.emplace(name, sites);
            return;
        }
        found->second = merged(found->second, sites);
    }

    static Selection merged(const Selection& had, const Selection& asked) {
        // None absorbs any set: {1, 2} with {2, 5} gives {1, 2, 5}, but {1, 2} with none gives
        // none, and no later subset narrows it again.
        if (!had || !asked) {
            return std::nullopt;
        }
        std::set<int> both = *had;
        both.insert(asked->begin(), asked->end());
        return both;
    }
};

}  // namespace

ExpandedTargets expandEnabled(const OrderedDict<std::string>& known,
                              const std::vector<std::string>& selected) {
    return expandEnabled(known, selected, Campgrounds::presets());
}

ExpandedTargets expandEnabled(const OrderedDict<std::string>& known,
                              const std::vector<std::string>& selected,
                              const std::map<std::string, Preset>& presets) {
    Expansion expansion;
    for (const std::string& name : selected) {
        if (auto preset = presets.find(name); preset != presets.end()) {
            for (const Preset::Member& member : preset->second.campgrounds) {
                if (known.contains(member.name)) {
                    expansion.enable(member.name, member.sites);
                }
            }
        }
        // Not an else: a name that is both a preset and a known campground enables the preset's
        // members and then itself, whole.
        if (known.contains(name)) {
            expansion.enable(name, std::nullopt);
        }
    }

    // Two names for one campground ID would fetch the same months twice: keep the first name.
    std::vector<std::string> kept;
    std::unordered_map<std::string, std::string> nameForID;
    for (const std::string& name : expansion.order) {
        // The dereference relies on both enable() calls above being guarded by known.contains().
        const std::string& id = *known.find(name);
        auto first = nameForID.find(id);
        if (first == nameForID.end()) {
            nameForID.emplace(id, name);
            kept.push_back(name);
            continue;
        }
        // The dropped name's sites move to the kept one: A with {1} and B with {4} on one ID leave
        // A with {1, 4}.
        Selection& keptSelection = expansion.selection[first->second];
        keptSelection = Expansion::merged(keptSelection, expansion.selection[name]);
    }

    ExpandedTargets result;
    for (const std::string& name : kept) {
        result.enabled.push_back(WatchTarget{name, *known.find(name)});
        // Tests whether a set is present, not whether it holds sites.
        if (const Selection& sites = expansion.selection[name]) {
            result.filters.emplace(name, *sites);
        }
    }
    return result;
}

}  // namespace tarnbell
