/*
 * Builds the name-to-ID map in layers: built-in names, custom campgrounds, then names looked up in
 * the catalog. The contains() check before each set() gives earlier layers priority, so a custom
 * campground named "Wawona" cannot change the built-in ID.
 */
#include "core/model/campground_names.h"

#include <vector>

#include "core/model/campgrounds.h"

namespace tarnbell {

OrderedDict<std::string> allCampgrounds(const Settings& settings) {
    return allCampgrounds(settings, CampgroundCatalog::shared());
}

OrderedDict<std::string> allCampgrounds(const Settings& settings,
                                        const CampgroundCatalog& catalog) {
    OrderedDict<std::string> result = Campgrounds::byName();

    for (const auto& [name, id] : settings.customCampgrounds) {
        if (!result.contains(name))
            result.set(name, id);
    }

    // A copy, so names found in searches can be appended without touching the settings. Repeats
    // are harmless, because the second one is already in the result.
    std::vector<std::string> wanted = settings.enabledCampgrounds;
    for (const JSONValue& search : settings.dateRanges) {
        // One campground per search, the rule the search lines use; presets stand for several.
        if (search.objectPairs() == nullptr)
            continue;
        const JSONValue* campgrounds = search.find("campgrounds");
        const JSONValue::Array* names = campgrounds ? campgrounds->arrayValue() : nullptr;
        if (names == nullptr || names->size() != 1)
            continue;
        std::optional<std::string> name = names->front().asString();
        if (!name || name->empty() || Campgrounds::isPresetName(*name))
            continue;
        wanted.push_back(std::move(*name));
    }

    // A name the catalog does not know is left out without any message, so callers must expect
    // enabled names that have no ID here.
    for (const std::string& name : wanted) {
        if (result.contains(name))
            continue;
        if (const CampgroundCatalogEntry* entry = catalog.entryWithDisplayName(name))
            result.set(name, entry->id);
    }
    return result;
}

}  // namespace tarnbell
