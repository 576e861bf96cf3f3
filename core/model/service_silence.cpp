/*
 * Turns a run of check results into one start time that becomes visible only after failures have
 * lasted long enough; record compares since() before and after its change to tell the caller
 * whether that visible answer moved.
 */
#include "core/model/service_silence.h"

namespace tarnbell {

bool ServiceSilence::record(WatchCheckResult result, double at) {
    const std::optional<double> before = since();
    switch (result) {
        case WatchCheckResult::failed:
            if (!firstFailure_)
                firstFailure_ = at;
            // Failures at 10, 100 and 130 leave since() empty twice, then give 10, because 130 -
            // 10 reaches 120.
            told_ = told_ || at - *firstFailure_ >= NOTICE_SECONDS;
            break;
        case WatchCheckResult::delayed:
            break;
        case WatchCheckResult::checked:
        case WatchCheckResult::quick:
        case WatchCheckResult::first:
            firstFailure_.reset();
            told_ = false;
            break;
    }
    return since() != before;
}

bool ServiceSilence::reset() {
    const bool changed = since().has_value();
    firstFailure_.reset();
    told_ = false;
    return changed;
}

std::optional<double> ServiceSilence::since() const {
    return told_ ? firstFailure_ : std::nullopt;
}

}  // namespace tarnbell
