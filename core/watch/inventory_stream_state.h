#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/model/card.h"
#include "core/openings/availability_episode_ledger.h"
#include "core/openings/open_clock.h"

namespace tarnbell {

// The openings state of one inventory stream of a watch (the watched searches, or the nearby
// short-notice windows). Filled by the result publication; worker thread only, except the
// episode snapshots, which others may read under their lock.
struct InventoryStreamState {
    // Night key to its card; absent until the first publication.
    std::optional<std::map<std::string, Card>> nights;
    OpenClock clock;
    // Card signature to the time a run with that signature closed.
    std::map<std::string, double> closedAt;
    AvailabilityEpisodeLedger episodes{256, 60};
    Locked<std::vector<AvailabilityEpisodeSnapshot>> episodeSnapshots;
};

}  // namespace tarnbell
