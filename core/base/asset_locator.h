#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finds the files shipped in resources/ (campground catalog, page-script templates, sounds,
// the site-contract table).
namespace tarnbell::AssetLocator {

// The resource folders in search order, worked out afresh at each call:
//   1. $TARNBELL_RESOURCES, when set (a test or a packaged run points here);
//   2. <folder of the executable>/resources;
//   3. <folder of the executable>/../share/tarnbell (an installed tree);
//   4. the source tree's resources folder this build was made from.
std::vector<std::string> roots();

// The first root holding `name` (which may contain "/") as a file or folder; none when no
// root does, or when the name is empty, absolute or climbs out with "..".
std::optional<std::string> find(std::string_view name);

// The resource that find() locates, read whole; none when missing, unreadable or not UTF-8.
std::optional<std::string> text(std::string_view name);

}  // namespace tarnbell::AssetLocator
