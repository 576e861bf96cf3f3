/*
 * Assembles diagnostic lines from a fixed tag followed by key=value fields in a fixed order. Each
 * builder turns its inputs into text with the small formatters here, then hands them to
 * appendField, which adds the " | " separator. An input that is absent or not finite mostly
 * becomes "?", so its field keeps its place in the line. Response headers take a longer path: the
 * name is normalised first, and that form decides whether the value or only its length is printed.
 * No state is kept between calls, so they can come in any order.
 */
#include "core/service/rec_cache_diagnostics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

#include "core/service/header_text.h"
#include "core/service/rec_gov_error.h"
#include "core/service/response_metadata.h"

namespace tarnbell::RecCacheDiagnostics {

namespace {

// Entries must be lower case with hyphens, because they are compared exactly with names that
// normalisedHeaderName has already lowered.
constexpr std::array<std::string_view, 6> REDACTED_HEADER_NAMES = {
    "set-cookie",          "cookie",    "authorization",
    "proxy-authorization", "x-api-key", "x-amz-security-token"};

// Fixed notation spells out every digit, so a huge value such as 1e100 does not fit in 64
// characters; to_chars then reports an error and the result is "?". The output does not depend on
// the locale and has no terminator, hence the string is built from the pointer range.
std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return "?";
    return std::string(buffer, result.ptr);
}

template <typename Integer>
std::string decimal(Integer value) {
    // A 64-bit integer needs at most 20 characters with its sign, so this buffer cannot overflow
    // and the error code is not examined.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Writes key and value exactly as given; cleaning and formatting are up to the caller.
void appendField(std::string& line, std::string_view key, std::string_view value) {
    line += " | ";
    line += key;
    line += '=';
    line += value;
}

// Only an absent text gives "?" here. A present text that cleans to nothing leaves the field
// empty, whereas headerValueText shows "?" for both.
std::string optionalText(const std::optional<std::string>& text) {
    if (!text)
        return "?";
    return cleanText(*text);
}

template <typename Integer>
std::string optionalInteger(const std::optional<Integer>& value) {
    return value ? decimal(*value) : std::string("?");
}

// Passes absence through, so that formatSeconds can show "?" for an instant that was not recorded.
std::optional<double> difference(std::optional<double> later, double earlier) {
    if (!later)
        return std::nullopt;
    return *later - earlier;
}

// A header value as the block line shows it; "?" when the header is absent or cleans to nothing.
std::string headerValueText(const std::optional<std::string>& raw) {
    const auto cleaned = cleanHeaderValue(raw);
    if (!cleaned)
        return "?";
    std::string text = cleanText(*cleaned);
    // Emptiness is tested again because cleanText trims after cleanHeaderValue has already
    // accepted the value.
    return text.empty() ? "?" : text;
}

// HTTP header names ignore case but the map's keys do not, so this scans and compares lowered
// names instead of using find. If two keys differ only in case, the first in byte order wins:
// "Age" comes before "age".
std::optional<std::string> findHeader(const std::map<std::string, std::string>& headers,
                                      std::string_view name) {
    const std::string wanted = asciiLower(name);
    for (const auto& [key, value] : headers) {
        if (asciiLower(key) == wanted)
            return value;
    }
    return std::nullopt;
}

std::string normalisedHeaderName(std::string_view raw) {
    const auto cleaned = cleanHeaderValue(raw);
    std::string name = cleanText(asciiLower(cleaned ? *cleaned : std::string("?")));
    // The name becomes the key of an "h." field, where '=' ends the key, so spaces and '=' turn
    // into hyphens: "X Foo=Bar" becomes "x-foo-bar".
    for (char& c : name) {
        if (c == ' ' || c == '=')
            c = '-';
    }
    return name;
}

// The number of user-perceived characters, counted the way prefixCharacters cuts them.
std::size_t characterCount(std::string_view utf8) {
    // Binary search for the smallest count whose prefix is already the whole text. The byte length
    // is a valid upper bound, as a character takes at least one byte. For a two-byte "é", the
    // range 0 to 2 tries 1, which covers everything, then 0, which does not, and ends at 1. An
    // empty text gives 0.
    std::size_t low = 0;
    std::size_t high = utf8.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (prefixCharacters(utf8, middle).size() >= utf8.size()) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// The block line names only the answers the service is known to give; the rest by class.
std::string_view reasonPhrase(int status) {
    if (status >= 200 && status <= 299)
        return "Success";
    if (status >= 300 && status <= 399)
        return "Redirect";
    // These codes must be matched before the 4xx and 5xx ranges below, which would otherwise
    // swallow them. So 503 gets its own phrase, 418 falls through to "Client Error", and 100 or
    // 600 ends as "Unknown".
    switch (status) {
        case 400:
        case 403:
        case 404:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return httpReasonPhrase(status);
        default:
            break;
    }
    if (status >= 400 && status <= 499)
        return "Client Error";
    if (status >= 500 && status <= 599)
        return "Server Error";
    return "Unknown";
}

}  // namespace

// The switch has no default label, so compilers can warn when an enumerator is added without a
// text; the final return only serves values outside the enumeration. The views point at string
// literals and stay valid after the call.
std::string_view confidence(RecCacheConfidence confidence) {
    switch (confidence) {
        case RecCacheConfidence::none:
            return "unusable";
        case RecCacheConfidence::hint:
            return "starting";
        case RecCacheConfidence::learning:
            return "learning";
        case RecCacheConfidence::reliable:
            return "locked";
    }
    return "unusable";
}

// The support value matters only while learning: 0.99 still reads "learning", 1 reads "dialing".
// An absent confidence, none and hint all give "starting", whereas confidence() calls none
// "unusable".
std::string_view dialState(std::optional<RecCacheConfidence> confidence, double transitionSupport) {
    if (confidence == RecCacheConfidence::learning) {
        return transitionSupport >= 1 ? "dialing" : "learning";
    }
    if (confidence == RecCacheConfidence::reliable)
        return "locked";
    return "starting";
}

// These words are printed as the "result" field of the observe line, so changing one changes what
// readers of the logs must search for. They contain no '|' or '=', which would blur the field
// borders.
std::string_view disposition(RecCacheDisposition disposition) {
    switch (disposition) {
        case RecCacheDisposition::first:
            return "first";
        case RecCacheDisposition::duplicate:
            return "same-generation";
        case RecCacheDisposition::generationAdvanced:
            return "new-generation";
        case RecCacheDisposition::generationAdvancedSamePayload:
            return "new-generation-same-inventory";
        case RecCacheDisposition::payloadChangedWithinGeneration:
            return "inventory-changed-inside-generation";
        case RecCacheDisposition::unphasedPayloadChanged:
            return "unphased-inventory-change";
        case RecCacheDisposition::popChanged:
            return "edge-location-changed";
        case RecCacheDisposition::generationReset:
            return "generation-reset";
        case RecCacheDisposition::unclassified:
            return "unclassified";
    }
    return "unclassified";
}

// A value outside the enumeration gives an empty text rather than a fallback word.
std::string_view reset(RecCacheResetReason reason) {
    switch (reason) {
        case RecCacheResetReason::popChanged:
            return "edge location changed";
        case RecCacheResetReason::generationMovedBackward:
            return "generation clock moved backward";
        case RecCacheResetReason::ageRegressed:
            return "cache age moved backward";
        case RecCacheResetReason::payloadChangedWithinGeneration:
            return "inventory changed before the expected refresh";
        case RecCacheResetReason::ttlShifted:
            return "refresh interval changed";
        case RecCacheResetReason::inconsistentGenerationGap:
            return "refresh interval was inconsistent";
    }
    return "";
}

// The match is exact, so the name must be normalised beforehand; "Cookie" with a capital would not
// be found.
bool isRedactedHeaderName(std::string_view normalisedName) {
    return std::find(REDACTED_HEADER_NAMES.begin(), REDACTED_HEADER_NAMES.end(), normalisedName) !=
           REDACTED_HEADER_NAMES.end();
}

// A '|' would look like a field border and a line feed would split the record. Trimming comes last
// so that it also removes spaces made from line feeds at the ends: "a|b\n" becomes "a/b".
std::string cleanText(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (const char c : text) {
        if (c == '|') {
            replaced += '/';
        } else if (c == '\n') {
            replaced += ' ';
        } else {
            replaced += c;
        }
    }
    return trimmedLossy(replaced);
}

std::string formatSeconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds))
        return "?";
    // A moment already past counts as no time left, so -0.4 shows as "0.000s".
    return fixed(std::max(*seconds, 0.0), 3) + "s";
}

std::string formatSignedSeconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds))
        return "?";
    const double value = *seconds;
    // The sign is taken before the magnitude is rounded, so it survives small values: -0.0004
    // gives "-0.000s", while zero gives "+0.000s".
    std::string out(1, value >= 0 ? '+' : '-');
    out += fixed(std::fabs(value), 3);
    out += 's';
    return out;
}

std::string formatInstant(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970))
        return "?";
    using namespace std::chrono;
    // Milliseconds are truncated as a date formatter does; rounding to whole microseconds first
    // keeps a binary fraction such as .249999999 from showing as .249.
    const double micros = std::round(secondsSince1970 * 1e6);
    // Keeps the cast below within the range of a 64-bit integer, about 9.22e18. The negated
    // comparison also refuses an infinity that the multiplication may have produced.
    if (!(std::fabs(micros) < 9e18))
        return "?";
    const auto instant = sys_time<microseconds>(microseconds(static_cast<std::int64_t>(micros)));
    // floor rounds towards the past, also before 1970, so the time of day stays non-negative: -0.5
    // seconds falls on 1969-12-31 at 23:59:59.500. A plain cast would round towards zero.
    const auto millis = floor<milliseconds>(instant);
    const auto day = floor<days>(millis);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(millis - day);
    char buffer[48];
    // Fills exactly `width` places from the right, padding with zeros: 7 in width 2 becomes "07".
    // A negative value would not give digits and a longer one would lose its leading digits.
    auto put = [&](char* at, long value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            at[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    const int yearValue = static_cast<int>(date.year());
    // Four digits without a sign are all the layout has room for, so other years give "?".
    if (yearValue < 0 || yearValue > 9999)
        return "?";
    put(buffer, yearValue, 4);
    buffer[4] = '-';
    put(buffer + 5, static_cast<unsigned>(date.month()), 2);
    buffer[7] = '-';
    put(buffer + 8, static_cast<unsigned>(date.day()), 2);
    buffer[10] = 'T';
    put(buffer + 11, time.hours().count(), 2);
    buffer[13] = ':';
    put(buffer + 14, time.minutes().count(), 2);
    buffer[16] = ':';
    put(buffer + 17, static_cast<long>(time.seconds().count()), 2);
    buffer[19] = '.';
    put(buffer + 20, static_cast<long>(time.subseconds().count()), 3);
    buffer[23] = 'Z';
    // The text fills positions 0 to 23 and the buffer has no terminator, so the length is stated.
    return std::string(buffer, 24);
}

std::string blockLine(std::string_view campgroundID, std::string_view monthKey, int statusCode,
                      int attempt, int attemptLimit,
                      const std::map<std::string, std::string>& headers,
                      const std::optional<std::string>& bodyPrefix, double sentAt,
                      std::optional<double> responseStartedAt, double receivedAt,
                      double durationSeconds, std::int64_t bodyBytes) {
    std::string line = "REC BLOCK";
    appendField(line, "campground_id", cleanText(campgroundID));
    appendField(line, "month", monthKey);
    appendField(line, "status", decimal(statusCode));
    appendField(line, "reason", reasonPhrase(statusCode));
    appendField(line, "attempt", decimal(attempt) + "/" + decimal(attemptLimit));
    // These five headers get fixed keys, present even when the response lacks them, and show up
    // again under their "h." names in the loop below.
    appendField(line, "retry_after", headerValueText(findHeader(headers, "Retry-After")));
    appendField(line, "cache", headerValueText(findHeader(headers, "X-Cache")));
    appendField(line, "pop", headerValueText(findHeader(headers, "X-Amz-Cf-Pop")));
    appendField(line, "date", headerValueText(findHeader(headers, "Date")));
    appendField(line, "age", headerValueText(findHeader(headers, "Age")));
    appendField(line, "sent_utc", formatInstant(sentAt));
    appendField(line, "first_byte_in", formatSeconds(difference(responseStartedAt, sentAt)));
    appendField(line, "received_utc", formatInstant(receivedAt));
    appendField(line, "rtt", formatSeconds(durationSeconds));
    appendField(line, "bytes", decimal(bodyBytes));
    // The body prefix is foreign text and may hold line breaks or pipes; optionalText cleans it so
    // the record stays on one line.
    appendField(line, "body", optionalText(bodyPrefix));

    // std::map already orders the names by their raw bytes.
    for (const auto& [name, value] : headers) {
        // One normalised form serves both as the printed key and for the redaction test, so
        // "Set-Cookie" and "SET-COOKIE" are treated alike.
        const std::string normalised = normalisedHeaderName(name);
        line += " | h.";
        line += normalised;
        line += '=';
        if (isRedactedHeaderName(normalised)) {
            // Credentials never reach a line; their length is enough to tell them apart.
            line += "<redacted:" + decimal(characterCount(value)) + ">";
        } else {
            line += headerValueText(value);
        }
    }
    return line;
}

std::string holdLine(std::string_view campground, std::string_view monthKey,
                     const RecCachePhaseSnapshot& phase, double now, int retainedSites) {
    std::string line = "REC CACHE HOLD";
    appendField(line, "campground", cleanText(campground));
    appendField(line, "month", monthKey);
    appendField(line, "state", confidence(phase.confidence));
    appendField(line, "evidence", fixed(phase.transitionSupport, 2));
    appendField(line, "generation", decimal(phase.generation.ordinal));
    appendField(line, "ttl", fixed(phase.ttlSeconds, 3) + "s");
    // Counts down to the phase's safeNotBefore; once `now` has passed it the field stays at
    // "0.000s".
    appendField(line, "next_in", formatSeconds(phase.safeNotBefore - now));
    appendField(line, "retained_sites", decimal(retainedSites));
    return line;
}

std::string observationLine(std::string_view campground, std::string_view monthKey,
                            const RecCacheDecision& decision,
                            const std::optional<RecCachePhaseSnapshot>& phase,
                            const ObservationFacts& facts) {
    const RecCacheTiming& timing = decision.timing;
    std::string line = "REC CACHE OBSERVE";
    appendField(line, "campground", cleanText(campground));
    appendField(line, "month", monthKey);
    appendField(line, "result", disposition(decision.disposition));
    appendField(line, "state", confidence(decision.confidence));
    // Without a phase the evidence reads "0.00", the same as a phase with no support.
    appendField(line, "evidence", fixed(phase ? phase->transitionSupport : 0.0, 2));
    appendField(line, "generation", decimal(decision.generation.ordinal));
    appendField(line, "generations_advanced",
                decimal(decision.estimatedGenerationAdvance.value_or(0)));
    appendField(line, "ttl", fixed(decision.ttlSeconds, 3) + "s");
    appendField(line, "age", optionalText(facts.ageHeader));
    appendField(line, "exact_age", formatSeconds(facts.derivedAgeSeconds));
    // Signed, unlike the durations around them, because the direction of these two errors matters
    // and formatSeconds would flatten a negative one to zero.
    appendField(line, "aim_err", formatSignedSeconds(facts.aimErrorSeconds));
    appendField(line, "send_late", formatSignedSeconds(facts.sendLateSeconds));
    appendField(line, "rung", decimal(decision.rungIndex));
    appendField(line, "guard", formatSeconds(decision.appliedGuardSeconds));
    appendField(line, "oneway", formatSeconds(decision.appliedOneWaySeconds));
    appendField(line, "oneway_n", decimal(decision.oneWaySampleCount));
    appendField(line, "enforced", decision.mayEnforcePrediction ? "yes" : "no");
    appendField(line, "url_60s", optionalInteger(facts.urlRequestsInLastMinute));
    appendField(line, "sent_utc", formatInstant(timing.sentAt));
    appendField(line, "first_byte_in",
                formatSeconds(difference(facts.responseStartedAt, timing.sentAt)));
    appendField(line, "received_utc", formatInstant(timing.receivedAt));
    // This and safe_in are measured from the receipt of the response, not from the time of
    // logging. With receipt at 100 and a prediction of 112.5, the field reads "12.500s".
    appendField(line, "predicted_in",
                formatSeconds(difference(decision.predictedNextUsefulAt, timing.receivedAt)));
    appendField(line, "safe_in", formatSeconds(decision.safeNotBefore - timing.receivedAt));
    appendField(line, "rtt", formatSeconds(timing.roundTrip));
    appendField(line, "cache", optionalText(facts.xCacheHeader));
    appendField(line, "pop", optionalText(facts.popHeader));
    appendField(line, "origin_utc",
                decision.generation.originDateAt ? formatInstant(*decision.generation.originDateAt)
                                                 : std::string("?"));
    appendField(line, "status", optionalInteger(facts.statusCode));
    appendField(line, "bytes", decimal(facts.bodyBytes));
    appendField(line, "compressed_bytes", optionalInteger(facts.compressedBodyBytes));
    appendField(line, "decoded_bytes", optionalInteger(facts.decodedBodyBytes));
    appendField(line, "hash", facts.bodyHash ? prefixCharacters(*facts.bodyHash, 12) : "?");
    // Written only when the decision carries a reason, so most parsers should treat this part as
    // optional.
    if (decision.resetReason) {
        line += " reset=";
        line += cleanText(reset(*decision.resetReason));
    }
    return line;
}

}  // namespace tarnbell::RecCacheDiagnostics
