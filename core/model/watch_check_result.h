#pragma once

#include <optional>
#include <string_view>

namespace tarnbell {

// How one campground-month check went; the watch decides which applies.
enum class WatchCheckResult { checked, quick, first, delayed, failed };

// "checked", "quick", "first", "delayed", "failed".
std::string_view rawValue(WatchCheckResult result);
std::optional<WatchCheckResult> watchCheckResultFromRaw(std::string_view raw);

}  // namespace tarnbell
