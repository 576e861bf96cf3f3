#pragma once

#include <string>

#include "core/base/json_value.h"
#include "core/model/campground_catalog.h"
#include "core/model/settings.h"

namespace tarnbell {

// Every campground name the settings can use, mapped to its campground ID: the seven built-in
// names first, then the custom campgrounds, then enabled and searched names that the catalog
// knows by display name. A name keeps the first place and ID it gets.
OrderedDict<std::string> allCampgrounds(const Settings& settings);
// The same against a given catalog instead of the process's own.
OrderedDict<std::string> allCampgrounds(const Settings& settings, const CampgroundCatalog& catalog);

}  // namespace tarnbell
