#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/card.h"
#include "core/model/log_line.h"
#include "core/model/opening.h"
#include "core/model/span.h"
#include "core/openings/availability_episode_ledger.h"
#include "core/openings/open_clock.h"
#include "core/openings/watch_publication.h"

namespace tarnbell {

struct CacheState;
struct InventoryStreamState;
class WatchOutlet;

// Turns what a sweep saw into what the watch publishes: the opened and closed runs of both
// inventory streams with their activity lines, the open-duration clocks, the carried openings of
// campgrounds whose check failed, the episode ledger, the "spont" publication and the pre-load
// request. Each step takes the stream it moves and speaks through the watch's outlet. Worker
// thread only, inside a sweep.
struct WatchPublisher {
    // The watched step: may add the carried cards of failed campgrounds to `cards` and re-sort.
    // The cache state gives the episode ledger the units' last answers.
    static void trackWatchedOpenings(WatchOutlet& outlet, InventoryStreamState& stream,
                                     const CacheState& cache, std::vector<Card>& cards,
                                     const std::unordered_set<std::string>& unknownCampgrounds,
                                     const std::unordered_set<FetchUnit>& answered);

    struct NearbyStep {
        std::vector<LogLine> lines;
        int64_t opened = 0;
        int64_t closed = 0;
        bool anyOpened = false;
    };
    // The nearby stream's step over the map built by publishNearby (the stream's nights are
    // stored by the caller).
    static NearbyStep trackNearbyOpenings(InventoryStreamState& stream, const NightCardMap& map,
                                          const std::unordered_set<FetchUnit>& answered);

    // The "spont" publication of the nearby stream; sets `publishedAt` to now. `spontPushed` is
    // the last publication the owner accepted, kept by the caller across sweeps. Fails (with the
    // reason) only when the rows cannot be written as JSON.
    static std::optional<std::string> publishNearby(
        WatchOutlet& outlet, InventoryStreamState& stream, double& publishedAt,
        const std::vector<Opening>& nearbyOpenings, const std::vector<Span>& ranges,
        const std::unordered_set<std::string>& unknownCampgrounds,
        const std::unordered_set<FetchUnit>& answered, const std::string& stamp,
        std::optional<NearbyPublication>& spontPushed);

    // Feeds the watched stream's episode ledger and stores its snapshots.
    static void observeEpisodes(WatchOutlet& outlet, InventoryStreamState& stream,
                                const CacheState& cache, const std::vector<Card>& cards,
                                const std::unordered_set<FetchUnit>& answered,
                                const std::unordered_set<std::string>& unknownCampgrounds,
                                const std::unordered_set<std::string>& ownCartKeys,
                                bool possibleOwnCart, double now);

    // Asks the owner to load the first card's campsite page ahead of need.
    static void prewarmFirstCard(WatchOutlet& outlet, const std::vector<Card>& watched,
                                 const std::vector<Card>& nearby);

    // The watched stream's episodes; any thread.
    static std::vector<AvailabilityEpisodeSnapshot> availabilityEpisodes(
        const InventoryStreamState& stream);
};

// The activity texts of a run that opened, was taken by the user's own cart, or got taken.
std::string openedLineText(const std::string& site, const std::string& when);
std::string reservingLineText(const std::string& site);
std::string takenLineText(const std::string& site);

}  // namespace tarnbell
