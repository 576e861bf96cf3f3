#pragma once

#include <string>
#include <string_view>

// The application folders that do not depend on the run context: where the production data
// lives, the folder of the former product name, and the defaults every fresh context starts
// from. Each value is computed once, thread-safely, at its first use.
namespace tarnbell::Paths {

// $XDG_DATA_HOME/TarnbellUSA, or ~/.local/share/TarnbellUSA.
const std::string& productionAppDir();
// The same place under the former product name, "Larchmere".
const std::string& productionAppDirLegacy();

// Hosted test mode: the process carries a GoogleTest runner. Test processes then keep every
// default folder in a private temporary folder instead of the user's data.
bool underTest();

// The hosted folder under test, else the production folder.
const std::string& defaultAppDir();
// The hosted folder followed by "-legacy" under test, else the legacy production folder.
const std::string& defaultAppDirLegacy();

// Whether a path is the production folder itself or lies inside it.
bool isProduction(std::string_view path);

namespace detail {
// The folder `name` under the XDG data home that the two variables give; either may be null.
// A relative XDG_DATA_HOME is ignored, as the XDG rules require.
std::string xdgDataFolder(std::string_view name, const char* xdgDataHome, const char* home);
}  // namespace detail

}  // namespace tarnbell::Paths
