/*
 * Compares each sweep's open nights with those of the sweep before and turns the differences into
 * log lines, open durations, episodes and the nearby list. Watched and nearby openings run through
 * the same step, each with its own InventoryStreamState; the watched stream also asks the owner
 * whether the user's cart took a closed night. For both, nights of failed campgrounds are carried
 * over before the comparison, and the new nights replace the stored ones only after it. Messages
 * and questions leave through WatchOutlet, and the owner may be gone at any time.
 */
#include "core/watch/watch_publisher.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/base/run_context.h"
#include "core/openings/card_pipeline.h"
#include "core/openings/opening_cards.h"
#include "core/watch/cache_state.h"
#include "core/watch/inventory_stream_state.h"
#include "core/watch/watch_constants.h"
#include "core/watch/watch_outlet.h"

namespace tarnbell {

std::string openedLineText(const std::string& site, const std::string& when) {
    return "Open · site " + site + " · " + when;
}

std::string reservingLineText(const std::string& site) {
    return "Reserving site " + site + " for you";
}

std::string takenLineText(const std::string& site) {
    return "Site " + site + " got taken · still looking";
}

namespace {

constexpr int LOG_BATCH_CAP = 60;

// What the owner answers for a closed run: the night keys the user's own cart took. Null for the
// nearby stream, which does not ask.
using OwnCartQuestion = std::function<std::set<std::string>(const Card&)>;

// The lines describe runs while the counts are night keys: one run of three nights that opens
// gives one line and an opened count of 3. ownCartKeys stays empty for the nearby stream.
struct StreamStep {
    std::vector<LogLine> lines;
    int64_t opened = 0;
    int64_t closed = 0;
    std::unordered_set<std::string> ownCartKeys;
};

// One step of an inventory stream from its previous nights to `map`: lines for the runs that
// opened and closed, closing records by card signature, and the open-duration clock. The
// stream's nights are left for the caller to store.
StreamStep stepStream(InventoryStreamState& stream, const NightCardMap& map,
                      const std::unordered_set<FetchUnit>& answered, double now, LogKind openedKind,
                      const OwnCartQuestion& ownCart) {
    StreamStep step;
    if (!stream.nights) {
        // The stream's first step: everything open is announced, nothing counts as closed.
        for (const Run& run : runsFromKeys(map, map)) {
            step.lines.emplace_back(openedLineText(run.site, run.when), openedKind, run.campground);
        }
        // The clock starts here for the nights already open. The opened count stays 0, so callers
        // do not take the first step for a change.
        stream.clock.observe(nightCampgrounds(map), answered, now);
        return step;
    }
    // A reference into the stream, valid because the caller stores the new nights after this step.
    // Closed runs are described from it, as map no longer holds them.
    const NightCardMap& previous = *stream.nights;
    const std::vector<std::string> opened = keysMissingFrom(map, previous);
    const std::vector<std::string> closed = keysMissingFrom(previous, map);
    step.opened = static_cast<int64_t>(opened.size());
    step.closed = static_cast<int64_t>(closed.size());

    for (const Run& run : runsFromKeys(opened, map)) {
        // A run back under a signature that closed earlier: its closing record is spent.
        stream.closedAt.erase(cardSig(run));
        step.lines.emplace_back(openedLineText(run.site, run.when), openedKind, run.campground);
    }
    for (const Run& run : runsFromKeys(closed, previous)) {
        // Without a question to ask, the run is recorded as closed and gets no line.
        if (!ownCart) {
            stream.closedAt[cardSig(run)] = now;
            continue;
        }
        // The owner is asked once per closed run, with the card of the whole run, and may claim
        // just some of its nights.
        const std::set<std::string> answer = ownCart(cardForRun(run));
        std::vector<std::string> own;
        std::vector<std::string> other;
        for (const std::string& key : run.keys) {
            if (answer.count(key) > 0) {
                own.push_back(key);
                step.ownCartKeys.insert(key);
            } else {
                other.push_back(key);
            }
        }
        // Each share is built into runs again, since taking nights out can break a run apart. If
        // the cart took night 2 of nights 1 to 3, own holds night 2 and other holds nights 1 and
        // 3. Closing records are kept under the signatures of these parts, not of the original
        // run.
        for (const Run& part : runsFromKeys(own, previous)) {
            stream.closedAt[cardSig(part)] = now;
            step.lines.emplace_back(reservingLineText(part.site), LogKind::yours, part.campground);
        }
        for (const Run& part : runsFromKeys(other, previous)) {
            stream.closedAt[cardSig(part)] = now;
            step.lines.emplace_back(takenLineText(part.site), LogKind::yours, part.campground);
        }
    }
    stream.clock.observe(nightCampgrounds(map), answered, now);
    // The closed nights leave the clock, so one that opens again later is not given its old start.
    stream.clock.drop(closed);
    return step;
}

// The earlier cards of failed campgrounds that the sweep's cards no longer show, appended and
// sorted into display order.
void appendCarriedCards(std::vector<Card>& cards, const NightCardMap& map,
                        const std::unordered_set<std::string>& unknownCampgrounds) {
    // Collects the nights the cards already show, so that a carried card does not repeat them.
    NightKeySet shown;
    for (const Card& card : cards) {
        shown.insert(card.keys.begin(), card.keys.end());
    }
    // The map must already hold the carried-over nights by now; they are the source of the cards
    // added here.
    const std::unordered_map<std::string, Card> earlier(map.begin(), map.end());
    std::vector<Card> carried =
        sortedCarriedCards(carriedCards(earlier, shown, unknownCampgrounds));
    // With nothing carried, the cards keep the order they came in.
    if (carried.empty()) {
        return;
    }
    cards.insert(cards.end(), carried.begin(), carried.end());
    sortCards(cards);
}

}  // namespace

// Runs one watched step: compares the nights, logs the changes and feeds the episodes. The cards
// passed in are changed, as the earlier cards of failed campgrounds are added to them.
void WatchPublisher::trackWatchedOpenings(WatchOutlet& outlet, InventoryStreamState& stream,
                                          const CacheState& cache, std::vector<Card>& cards,
                                          const std::unordered_set<std::string>& unknownCampgrounds,
                                          const std::unordered_set<FetchUnit>& answered) {
    NightCardMap map = perNightMap(cards);
    // Has to come before the step: a night missing from map counts as closed, so a campground that
    // merely failed to answer would be reported as taken.
    carryOverFailedNights(map, stream.nights, unknownCampgrounds, answered);

    const std::shared_ptr<MonitorDelegate> delegate = outlet.delegate();
    // Read before the step puts its cart questions to the owner. If it is false, observeEpisodes
    // asks once more, and a yes at either moment counts.
    const bool possibleOwnCart = delegate && delegate->monitorShouldPause();
    const double now = Clock::now();

    // Borrows the local delegate, which keeps the owner alive for the whole step. Without an owner
    // the answer is empty, and closed nights are logged as taken.
    OwnCartQuestion ownCart = [&delegate](const Card& card) -> std::set<std::string> {
        return delegate ? delegate->monitorConsumeOwnCartClosure(card) : std::set<std::string>();
    };
    StreamStep step = stepStream(stream, map, answered, now, LogKind::yours, ownCart);

    appendCarriedCards(cards, map, unknownCampgrounds);
    observeEpisodes(outlet, stream, cache, cards, answered, unknownCampgrounds, step.ownCartKeys,
                    possibleOwnCart, now);
    // Stored last, because both the comparison and the carrying over need the previous nights.
    stream.nights = std::move(map);
    outlet.logMany(step.lines, LOG_BATCH_CAP);
}

// Runs the shared step with an empty cart question, so closed nearby runs leave a record but no
// line. The caller has to store the new nights itself. anyOpened is false on a stream's first step
// even when openings are listed.
WatchPublisher::NearbyStep WatchPublisher::trackNearbyOpenings(
    InventoryStreamState& stream, const NightCardMap& map,
    const std::unordered_set<FetchUnit>& answered) {
    StreamStep step = stepStream(stream, map, answered, Clock::now(), LogKind::nearby, {});
    NearbyStep result;
    result.lines = std::move(step.lines);
    result.opened = step.opened;
    result.closed = step.closed;
    result.anyOpened = step.opened > 0;
    return result;
}

// Tracks the nearby stream, then publishes its rows unless nothing has changed. The returned text
// is an error message; nullopt covers a sent list, an unchanged one and one the outlet refused.
std::optional<std::string> WatchPublisher::publishNearby(
    WatchOutlet& outlet, InventoryStreamState& stream, double& publishedAt,
    const std::vector<Opening>& nearbyOpenings, const std::vector<Span>& ranges,
    const std::unordered_set<std::string>& unknownCampgrounds,
    const std::unordered_set<FetchUnit>& answered, const std::string& stamp,
    std::optional<NearbyPublication>& spontPushed) {
    // Set before any of the checks, so a step that ends without publishing also moves the time on.
    publishedAt = Clock::now();

    std::vector<Card> cards = buildCards(nearbyOpenings, {});
    NightCardMap map = perNightMap(cards);
    // Has to be noted before the new nights are stored below, after which the stream would look as
    // if it had a past.
    const bool hadPrevious = stream.nights.has_value();
    carryOverFailedNights(map, stream.nights, unknownCampgrounds, answered);

    NearbyStep step = trackNearbyOpenings(stream, map, answered);
    appendCarriedCards(cards, map, unknownCampgrounds);
    for (Card& card : cards) {
        // Asked after the step, which has brought the clock up to date, and after the carried
        // cards were added, so they get their start too. openSinceExact is left empty when no
        // start is known.
        const OpenStart start = stream.clock.started(card.keys, card.campground);
        card.openSince = start.at;
        card.openSinceExact = start.at ? std::optional<bool>(start.exact) : std::nullopt;
        card.isFresh = false;
    }

    stream.nights = std::move(map);
    outlet.logMany(step.lines, LOG_BATCH_CAP);
    const std::shared_ptr<MonitorDelegate> delegate = outlet.delegate();
    // Openings on the stream's first step do not trigger this check, since they are not counted as
    // opened.
    if (step.anyOpened && delegate) {
        delegate->monitorWantsAuthCheck();
    }

    const std::string window = nearbyWindowText(ranges);
    std::vector<Card> rows = cards;
    // Only the published rows are cut: with 300 cards, 250 are sent, while the log lines and
    // counts cover all of them.
    if (rows.size() > static_cast<std::size_t>(SPONTANEOUS_MAX_ROWS)) {
        rows.resize(static_cast<std::size_t>(SPONTANEOUS_MAX_ROWS));
    }

    int64_t opened = 0;
    int64_t closed = 0;
    // A first step skips the comparison and is sent with both counts at 0. Later, a step that
    // neither opened nor closed a night is skipped if its rows and window equal the last accepted
    // publication; a new window text alone is enough to send it.
    if (hadPrevious) {
        if (step.opened > 0) {
            opened = step.opened;
            closed = step.closed;
        } else if (step.closed > 0) {
            closed = step.closed;
        } else {
            if (spontPushed && spontPushed->cards == rows && spontPushed->window == window) {
                return std::nullopt;
            }
        }
    }

    // A trial encoding, so that rows which cannot be written come back as an error instead of
    // being handed to the outlet.
    if (!encodeCards(rows)) {
        return std::string("the nearby openings could not be written for the interface");
    }
    if (outlet.setNearby(rows, stamp, window, opened, closed)) {
        // Remembered only once the outlet has accepted it. After a refusal, unchanged rows still
        // differ from the last accepted ones and are tried again at the next step.
        spontPushed = NearbyPublication{rows, window};
    }
    return std::nullopt;
}

// Sorts the dial's units for the episode tracker. An answered unit with a fetch time and a
// snapshot becomes a sample; an answered one lacking either, or one of a failed campground, is
// unknown. A unit that was neither answered nor failed goes into neither list.
void WatchPublisher::observeEpisodes(WatchOutlet& outlet, InventoryStreamState& stream,
                                     const CacheState& cache, const std::vector<Card>& cards,
                                     const std::unordered_set<FetchUnit>& answered,
                                     const std::unordered_set<std::string>& unknownCampgrounds,
                                     const std::unordered_set<std::string>& ownCartKeys,
                                     bool possibleOwnCart, double now) {
    std::vector<AvailabilityUnitSample> samples;
    std::unordered_set<RecCacheUnit> unknownUnits;
    for (const CacheDialEntry& entry : cache.cacheDialEntries) {
        const FetchUnit unit(entry.name, entry.month.monthKey());
        if (answered.count(unit) > 0) {
            auto row = cache.recUnitTelemetry.rows.find(entry.unit);
            const auto snapshot = cache.recScanScheduler.snapshot(entry.unit);
            if (row != cache.recUnitTelemetry.rows.end() && row->second.lastFetchAt && snapshot) {
                AvailabilityUnitSample sample;
                sample.unit = entry.unit;
                for (const Opening& opening : snapshot->openings) {
                    sample.openNightKeys.insert(opening.key());
                }
                // The time the response arrived, not the time of this step, so the age beside it
                // belongs to the same moment.
                sample.observedAt = *row->second.lastFetchAt;
                sample.ageSeconds = row->second.lastAgeSeconds;
                sample.newGeneration = true;
                samples.push_back(std::move(sample));
            } else {
                unknownUnits.insert(entry.unit);
            }
        } else if (unknownCampgrounds.count(entry.name) > 0) {
            unknownUnits.insert(entry.unit);
        }
    }
    if (!possibleOwnCart) {
        const std::shared_ptr<MonitorDelegate> delegate = outlet.delegate();
        possibleOwnCart = delegate && delegate->monitorShouldPause();
    }
    std::vector<AvailabilityStayKey> stays;
    for (const Card& card : cards) {
        // A card that yields no stay key is left out of the episodes.
        if (auto stay = AvailabilityStayKey::fromCard(card)) {
            stays.push_back(std::move(*stay));
        }
    }
    stream.episodes.observe(stays, samples, unknownUnits, ownCartKeys, possibleOwnCart, now);
    // Copied out after each observation; availabilityEpisodes reads this copy and not the tracker
    // itself.
    stream.episodeSnapshots.set(stream.episodes.snapshots());
}

// Does nothing unless the cards yield an address and the owner still exists; the owner is held
// just for the call.
void WatchPublisher::prewarmFirstCard(WatchOutlet& outlet, const std::vector<Card>& watched,
                                      const std::vector<Card>& nearby) {
    const std::optional<std::string> url = prewarmAddress(watched, nearby);
    if (!url) {
        return;
    }
    if (const std::shared_ptr<MonitorDelegate> delegate = outlet.delegate()) {
        delegate->monitorWantsPrewarm(*url);
    }
}

std::vector<AvailabilityEpisodeSnapshot> WatchPublisher::availabilityEpisodes(
    const InventoryStreamState& stream) {
    // Gives the state as of the last watched step, not a fresh calculation.
    return stream.episodeSnapshots.get();
}

}  // namespace tarnbell
