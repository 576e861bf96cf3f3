#pragma once

// One-line diagnostic texts about the reservation service's responses and its caching edge: the
// "REC BLOCK" line for a response that was not a success, and the "REC CACHE HOLD" and
// "REC CACHE OBSERVE" lines of the cache schedule, plus the short state names of the cache dial.
// Pure functions: they read nothing but their arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/service/rec_cache_observation.h"

namespace tarnbell::RecCacheDiagnostics {

// "unusable", "starting", "learning", "locked".
std::string_view confidence(RecCacheConfidence confidence);
// "starting", "learning", "dialing" (learning with a transition support of at least 1), "locked".
std::string_view dialState(std::optional<RecCacheConfidence> confidence, double transitionSupport);
std::string_view disposition(RecCacheDisposition disposition);
std::string_view reset(RecCacheResetReason reason);

// The names whose values never appear in a line, only their length.
bool isRedactedHeaderName(std::string_view normalisedName);

// `headers` maps each response header name to its value; the line lists them in ascending order
// of their raw names.
std::string blockLine(std::string_view campgroundID, std::string_view monthKey, int statusCode,
                      int attempt, int attemptLimit,
                      const std::map<std::string, std::string>& headers,
                      const std::optional<std::string>& bodyPrefix, double sentAt,
                      std::optional<double> responseStartedAt, double receivedAt,
                      double durationSeconds, std::int64_t bodyBytes);

std::string holdLine(std::string_view campground, std::string_view monthKey,
                     const RecCachePhaseSnapshot& phase, double now, int retainedSites);

// The optional facts of one observed response that the decision itself does not carry.
struct ObservationFacts {
    std::optional<int> statusCode;
    std::optional<double> responseStartedAt;
    std::optional<std::string> ageHeader;
    std::optional<std::string> xCacheHeader;
    std::optional<std::string> popHeader;
    std::optional<std::string> bodyHash;
    std::int64_t bodyBytes = 0;
    std::optional<std::int64_t> compressedBodyBytes;
    std::optional<std::int64_t> decodedBodyBytes;
    std::optional<double> derivedAgeSeconds;
    std::optional<double> aimErrorSeconds;
    std::optional<int> urlRequestsInLastMinute;
    std::optional<double> sendLateSeconds;
};

std::string observationLine(std::string_view campground, std::string_view monthKey,
                            const RecCacheDecision& decision,
                            const std::optional<RecCachePhaseSnapshot>& phase,
                            const ObservationFacts& facts);

// Value formats shared by the lines, exposed for the callers that build related texts.
// "|" becomes "/", a line feed a space, then white space and line breaks are trimmed.
std::string cleanText(std::string_view text);
// Negative raised to 0, "%.3f" and "s"; "?" when absent or not finite.
std::string formatSeconds(std::optional<double> seconds);
// "+" or "-", the magnitude as "%.3f", then "s"; "?" when absent or not finite.
std::string formatSignedSeconds(std::optional<double> seconds);
// ISO 8601 in UTC with milliseconds, as 2025-07-01T17:04:09.250Z; "?" when not finite.
std::string formatInstant(double secondsSince1970);

}  // namespace tarnbell::RecCacheDiagnostics
