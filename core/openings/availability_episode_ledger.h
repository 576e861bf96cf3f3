#pragma once

// Availability episodes: uninterrupted stretches during which one stay (one campsite for a run
// of consecutive nights) was seen open on every one of its nights, built from the watch's
// per-month samples. A plain value: no clock, threads or input and output of its own; every
// time is seconds on the watch clock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/day.h"
#include "core/model/card.h"
#include "core/service/rec_cache_observation.h"

namespace tarnbell {

// One stay: a campsite for the nights from `start` up to the check-out day `end`.
struct AvailabilityStayKey {
    std::string campgroundID;  // digits only
    std::string campsiteID;    // digits only
    Day start;                 // the first night
    Day end;                   // the check-out day
    std::set<std::string> nightKeys;

    // The stay a card describes (its first night to the day after its last night, endISO), or
    // none when the card is not a well-formed stay: dates that are not strict day texts, a night
    // count that disagrees with them or lies outside 1...366, ids that are not digits, keys that
    // are not exactly one per night.
    static std::optional<AvailabilityStayKey> fromCard(const Card& card);

    // The campground-months the stay touches.
    std::unordered_set<RecCacheUnit> units() const;

    friend bool operator==(const AvailabilityStayKey&, const AvailabilityStayKey&) = default;
};

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::AvailabilityStayKey> {
    std::size_t operator()(const tarnbell::AvailabilityStayKey& k) const noexcept;
};

namespace tarnbell {

// The first and last observation time of a group of samples.
struct AvailabilityObservationWindow {
    double earliest = 0;
    double latest = 0;

    friend bool operator==(const AvailabilityObservationWindow&,
                           const AvailabilityObservationWindow&) = default;
};

// Why an episode's timing may be uncertain. Raw values are the case names.
enum class AvailabilityEpisodeUncertainty {
    missingCoverage,
    cachedOrUnknownAge,
    longGap,
    clockReversal,
    asynchronousCoverage,
};
std::string_view rawValue(AvailabilityEpisodeUncertainty value);
std::optional<AvailabilityEpisodeUncertainty> availabilityEpisodeUncertaintyFromRaw(
    std::string_view raw);

// Whether the user's own cart may have closed an episode; only ever rises.
enum class AvailabilityEpisodeAttribution { unattributed, possiblyOwnCart, ownCart };
std::string_view rawValue(AvailabilityEpisodeAttribution value);
std::optional<AvailabilityEpisodeAttribution> availabilityEpisodeAttributionFromRaw(
    std::string_view raw);

// A closed range of seconds.
struct SecondsRange {
    double lowerBound = 0;
    double upperBound = 0;

    friend bool operator==(const SecondsRange&, const SecondsRange&) = default;
};

// One episode.
struct AvailabilityEpisodeSnapshot {
    std::string id;  // a random UUID made when the episode opened
    AvailabilityStayKey stay;
    AvailabilityObservationWindow firstConfirmedOpen;
    AvailabilityObservationWindow lastConfirmedOpen;
    std::optional<AvailabilityObservationWindow> precedingUnavailable;
    std::optional<AvailabilityObservationWindow> followingUnavailable;
    std::set<AvailabilityEpisodeUncertainty> uncertainty;  // only grows
    std::optional<double> lastGapObservedAt;
    AvailabilityEpisodeAttribution attribution = AvailabilityEpisodeAttribution::unattributed;
    bool currentlyConfirmedOpen = false;

    // How long the stay was continuously open, as a range; none unless the episode is certain,
    // unattributed and bracketed by unavailable readings on both sides.
    std::optional<SecondsRange> estimatedContinuousDuration() const;

    friend bool operator==(const AvailabilityEpisodeSnapshot&,
                           const AvailabilityEpisodeSnapshot&) = default;
};

// One fresh reading of one campground-month.
struct AvailabilityUnitSample {
    RecCacheUnit unit;
    std::set<std::string> openNightKeys;
    double observedAt = 0;
    std::optional<double> ageSeconds;  // 0 fresh, none unknown
    bool newGeneration = false;        // only such samples are read
};

class AvailabilityEpisodeLedger {
  public:
    // A capacity below 1 becomes 1; a gap that is not a finite positive number becomes 60 s.
    explicit AvailabilityEpisodeLedger(int64_t capacity = 256, double maximumGap = 60);

    // One batch of the watch: the stays of the sweep's cards, the per-month samples, the months
    // counted as unread, the opening keys in the user's own cart and the caller's sign that the
    // own cart may be involved, at `now`. An invalid `now` changes nothing; a `now` before the
    // last batch only marks the active episodes.
    void observe(const std::vector<AvailabilityStayKey>& stays,
                 const std::vector<AvailabilityUnitSample>& samples,
                 const std::unordered_set<RecCacheUnit>& unknownUnits,
                 const std::unordered_set<std::string>& ownCartKeys, bool possibleOwnCart,
                 double now);

    // Every episode, closed and active, latest first confirmed open first (ties by id).
    std::vector<AvailabilityEpisodeSnapshot> snapshots() const;

    const std::unordered_map<AvailabilityStayKey, AvailabilityEpisodeSnapshot>& active() const {
        return active_;
    }
    const std::vector<AvailabilityEpisodeSnapshot>& closed() const { return closed_; }
    std::optional<double> lastBatchAt() const { return lastBatchAt_; }
    int64_t capacity() const { return capacity_; }
    double maximumGap() const { return maximumGap_; }
    size_t unitRecordCount() const { return units_.size(); }

  private:
    // The last accepted fresh reading of a campground-month.
    struct UnitRecord {
        double at = 0;
        std::set<std::string> keys;
        bool interrupted = false;
    };

    // What one batch's samples say, month by month.
    struct BatchReading {
        std::unordered_set<RecCacheUnit> unknown;  // unread, or read untrustworthily
        std::unordered_set<RecCacheUnit> cached;   // read, but not fresh from the origin
        std::unordered_map<RecCacheUnit, UnitRecord> fresh;
        std::unordered_map<RecCacheUnit, UnitRecord> previous;  // the records before the batch
    };
    // What one stay's months say in this batch.
    struct StayReading {
        std::unordered_set<RecCacheUnit> units;
        std::vector<const UnitRecord*> fresh;
        std::vector<const UnitRecord*> closing;  // fresh readings without the stay's nights
        bool fullyRead = false;
    };

    // A clock set back: nothing read in this batch can be placed in time.
    void markClockReversal(double now);
    // Sorts the samples, keeps the fresh readings as the months' records and marks the records
    // of months read without a fresh answer as interrupted.
    BatchReading readBatch(const std::vector<AvailabilityUnitSample>& samples,
                           const std::unordered_set<RecCacheUnit>& unknownUnits, double now);
    // The stays of this batch, then the other active ones by id, so closing is reproducible.
    std::vector<AvailabilityStayKey> visitOrder(
        const std::vector<AvailabilityStayKey>& stays) const;
    static StayReading readStay(const AvailabilityStayKey& stay, const BatchReading& batch);
    // A new episode for a stay first seen open in this batch, with what came before it.
    AvailabilityEpisodeSnapshot openEpisode(const AvailabilityStayKey& stay,
                                            const StayReading& reading, const BatchReading& batch,
                                            double now) const;
    // Carries the episode through this batch: attribution, uncertainty, then closing it or
    // confirming it open.
    void advanceEpisode(AvailabilityEpisodeSnapshot episode, bool seenBefore,
                        const StayReading& reading, const BatchReading& batch,
                        const std::unordered_set<std::string>& ownCartKeys, bool possibleOwnCart,
                        double now);
    void trim();

    std::unordered_map<RecCacheUnit, UnitRecord> units_;
    std::unordered_map<AvailabilityStayKey, AvailabilityEpisodeSnapshot> active_;
    std::vector<AvailabilityEpisodeSnapshot> closed_;
    std::optional<double> lastBatchAt_;
    int64_t capacity_;
    double maximumGap_;
};

}  // namespace tarnbell
