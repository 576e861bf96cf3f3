/*
 * Turns check results into their text names and back, with both directions resting on the one
 * switch in rawValue.
 */
#include "core/model/watch_check_result.h"

namespace tarnbell {

std::string_view rawValue(WatchCheckResult result) {
    switch (result) {
        case WatchCheckResult::checked:
            return "checked";
        case WatchCheckResult::quick:
            return "quick";
        case WatchCheckResult::first:
            return "first";
        case WatchCheckResult::delayed:
            return "delayed";
        case WatchCheckResult::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, which reads as a failure.
    return "failed";
}

std::optional<WatchCheckResult> watchCheckResultFromRaw(std::string_view raw) {
    // Matching is exact, including case; an enumerator missing from this list would read back as
    // none.
    for (WatchCheckResult result :
         {WatchCheckResult::checked, WatchCheckResult::quick, WatchCheckResult::first,
          WatchCheckResult::delayed, WatchCheckResult::failed}) {
        if (raw == rawValue(result)) {
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell
