/*
 * Follows how long each campground stay was seen open, building episodes from batches of per-unit
 * readings. observe first folds a batch into the stored unit records, then advances the running
 * episodes, opens new ones and finally trims to capacity. An episode sits in active_ until a fresh
 * reading lacks one of its nights, then moves to closed_. Doubts are added as uncertainty flags
 * that no code here removes, and any of them withholds the duration estimate. Batches must come in
 * time order, as an earlier one is dropped and marks every active episode.
 */
#include "core/openings/availability_episode_ledger.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/model/night_key.h"

namespace tarnbell {

namespace {

// The "yyyy-MM" of a night key: the first seven of its last ten characters.
std::string_view monthOfKey(std::string_view key) {
    // A key of ten characters or fewer is taken whole, and substr clips a short one instead of
    // throwing. The result is a view into the key and must not outlive it.
    if (key.size() > 10) {
        key.remove_prefix(key.size() - 10);
    }
    return key.substr(0, 7);
}

// Whether a sample's open key can be one of its unit's nights.
bool belongsToUnit(std::string_view key, const RecCacheUnit& unit) {
    const std::optional<NightKey> night = NightKey::parse(key);
    // Campground and month have to match and the campsite id has to be all digits; readBatch
    // rejects a whole sample over one key that fails.
    return night && night->campgroundID == unit.campgroundID && isAsciiDigits(night->campsiteID) &&
           night->monthKey() == unit.monthKey;
}

// Whether `keys` holds every night of the stay that lies in `unit`.
bool holdsStayNights(const std::set<std::string>& keys, const AvailabilityStayKey& stay,
                     const RecCacheUnit& unit) {
    for (const std::string& night : stay.nightKeys) {
        // Nights in other months are skipped, so a unit that covers none of the stay's nights
        // counts as satisfied.
        if (monthOfKey(night) == unit.monthKey && !keys.count(night)) {
            return false;
        }
    }
    return true;
}

template <typename Records>
AvailabilityObservationWindow windowOf(const Records& records) {
    // Starts from the first record, so the list must not be empty; the callers make sure of that
    // before asking.
    AvailabilityObservationWindow window{records.front()->at, records.front()->at};
    for (const auto* record : records) {
        window.earliest = std::min(window.earliest, record->at);
        window.latest = std::max(window.latest, record->at);
    }
    return window;
}

// The latest first confirmation sorts to the front. Ids break ties, so what trim keeps does not
// depend on the order in which episodes are stored.
bool snapshotOrder(const AvailabilityEpisodeSnapshot& a, const AvailabilityEpisodeSnapshot& b) {
    if (a.firstConfirmedOpen.latest != b.firstConfirmedOpen.latest) {
        return a.firstConfirmedOpen.latest > b.firstConfirmedOpen.latest;
    }
    return a.id < b.id;
}

// Attribution only goes up. Comparing by number needs the enumerators declared from weakest to
// strongest.
void raiseAttribution(AvailabilityEpisodeSnapshot& episode, AvailabilityEpisodeAttribution to) {
    if (static_cast<int>(episode.attribution) < static_cast<int>(to)) {
        episode.attribution = to;
    }
}

}  // namespace

// ---- Stay key ----

std::optional<AvailabilityStayKey> AvailabilityStayKey::fromCard(const Card& card) {
    // A card's endISO is its last night, not the check-out day: the stay ends the morning after.
    // (Reading it as the check-out day would refuse every card the system builds.)
    const std::optional<Day> start = Day::fromIsoExact(card.startISO);
    const std::optional<Day> lastNight = Day::fromIsoExact(card.endISO);
    if (!start || !lastNight || *lastNight < *start) {
        return std::nullopt;
    }
    // A start on the 10th and a last night on the 12th give an end on the 13th and 3 nights, which
    // must equal the card's own count. The limit of 366 also bounds the loop that builds the keys.
    const Day end = lastNight->adding(1);
    const int nights = start->days(end);
    if (nights < 1 || nights > 366 || nights != card.nights) {
        return std::nullopt;
    }
    if (!isAsciiDigits(card.campgroundID) || card.keys.empty()) {
        return std::nullopt;
    }
    // The campsite is read from the first key alone; the comparison with the expected keys below
    // then holds the others to it.
    const std::optional<NightKey> first = NightKey::parse(card.keys.front());
    if (!first || !isAsciiDigits(first->campsiteID)) {
        return std::nullopt;
    }
    // Rebuilds each night's key from campground, campsite and date, so a gap, a foreign night or
    // another campsite shows up as a difference.
    NightKey night{card.campgroundID, first->campsiteID, *start};
    std::set<std::string> expected;
    for (int i = 0; i < nights; ++i) {
        night.night = start->adding(i);
        expected.insert(night.text());
    }
    // The counts are compared as well as the sets, because a set hides repeats: keys for nights 1,
    // 2, 3 and 3 again would otherwise pass as a 3-night stay.
    if (card.keys.size() != expected.size()) {
        return std::nullopt;
    }
    const std::set<std::string> given(card.keys.begin(), card.keys.end());
    if (given != expected) {
        return std::nullopt;
    }
    return AvailabilityStayKey{card.campgroundID, first->campsiteID, *start, end,
                               std::move(expected)};
}

// A stay over a month's end needs more than one unit: the nights of January 31 and February 1 give
// a January and a February unit.
std::unordered_set<RecCacheUnit> AvailabilityStayKey::units() const {
    std::unordered_set<RecCacheUnit> result;
    for (const std::string& key : nightKeys) {
        result.insert(RecCacheUnit{campgroundID, std::string(monthOfKey(key))});
    }
    return result;
}

// ---- Raw values ----

std::string_view rawValue(AvailabilityEpisodeUncertainty value) {
    switch (value) {
        case AvailabilityEpisodeUncertainty::missingCoverage:
            return "missingCoverage";
        case AvailabilityEpisodeUncertainty::cachedOrUnknownAge:
            return "cachedOrUnknownAge";
        case AvailabilityEpisodeUncertainty::longGap:
            return "longGap";
        case AvailabilityEpisodeUncertainty::clockReversal:
            return "clockReversal";
        case AvailabilityEpisodeUncertainty::asynchronousCoverage:
            return "asynchronousCoverage";
    }
    return {};
}

std::optional<AvailabilityEpisodeUncertainty> availabilityEpisodeUncertaintyFromRaw(
    std::string_view raw) {
    // The list has to name each enumerator, since one left out would still be written by name but
    // read back as none.
    for (auto value :
         {AvailabilityEpisodeUncertainty::missingCoverage,
          AvailabilityEpisodeUncertainty::cachedOrUnknownAge,
          AvailabilityEpisodeUncertainty::longGap, AvailabilityEpisodeUncertainty::clockReversal,
          AvailabilityEpisodeUncertainty::asynchronousCoverage}) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(AvailabilityEpisodeAttribution value) {
    switch (value) {
        case AvailabilityEpisodeAttribution::unattributed:
            return "unattributed";
        case AvailabilityEpisodeAttribution::possiblyOwnCart:
            return "possiblyOwnCart";
        case AvailabilityEpisodeAttribution::ownCart:
            return "ownCart";
    }
    return {};
}

std::optional<AvailabilityEpisodeAttribution> availabilityEpisodeAttributionFromRaw(
    std::string_view raw) {
    for (auto value : {AvailabilityEpisodeAttribution::unattributed,
                       AvailabilityEpisodeAttribution::possiblyOwnCart,
                       AvailabilityEpisodeAttribution::ownCart}) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

// ---- Snapshot ----

std::optional<SecondsRange> AvailabilityEpisodeSnapshot::estimatedContinuousDuration() const {
    // A duration is given only for an episode with no doubts, no link to an own cart, and an
    // unavailable reading on both sides.
    if (!uncertainty.empty() || attribution != AvailabilityEpisodeAttribution::unattributed ||
        !precedingUnavailable || !followingUnavailable) {
        return std::nullopt;
    }
    // The lower bound runs between the open readings, the upper between the unavailable ones
    // around them. Unavailable at 100, open at 110 and 150, unavailable at 160 gives 40 to 60
    // seconds. The clamps keep the lower bound from going negative and the upper from falling
    // below it.
    const double lower = std::max(lastConfirmedOpen.earliest - firstConfirmedOpen.latest, 0.0);
    const double upper =
        std::max(followingUnavailable->latest - precedingUnavailable->earliest, lower);
    return SecondsRange{lower, upper};
}

// ---- Ledger ----

AvailabilityEpisodeLedger::AvailabilityEpisodeLedger(int64_t capacity, double maximumGap)
    : capacity_(std::max<int64_t>(capacity, 1)),
      maximumGap_(std::isfinite(maximumGap) && maximumGap > 0 ? maximumGap : 60) {}

// Running episodes are advanced even when `stays` no longer lists them, so they can still be
// closed. A stay without one gets an episode only if it is listed, read in all its units and open
// on all its nights.
void AvailabilityEpisodeLedger::observe(const std::vector<AvailabilityStayKey>& stays,
                                        const std::vector<AvailabilityUnitSample>& samples,
                                        const std::unordered_set<RecCacheUnit>& unknownUnits,
                                        const std::unordered_set<std::string>& ownCartKeys,
                                        bool possibleOwnCart, double now) {
    if (!std::isfinite(now) || now <= 0) {
        return;
    }
    // lastBatchAt_ stays put here, so batches go on being refused until the clock reaches it
    // again. An equal time is accepted.
    if (lastBatchAt_ && now < *lastBatchAt_) {
        markClockReversal(now);
        return;
    }
    lastBatchAt_ = now;

    // Done once before any stay is visited, so all stays are judged against the same fresh and
    // previous records.
    const BatchReading batch = readBatch(samples, unknownUnits, now);
    const std::unordered_set<AvailabilityStayKey> wanted(stays.begin(), stays.end());
    for (const AvailabilityStayKey& stay : visitOrder(stays)) {
        const StayReading reading = readStay(stay, batch);
        if (reading.units.empty()) {
            continue;  // a stay without nights has nothing to observe
        }
        auto current = active_.find(stay);
        if (current != active_.end()) {
            // The episode goes in as a copy, because advanceEpisode may erase the map entry it
            // came from.
            advanceEpisode(current->second, true, reading, batch, ownCartKeys, possibleOwnCart,
                           now);
        } else if (wanted.count(stay) && reading.fullyRead && reading.closing.empty()) {
            // A new episode takes the same step at once, so cart attribution and this batch's
            // doubts apply from its first reading. The false says that its open window comes from
            // this very batch.
            advanceEpisode(openEpisode(stay, reading, batch, now), false, reading, batch,
                           ownCartKeys, possibleOwnCart, now);
        }
    }

    trim();
}

// Closed episodes keep their result. On active ones the flag remains after the clock recovers, so
// they can no longer give a duration.
void AvailabilityEpisodeLedger::markClockReversal(double now) {
    for (auto& [stay, episode] : active_) {
        episode.uncertainty.insert(AvailabilityEpisodeUncertainty::clockReversal);
        episode.lastGapObservedAt = now;
        episode.currentlyConfirmedOpen = false;
    }
}

// Sorts the samples into fresh, cached and unknown and updates units_ on the way; the result also
// carries the records as they stood before this batch's readings.
AvailabilityEpisodeLedger::BatchReading AvailabilityEpisodeLedger::readBatch(
    const std::vector<AvailabilityUnitSample>& samples,
    const std::unordered_set<RecCacheUnit>& unknownUnits, double now) {
    BatchReading batch;
    batch.unknown = unknownUnits;
    for (const AvailabilityUnitSample& sample : samples) {
        // A sample that is not a new generation adds neither a reading nor a doubt.
        if (!sample.newGeneration) {
            continue;
        }
        // Only a known age of zero counts as fresh; a missing age is treated like a cached
        // reading.
        if (!sample.ageSeconds || *sample.ageSeconds != 0) {
            batch.cached.insert(sample.unit);
            continue;
        }
        // The time has to be finite, positive and not ahead of `now`, and each key has to belong
        // to the unit. One stray key turns the whole sample into missing coverage.
        const bool trustworthy =
            std::isfinite(sample.observedAt) && sample.observedAt > 0 && sample.observedAt <= now &&
            std::all_of(sample.openNightKeys.begin(), sample.openNightKeys.end(),
                        [&](const std::string& key) { return belongsToUnit(key, sample.unit); });
        if (!trustworthy) {
            batch.unknown.insert(sample.unit);
            continue;
        }
        // A reading no newer than the stored one is passed over without raising a doubt.
        auto stored = units_.find(sample.unit);
        if (stored != units_.end() && stored->second.at >= sample.observedAt) {
            continue;
        }
        batch.fresh[sample.unit] = UnitRecord{sample.observedAt, sample.openNightKeys, false};
    }
    // Notes the break on the stored record, so an episode opened in a later batch still learns
    // that the unit was out of sight in between.
    for (const auto* set : {&batch.unknown, &batch.cached}) {
        for (const RecCacheUnit& unit : *set) {
            auto stored = units_.find(unit);
            if (stored != units_.end()) {
                stored->second.interrupted = true;
            }
        }
    }
    // The copy has to come after the marking and before the fresh records go in: openEpisode takes
    // the interruption and the last unavailable time from it, while the fresh records start
    // unmarked.
    batch.previous = units_;
    for (const auto& [unit, record] : batch.fresh) {
        units_[unit] = record;
    }
    return batch;
}

// Listed stays come first in the caller's order with repeats dropped, so a stay is advanced once
// per batch. Other active ones follow by id, so the order does not hang on how the map iterates.
std::vector<AvailabilityStayKey> AvailabilityEpisodeLedger::visitOrder(
    const std::vector<AvailabilityStayKey>& stays) const {
    std::vector<AvailabilityStayKey> visit;
    std::unordered_set<AvailabilityStayKey> listed;
    for (const AvailabilityStayKey& stay : stays) {
        if (listed.insert(stay).second) {
            visit.push_back(stay);
        }
    }
    std::vector<const AvailabilityEpisodeSnapshot*> others;
    for (const auto& [stay, episode] : active_) {
        if (!listed.count(stay)) {
            others.push_back(&episode);
        }
    }
    std::sort(others.begin(), others.end(),
              [](const auto* a, const auto* b) { return a->id < b->id; });
    for (const auto* episode : others) {
        // Stays are copied into the list, as observe changes active_ while it walks it.
        visit.push_back(episode->stay);
    }
    return visit;
}

// The reading holds pointers into batch.fresh, so the batch has to outlive it unchanged.
AvailabilityEpisodeLedger::StayReading AvailabilityEpisodeLedger::readStay(
    const AvailabilityStayKey& stay, const BatchReading& batch) {
    StayReading reading;
    reading.units = stay.units();
    for (const RecCacheUnit& unit : reading.units) {
        auto found = batch.fresh.find(unit);
        if (found == batch.fresh.end()) {
            continue;
        }
        reading.fresh.push_back(&found->second);
        // One unit lacking one night is enough to close the stay, even if its other units were not
        // read.
        if (!holdsStayNights(found->second.keys, stay, unit)) {
            reading.closing.push_back(&found->second);
        }
    }
    // With no units this would be true, 0 being equal to 0, which is why observe skips such a stay
    // first.
    reading.fullyRead = reading.fresh.size() == reading.units.size();
    return reading;
}

AvailabilityEpisodeSnapshot AvailabilityEpisodeLedger::openEpisode(const AvailabilityStayKey& stay,
                                                                   const StayReading& reading,
                                                                   const BatchReading& batch,
                                                                   double now) const {
    const AvailabilityObservationWindow opened = windowOf(reading.fresh);
    std::optional<double> lastUnavailable;
    bool interrupted = false;
    for (const RecCacheUnit& unit : reading.units) {
        auto before = batch.previous.find(unit);
        if (before == batch.previous.end()) {
            continue;
        }
        interrupted = interrupted || before->second.interrupted;
        // Keeps the latest time at which a unit still lacked a night, the closest known point
        // before the opening. Without one, precedingUnavailable stays empty and no duration can be
        // given.
        if (!holdsStayNights(before->second.keys, stay, unit)) {
            lastUnavailable =
                std::max(lastUnavailable.value_or(before->second.at), before->second.at);
        }
    }
    AvailabilityEpisodeSnapshot episode;
    episode.id = randomUUIDString();
    episode.stay = stay;
    episode.firstConfirmedOpen = opened;
    episode.lastConfirmedOpen = opened;
    if (lastUnavailable) {
        episode.precedingUnavailable =
            AvailabilityObservationWindow{*lastUnavailable, *lastUnavailable};
    }
    episode.currentlyConfirmedOpen = true;
    if (interrupted) {
        episode.uncertainty.insert(AvailabilityEpisodeUncertainty::missingCoverage);
        episode.lastGapObservedAt = now;
    }
    if (lastUnavailable) {
        // With a maximum gap of 60, unavailable at 100 and open at 170 leaves 70 unobserved, too
        // long to place the opening.
        if (opened.latest - *lastUnavailable > maximumGap_) {
            episode.uncertainty.insert(AvailabilityEpisodeUncertainty::longGap);
            episode.lastGapObservedAt = now;
        }
        // One unit was read open before another was last seen unavailable, say at 105 against 110,
        // so the readings do not line up in time.
        if (opened.earliest < *lastUnavailable) {
            episode.uncertainty.insert(AvailabilityEpisodeUncertainty::asynchronousCoverage);
            episode.lastGapObservedAt = now;
        }
    }
    return episode;
}

// Works on its own copy and stores it at the end: in closed_ if a night is gone, otherwise back in
// active_. A missing night is dealt with first and outweighs a full reading.
void AvailabilityEpisodeLedger::advanceEpisode(AvailabilityEpisodeSnapshot episode, bool seenBefore,
                                               const StayReading& reading,
                                               const BatchReading& batch,
                                               const std::unordered_set<std::string>& ownCartKeys,
                                               bool possibleOwnCart, double now) {
    const AvailabilityStayKey& stay = episode.stay;
    // Taken before lastConfirmedOpen is overwritten, as the checks below compare with the earlier
    // confirmation.
    const double oldLatest = episode.lastConfirmedOpen.latest;
    if (possibleOwnCart) {
        raiseAttribution(episode, AvailabilityEpisodeAttribution::possiblyOwnCart);
    }
    // A single night in the own cart is enough to attribute the whole stay.
    if (std::any_of(stay.nightKeys.begin(), stay.nightKeys.end(),
                    [&](const std::string& key) { return ownCartKeys.count(key) > 0; })) {
        raiseAttribution(episode, AvailabilityEpisodeAttribution::ownCart);
    }

    // This batch's doubts are collected apart from the episode's lasting ones, so an old flag does
    // not stop a later batch from confirming the stay as open.
    std::set<AvailabilityEpisodeUncertainty> flags;
    for (const RecCacheUnit& unit : reading.units) {
        if (batch.unknown.count(unit)) {
            flags.insert(AvailabilityEpisodeUncertainty::missingCoverage);
        }
        if (batch.cached.count(unit)) {
            flags.insert(AvailabilityEpisodeUncertainty::cachedOrUnknownAge);
        }
    }
    // Measured to `now` and not to a reading, so a stay that goes unread trips this too: last open
    // at 100 with a limit of 60, it is flagged once `now` passes 160.
    if (now - oldLatest > maximumGap_) {
        flags.insert(AvailabilityEpisodeUncertainty::longGap);
    }
    if (!flags.empty()) {
        episode.uncertainty.insert(flags.begin(), flags.end());
        episode.lastGapObservedAt = now;
    }
    // Stays false unless a full reading without new doubts sets it below.
    episode.currentlyConfirmedOpen = false;

    if (!reading.closing.empty()) {
        const AvailabilityObservationWindow closing = windowOf(reading.closing);
        // The unavailable reading is older than the last open one, say 140 against 150, so the two
        // do not show an end in sequence.
        if (closing.earliest < oldLatest) {
            episode.uncertainty.insert(AvailabilityEpisodeUncertainty::asynchronousCoverage);
            episode.lastGapObservedAt = now;
        }
        episode.followingUnavailable = closing;
        // `stay` refers into `episode`, which is moved away below, so the key is copied first.
        const AvailabilityStayKey key = stay;
        active_.erase(key);
        closed_.push_back(std::move(episode));
        return;
    }
    if (reading.fullyRead) {
        const AvailabilityObservationWindow confirmed = windowOf(reading.fresh);
        episode.lastConfirmedOpen = confirmed;
        episode.currentlyConfirmedOpen = flags.empty();
        // The first test is for episodes from earlier batches only: a new one has this same window
        // behind oldLatest, so two units read at 100 and 105 would flag themselves. The second
        // catches units read too far apart to count as one moment.
        if ((seenBefore && confirmed.earliest < oldLatest) ||
            confirmed.latest - confirmed.earliest > maximumGap_) {
            episode.uncertainty.insert(AvailabilityEpisodeUncertainty::asynchronousCoverage);
            episode.lastGapObservedAt = now;
            episode.currentlyConfirmedOpen = false;
        }
    }
    // A partly read stay also ends up here with its old lastConfirmedOpen, so its gap goes on
    // growing until a full reading comes.
    const AvailabilityStayKey key = stay;
    active_[key] = std::move(episode);
}

std::vector<AvailabilityEpisodeSnapshot> AvailabilityEpisodeLedger::snapshots() const {
    std::vector<AvailabilityEpisodeSnapshot> all = closed_;
    for (const auto& [stay, episode] : active_) {
        all.push_back(episode);
    }
    std::stable_sort(all.begin(), all.end(), snapshotOrder);
    return all;
}

// The capacity covers closed and active episodes together, and applies to the unit records
// separately.
void AvailabilityEpisodeLedger::trim() {
    const size_t limit = static_cast<size_t>(capacity_);
    if (closed_.size() + active_.size() > limit) {
        std::vector<AvailabilityEpisodeSnapshot> ordered = snapshots();
        std::unordered_set<std::string> kept;
        // More than `limit` episodes exist here, so the index stays in range. Older ones go even
        // while still open, and such a stay can only come back as a new episode with a new id.
        for (size_t i = 0; i < limit; ++i) {
            kept.insert(ordered[i].id);
        }
        std::erase_if(closed_, [&](const auto& episode) { return !kept.count(episode.id); });
        std::erase_if(active_, [&](const auto& entry) { return !kept.count(entry.second.id); });
    }
    if (units_.size() > limit) {
        std::vector<std::pair<double, RecCacheUnit>> byTime;
        byTime.reserve(units_.size());
        for (const auto& [unit, record] : units_) {
            byTime.emplace_back(record.at, unit);
        }
        // Only the split matters, not the full order: the `limit` newest records land in front and
        // the rest are erased. A unit dropped here has no earlier record to compare with at its
        // next reading.
        std::nth_element(byTime.begin(), byTime.begin() + static_cast<std::ptrdiff_t>(limit),
                         byTime.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = limit; i < byTime.size(); ++i) {
            units_.erase(byTime[i].second);
        }
    }
}

}  // namespace tarnbell

// Multiplying before each xor makes the order of the parts count. The nights are held sorted, so
// equal stays feed them in the same order and hash alike.
std::size_t std::hash<tarnbell::AvailabilityStayKey>::operator()(
    const tarnbell::AvailabilityStayKey& k) const noexcept {
    std::hash<std::string> h;
    std::size_t v = h(k.campgroundID);
    v = v * 1000003u ^ h(k.campsiteID);
    v = v * 1000003u ^ std::hash<tarnbell::Day>{}(k.start);
    v = v * 1000003u ^ std::hash<tarnbell::Day>{}(k.end);
    for (const std::string& key : k.nightKeys) {
        v = v * 1000003u ^ h(key);
    }
    return v;
}
