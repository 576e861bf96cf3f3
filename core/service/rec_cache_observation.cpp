/*
 * Turns the headers and local times of one response into an observation, and derives timing
 * figures from it. fromHeaders parses the texts and passes them to make, which drops values that
 * fail its checks and settles on an age; timing() then hands the finished observation to
 * RecCacheTiming::of. Rejected values are left absent rather than replaced, so the later steps
 * compute a figure only when its inputs are present.
 */
#include "core/service/rec_cache_observation.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "core/service/cache_headers.h"
#include "core/service/header_text.h"

namespace tarnbell {

namespace {

// Ages worked out from the Date header alone are believed only this far.
constexpr double DATE_DERIVED_AGE_LIMIT_SECONDS = 120;

bool isFinite(double v) {
    return std::isfinite(v);
}

// Blank text counts as absent, and one letter case makes spellings comparable: " sea19-c1 "
// becomes "SEA19-C1" when `upper` is set.
std::optional<std::string> normalised(const std::optional<std::string>& text, bool upper) {
    if (!text) {
        return std::nullopt;
    }
    const std::string trimmed = trimmedLossy(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return upper ? asciiUpper(trimmed) : asciiLower(trimmed);
}

}  // namespace

RecXCache recXCacheFromHeader(const std::optional<std::string>& header) {
    const std::string text = asciiLower(trimmedLossy(header.value_or(std::string())));
    const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    // The order of the tests matters, since "RefreshHit from cloudfront" also contains "hit" and
    // would be taken for a plain hit if that came first.
    if (has("refreshhit") || has("refresh hit")) {
        return RecXCache::refreshHit;
    }
    if (has("error")) {
        return RecXCache::error;
    }
    if (has("miss")) {
        return RecXCache::miss;
    }
    if (has("hit")) {
        return RecXCache::hit;
    }
    return RecXCache::unknown;
}

std::string_view rawValue(RecXCache value) {
    switch (value) {
        case RecXCache::hit:
            return "hit";
        case RecXCache::miss:
            return "miss";
        case RecXCache::refreshHit:
            return "refreshHit";
        case RecXCache::error:
            return "error";
        case RecXCache::unknown:
            return "unknown";
    }
    return "unknown";
}

std::optional<RecXCache> recXCacheFromRaw(std::string_view raw) {
    // Searching through rawValue keeps both directions in agreement, but a new enumerator must be
    // added to this list too. The match is case-sensitive: "refreshHit" is found, "refreshhit" is
    // not.
    for (const RecXCache v : {RecXCache::hit, RecXCache::miss, RecXCache::refreshHit,
                              RecXCache::error, RecXCache::unknown}) {
        if (rawValue(v) == raw) {
            return v;
        }
    }
    return std::nullopt;
}

std::string RecCachePayload::sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string; a successful one gives 64 lower-case hex digits for
    // 32 bytes.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0F]);
    }
    return out;
}

std::optional<RecCacheBirthBounds> RecCacheBirthBounds::meet(
    const RecCacheBirthBounds& other) const {
    // The overlap of both ranges: 10 to 14 and 12 to 20 give 12 to 14. Ranges that touch in one
    // point still meet, while 10 to 11 and 12 to 20 give nothing.
    const RecCacheBirthBounds shared{std::max(low, other.low), std::min(high, other.high)};
    if (!(shared.low <= shared.high)) {
        return std::nullopt;
    }
    return shared;
}

RecCacheObservation RecCacheObservation::make(RecCacheUnit unit, double sentAt,
                                              std::optional<double> headerDateAt, double receivedAt,
                                              std::optional<double> ageSeconds, RecXCache xCache,
                                              std::optional<std::string> cloudFrontPOP,
                                              std::optional<std::string> payloadHash,
                                              std::optional<double> headersAt) {
    RecCacheObservation o;
    o.unit = std::move(unit);
    o.sentAt = sentAt;
    o.receivedAt = receivedAt;
    o.xCache = xCache;
    if (headerDateAt && isFinite(*headerDateAt)) {
        o.headerDateAt = headerDateAt;
    }
    // Requiring this order keeps timeToFirstByte between zero and the round trip.
    if (headersAt && isFinite(*headersAt) && sentAt <= *headersAt && *headersAt <= receivedAt) {
        o.headersAt = headersAt;
    }
    o.cloudFrontPOP = normalised(cloudFrontPOP, true);
    o.payloadHash = normalised(payloadHash, false);

    // Sources are tried from strongest to weakest, and only a stated age sets ageIsStated. For the
    // Date fallback, a Date of 100 and receipt at 130 give 30; receipt at 250 gives 150, beyond
    // the limit, so the age stays absent.
    if (ageSeconds && isFinite(*ageSeconds) && *ageSeconds >= 0) {
        o.ageSeconds = ageSeconds;
        o.ageIsStated = true;
    } else if (xCache == RecXCache::miss) {
        o.ageSeconds = 0.0;  // straight from the origin
    } else if (o.headerDateAt && isFinite(receivedAt)) {
        const double d = receivedAt - *o.headerDateAt;
        if (d >= 0 && d <= DATE_DERIVED_AGE_LIMIT_SECONDS) {
            o.ageSeconds = d;
        }
    }
    return o;
}

RecCacheObservation RecCacheObservation::fromHeaders(
    RecCacheUnit unit, double sentAt, const std::optional<std::string>& dateHeader,
    double receivedAt, const std::optional<std::string>& ageHeader,
    const std::optional<std::string>& xCacheHeader, std::optional<std::string> cloudFrontPOPHeader,
    std::optional<std::string> payloadHash, std::optional<double> headersAt) {
    return make(std::move(unit), sentAt, CacheHeaders::parseHTTPDate(dateHeader), receivedAt,
                CacheHeaders::parseAge(ageHeader), recXCacheFromHeader(xCacheHeader),
                std::move(cloudFrontPOPHeader), std::move(payloadHash), headersAt);
}

RecCacheTiming RecCacheObservation::timing() const {
    return RecCacheTiming::of(*this);
}

RecCacheTiming RecCacheTiming::of(const RecCacheObservation& o) {
    RecCacheTiming t;
    t.sentAt = o.sentAt;
    t.headerDateAt = o.headerDateAt;
    t.receivedAt = o.receivedAt;
    if (o.headerDateAt) {
        // A Date of 1000 with an age of 30 gives 1030; without an age the Date is used unchanged.
        t.headerNowAt = *o.headerDateAt + o.ageSeconds.value_or(0);
    }
    // Instants out of order leave the round trip absent, and with it the origin estimate and
    // uncertainty below.
    if (isFinite(o.sentAt) && isFinite(o.receivedAt) && o.sentAt <= o.receivedAt) {
        t.roundTrip = o.receivedAt - o.sentAt;
    }
    if (o.headersAt) {
        t.timeToFirstByte = *o.headersAt - o.sentAt;
    }
    if (t.roundTrip && o.ageSeconds) {
        // Sent at 100, received at 100.4 with an age of 30: the origin instant is 70.4 on the
        // local clock and the uncertainty is 0.2 + 1 = 1.2 seconds. HTTP states Age in whole
        // seconds, so half the round trip alone would look too precise.
        t.latestOriginLocalAt = o.receivedAt - *o.ageSeconds;
        t.uncertainty = *t.roundTrip / 2 + 1;
    }
    return t;
}

}  // namespace tarnbell
