#pragma once

#include <optional>

#include "core/model/watch_check_result.h"

namespace tarnbell {

// Whether the reservation service has stopped answering the watch, read from the watch's own
// per-check results: a run of unanswered checks ("failed") that has gone on for NOTICE_SECONDS
// is worth telling the user about outside the activity feed; any answered check ends it. A
// request to slow down is an answer and changes nothing. Not thread-safe: one owner.
class ServiceSilence {
  public:
    // How long checks must have gone unanswered before it is said.
    static constexpr double NOTICE_SECONDS = 120;

    // One check's result at `at` (seconds); true when since() changed.
    bool record(WatchCheckResult result, double at);
    // The watch stopped: nothing is known any more. True when since() changed.
    bool reset();
    // When the first unanswered check of the current run was, once the run has lasted
    // NOTICE_SECONDS; none otherwise.
    std::optional<double> since() const;

  private:
    std::optional<double> firstFailure_;
    bool told_ = false;
};

}  // namespace tarnbell
