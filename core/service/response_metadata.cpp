/*
 * Condenses one finished request into a flat record of cleaned headers, body sizes, status and
 * timings. The four headers that are kept pass through cleanHeaderValue, while Content-Encoding
 * and Content-Length are read raw because they only help to work out the sizes. A missing header
 * or an unreadable length leaves its field empty instead of failing the whole record.
 */
#include "core/service/response_metadata.h"

#include "core/base/json_value.h"
#include "core/base/utf8.h"
#include "core/service/gzip.h"
#include "core/service/header_text.h"

namespace tarnbell {

namespace {

constexpr std::size_t HEADER_CHARACTER_LIMIT = 256;

// Decodes UTF-8 text scalar by scalar; the text is already well formed.
template <typename F>
void forEachScalar(std::string_view text, F&& visit) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar scalar = decodeUtf8(text, i);
        visit(scalar.value, text.substr(i, scalar.length));
        i += scalar.length;
    }
}

}  // namespace

std::optional<std::string> cleanHeaderValue(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    // Header bytes need not be valid UTF-8, so they are repaired first to meet what forEachScalar
    // requires.
    const std::string text = utf8Lossy(*value);
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    forEachScalar(text, [&](char32_t c, std::string_view bytes) {
        if (isControlOrFormatScalar(c) || isLineBreakScalar(c) || isWhiteSpaceScalar(c)) {
            // The space is only remembered here and written before the next kept scalar, so runs
            // collapse and both ends vanish: " a\r\n b " becomes "a b".
            pendingSpace = true;
            return;
        }
        if (pendingSpace && !out.empty()) {
            out.push_back(' ');
        }
        pendingSpace = false;
        out.append(bytes);
    });
    if (out.empty()) {
        return std::nullopt;
    }
    return prefixCharacters(out, HEADER_CHARACTER_LIMIT);
}

RecGovResponseMetadata makeResponseMetadata(std::string_view body,
                                            const std::optional<HTTPResponse>& response,
                                            std::optional<double> responseStartedAt, double sentAt,
                                            double receivedAt) {
    RecGovResponseMetadata m;
    const auto headerOf = [&](std::string_view name) -> std::optional<std::string> {
        return response ? response->header(name) : std::nullopt;
    };
    m.dateHeader = cleanHeaderValue(headerOf("Date"));
    m.ageHeader = cleanHeaderValue(headerOf("Age"));
    m.xCacheHeader = cleanHeaderValue(headerOf("X-Cache"));
    m.cloudFrontPopHeader = cleanHeaderValue(headerOf("X-Amz-Cf-Pop"));

    const auto size = static_cast<std::int64_t>(body.size());
    // The body's own bytes are tested before the header, so a body still compressed is measured as
    // such whatever Content-Encoding says.
    if (looksLikeGzip(body)) {
        m.compressedBodyBytes = size;
        if (const auto declared = gzipDeclaredSize(body)) {
            m.decodedBodyBytes = static_cast<std::int64_t>(*declared);
        }
    } else if (const auto encoding = headerOf("Content-Encoding");
               encoding && asciiLower(*encoding).find("gzip") != std::string::npos) {
        // The transport already decoded the body; the wire size is what Content-Length said.
        m.decodedBodyBytes = size;
        // A 9000-byte body with Content-Length 1200 records 9000 decoded and 1200 compressed.
        if (const auto length = headerOf("Content-Length")) {
            if (const auto n = parseInt64(trimSpacesAndTabs(*length))) {
                m.compressedBodyBytes = *n;
            }
        }
    } else {
        m.decodedBodyBytes = size;
    }

    if (response) {
        m.status = response->status;
    }
    m.sentAt = sentAt;
    m.responseStartedAt = responseStartedAt;
    m.receivedAt = receivedAt;
    const double duration = receivedAt - sentAt;
    // A clock set back during the request would give a negative duration; a NaN also fails the
    // comparison and becomes 0.
    m.durationSeconds = duration >= 0 ? duration : 0;
    m.bodyBytes = size;
    return m;
}

}  // namespace tarnbell
