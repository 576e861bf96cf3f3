#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/service/http_response.h"

namespace tarnbell {

// The recorded facts of one request to the reservation service.
struct RecGovResponseMetadata {
    std::optional<std::string> dateHeader;           // "Date", cleaned
    std::optional<std::string> ageHeader;            // "Age", cleaned
    std::optional<std::string> xCacheHeader;         // "X-Cache", cleaned
    std::optional<std::string> cloudFrontPopHeader;  // "X-Amz-Cf-Pop", cleaned
    std::optional<int> status;                       // none when no head arrived
    double sentAt = 0;
    std::optional<double> responseStartedAt;  // head arrival, when the transport saw it
    double receivedAt = 0;
    double durationSeconds = 0;  // receivedAt - sentAt, 0 when negative
    std::int64_t bodyBytes = 0;  // as the transport delivered them
    std::optional<std::int64_t> compressedBodyBytes;
    std::optional<std::int64_t> decodedBodyBytes;
    // SHA-256 of the body as delivered (before the system's own gzip decoding), 64 lower-case
    // hexadecimal digits; set by the month fetch on a usable answer.
    std::optional<std::string> bodyDigest;
    std::optional<std::string> generationID;  // "sha256:" + bodyDigest

    bool operator==(const RecGovResponseMetadata&) const = default;
};

// The facts of one request from what the transport gathered. The body is not decoded: a gzip
// body's decoded size is the one its trailer declares. bodyDigest and generationID stay empty.
RecGovResponseMetadata makeResponseMetadata(std::string_view body,
                                            const std::optional<HTTPResponse>& response,
                                            std::optional<double> responseStartedAt, double sentAt,
                                            double receivedAt);

// A header value made fit for messages and diagnostic lines: control, format and line-break
// characters become spaces, runs of white space collapse to one space, both ends are trimmed
// and at most 256 characters are kept. None when missing or nothing is left.
std::optional<std::string> cleanHeaderValue(std::optional<std::string_view> value);

}  // namespace tarnbell
