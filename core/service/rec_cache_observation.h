#pragma once

// The values in which the client speaks about the reservation service's caching edge: the
// campground-month unit, the edge's X-Cache verdict, one observed availability response with its
// derived timing, and the records the response-cache phase tracker answers with.
//
// All times are seconds since 1970 and all durations seconds, as doubles; a time that is not a
// finite number counts as absent.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnbell {

// One campground-month: the unit of fetching, pausing, cache tracking and look scheduling.
struct RecCacheUnit {
    std::string campgroundID;
    std::string monthKey;  // "%04d-%02d", as Day::monthKey gives it

    RecCacheUnit() = default;
    RecCacheUnit(std::string campgroundID, std::string monthKey)
        : campgroundID(std::move(campgroundID)), monthKey(std::move(monthKey)) {}

    friend bool operator==(const RecCacheUnit&, const RecCacheUnit&) = default;
    // Ordered by campground ID, then month key, for ordered containers and stable listings.
    friend auto operator<=>(const RecCacheUnit&, const RecCacheUnit&) = default;
};

// The edge's verdict from the "X-Cache" header.
enum class RecXCache { hit, miss, refreshHit, error, unknown };

// The verdict a header text gives: after trimming and lower-casing, "refreshhit" or "refresh hit"
// anywhere is refreshHit, then "error", then "miss", then "hit"; otherwise (or absent) unknown.
RecXCache recXCacheFromHeader(const std::optional<std::string>& header);
// "hit", "miss", "refreshHit", "error", "unknown".
std::string_view rawValue(RecXCache value);
// Exactly one of the five raw texts; none for anything else.
std::optional<RecXCache> recXCacheFromRaw(std::string_view raw);

struct RecCachePayload {
    // The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
    static std::string sha256(std::string_view bytes);
};

struct RecCacheTiming;

// Where the birth of a cached copy (the moment the edge took it from the origin) can lie, in
// local time: low <= birth <= high.
struct RecCacheBirthBounds {
    double low = 0;
    double high = 0;

    double middle() const { return low + (high - low) / 2; }
    // The part both share, or none when they do not meet.
    std::optional<RecCacheBirthBounds> meet(const RecCacheBirthBounds& other) const;

    bool operator==(const RecCacheBirthBounds&) const = default;
};

// One observed availability response.
struct RecCacheObservation {
    RecCacheUnit unit;
    double sentAt = 0;
    std::optional<double> headerDateAt;  // the Date header's instant; finite when present
    double receivedAt = 0;
    std::optional<double> headersAt;   // head arrival, kept only within sentAt...receivedAt
    std::optional<double> ageSeconds;  // the effective age of the cached copy
    bool ageIsStated = false;          // ageSeconds is the edge's own Age, not derived
    RecXCache xCache = RecXCache::unknown;
    std::optional<std::string> cloudFrontPOP;  // trimmed, upper-cased, never empty
    std::optional<std::string> payloadHash;    // trimmed, lower-cased, never empty

    // From parsed values. Normalises as described on the fields and replaces the age given by
    // the effective age: the age when finite and not negative; else 0 on a miss; else, with a
    // finite Date and receipt time, receipt - Date when that lies within 0...120; else absent.
    static RecCacheObservation make(RecCacheUnit unit, double sentAt,
                                    std::optional<double> headerDateAt, double receivedAt,
                                    std::optional<double> ageSeconds, RecXCache xCache,
                                    std::optional<std::string> cloudFrontPOP,
                                    std::optional<std::string> payloadHash,
                                    std::optional<double> headersAt = std::nullopt);

    // From header texts: Date through CacheHeaders::parseHTTPDate, Age through
    // CacheHeaders::parseAge, X-Cache through recXCacheFromHeader; then as make().
    static RecCacheObservation fromHeaders(RecCacheUnit unit, double sentAt,
                                           const std::optional<std::string>& dateHeader,
                                           double receivedAt,
                                           const std::optional<std::string>& ageHeader,
                                           const std::optional<std::string>& xCacheHeader,
                                           std::optional<std::string> cloudFrontPOPHeader,
                                           std::optional<std::string> payloadHash,
                                           std::optional<double> headersAt = std::nullopt);

    RecCacheTiming timing() const;

    bool operator==(const RecCacheObservation&) const = default;
};

// How far the learned phase of a unit can be trusted; ordered by raw value.
enum class RecCacheConfidence : int { none = 0, hint = 1, learning = 2, reliable = 3 };

// What one response was.
enum class RecCacheDisposition {
    first,
    duplicate,
    generationAdvanced,
    generationAdvancedSamePayload,
    payloadChangedWithinGeneration,
    unphasedPayloadChanged,
    popChanged,
    generationReset,
    unclassified,
};

// Why the learned period was discarded or altered.
enum class RecCacheResetReason {
    popChanged,
    generationMovedBackward,
    ageRegressed,
    payloadChangedWithinGeneration,
    ttlShifted,
    inconsistentGenerationGap,
};

// Timing derived from one observation.
struct RecCacheTiming {
    double sentAt = 0;
    std::optional<double> headerDateAt;
    std::optional<double> headerNowAt;  // Date + age (Date alone without an age)
    double receivedAt = 0;
    std::optional<double> roundTrip;            // receivedAt - sentAt when both finite and ordered
    std::optional<double> timeToFirstByte;      // headersAt - sentAt
    std::optional<double> latestOriginLocalAt;  // receivedAt - age, with roundTrip and age
    std::optional<double> uncertainty;          // roundTrip / 2 + 1, with latestOriginLocalAt

    static RecCacheTiming of(const RecCacheObservation& observation);

    bool operator==(const RecCacheTiming&) const = default;
};

// The generation a decision refers to.
struct RecCacheGeneration {
    std::uint64_t ordinal = 0;  // generations seen for the unit, 1 for the first
    std::optional<double> originDateAt;
    std::optional<std::string> cloudFrontPOP;
    std::optional<std::string> payloadHash;

    bool operator==(const RecCacheGeneration&) const = default;
};

// The tracker's answer to one observation.
struct RecCacheDecision {
    RecCacheDisposition disposition = RecCacheDisposition::unclassified;
    std::optional<RecCacheResetReason> resetReason;
    RecCacheGeneration generation;
    std::optional<int> estimatedGenerationAdvance;
    RecCacheTiming timing;
    bool payloadIsDuplicate = false;
    bool shouldProcessPayload = true;
    double ttlSeconds = 0;
    RecCacheConfidence confidence = RecCacheConfidence::none;
    std::optional<double> predictedNextUsefulAt;
    double safeNotBefore = 0;
    bool mayEnforcePrediction = false;
    std::optional<double> predictedEdgeAt;
    std::optional<double> appliedGuardSeconds;
    double appliedOneWaySeconds = 0;
    int oneWaySampleCount = 0;
    int rungIndex = 0;
    // Where the birth of the copy this response carried lies, from every response that saw it.
    std::optional<RecCacheBirthBounds> birth;
    // When a look at the copy already had would tell whether it was born on its Date's whole
    // second: sent then, it reaches the edge just after a whole number of seconds past that
    // second, so its Age bounds the birth to within a fraction of a second of the Date, or past
    // the Date's second. Set while the birth window is wide and opens on the Date's second on an
    // edge not yet shown to publish otherwise.
    std::optional<double> birthCheckAt;
    // The copy came from the chain of a second edge host out of step with the first: the look
    // was aimed at the other host's copy, so its timing says nothing of the aim.
    bool fromOtherHost = false;

    bool operator==(const RecCacheDecision&) const = default;
};

// The learned phase of one unit, from its last decision and its state.
struct RecCachePhaseSnapshot {
    RecCacheUnit unit;
    RecCacheGeneration generation;
    std::optional<int> estimatedGenerationAdvance;
    double ttlSeconds = 0;
    RecCacheConfidence confidence = RecCacheConfidence::none;
    std::optional<double> predictedNextUsefulAt;
    double safeNotBefore = 0;
    double transitionSupport = 0;
    bool hasDirectAnchor = false;
    std::optional<double> predictedEdgeAt;
    std::optional<double> appliedGuardSeconds;
    double appliedOneWaySeconds = 0;
    int oneWaySampleCount = 0;
    int rungIndex = 0;
    std::optional<RecCacheBirthBounds> birth;
    std::optional<double> birthCheckAt;
    // When the scheduler looks at the copy already had to tell the period from a multiple of a
    // shorter one (set only while that look is owed).
    std::optional<double> periodCheckAt;
    // The copies are taken for others' refreshes on the origin's own schedule (no miss seen).
    bool onOriginSchedule = false;

    bool operator==(const RecCachePhaseSnapshot&) const = default;
};

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::RecCacheUnit> {
    std::size_t operator()(const tarnbell::RecCacheUnit& unit) const noexcept {
        const std::size_t a = std::hash<std::string>{}(unit.campgroundID);
        const std::size_t b = std::hash<std::string>{}(unit.monthKey);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
