#pragma once

#include <functional>
#include <string>

#include "core/base/day.h"
#include "core/base/locks.h"
#include "core/model/fetch_outcome.h"

namespace tarnbell {

// One month of availability for the watch.
class AvailabilityFetcher {
  public:
    virtual ~AvailabilityFetcher() = default;

    // Blocks the calling thread; gives up early once `stop` is set; sends user-facing lines to
    // `log`. `month` is any day inside the month. Never throws.
    virtual FetchOutcome fetch(const std::string& campground, const std::string& campgroundID,
                               const Day& month, Signal& stop,
                               const std::function<void(const std::string&)>& log) = 0;
};

}  // namespace tarnbell
