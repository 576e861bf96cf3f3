#pragma once

#include <optional>

#include "core/model/watch_check_result.h"

namespace tarnbell {

// The result of one campground-month check for the interface: a copy the cache tracker judged a
// duplicate of the one already seen is `checked`; a look that was first to see a new copy is
// `first`; one whose `seconds` are known, finite and within 0...1 is `quick`; anything else is
// `checked`. `delayed` and `failed` come from elsewhere (a service-wide block, a failed fetch).
WatchCheckResult classifyWatchCheck(bool duplicate, std::optional<double> seconds, bool first);

}  // namespace tarnbell
