#include "core/service/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tarnbell {

namespace {

constexpr unsigned char FLAG_FHCRC = 0x02;
constexpr unsigned char FLAG_FEXTRA = 0x04;
constexpr unsigned char FLAG_FNAME = 0x08;
constexpr unsigned char FLAG_FCOMMENT = 0x10;

unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

std::uint32_t readLE32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(byteAt(s, at)) |
           (static_cast<std::uint32_t>(byteAt(s, at + 1)) << 8) |
           (static_cast<std::uint32_t>(byteAt(s, at + 2)) << 16) |
           (static_cast<std::uint32_t>(byteAt(s, at + 3)) << 24);
}

// zlib counts in uInt; larger buffers go in pieces.
constexpr std::size_t ZLIB_PIECE = 1u << 30;

std::uint32_t crcOf(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto piece = static_cast<uInt>(std::min(left, ZLIB_PIECE));
        crc = crc32(crc, p, piece);
        p += piece;
        left -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

// DEFLATE expands at most 1032-fold: a 258-byte match costs at least two bits.
constexpr std::size_t MAX_INFLATE_RATIO = 1032;

std::size_t largestInflatedSize(std::size_t rawSize) {
    if (rawSize > std::numeric_limits<std::size_t>::max() / MAX_INFLATE_RATIO) {
        return std::numeric_limits<std::size_t>::max();
    }
    return rawSize * MAX_INFLATE_RATIO;
}

}  // namespace

bool looksLikeGzip(std::string_view body) {
    return body.size() >= 2 && byteAt(body, 0) == 0x1F && byteAt(body, 1) == 0x8B;
}

std::optional<std::uint32_t> gzipDeclaredSize(std::string_view body) {
    if (body.size() < GZIP_MIN_DECLARED_SIZE_BODY || !looksLikeGzip(body)) {
        return std::nullopt;
    }
    return readLE32(body, body.size() - 4);
}

std::optional<std::string> inflateRaw(std::string_view raw, std::size_t capacity) {
    if (capacity < 1 || raw.empty()) {
        return std::nullopt;
    }
    // The output is sized from what the input can produce, not from what a trailer claims: a
    // few bytes declaring 64 MiB must not cost 64 MiB before anything is decoded.
    capacity = std::min(capacity, largestInflatedSize(raw.size()));
    std::string out(capacity, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) {
        return std::nullopt;
    }
    std::size_t inOffset = 0;
    std::size_t outOffset = 0;
    int rc = Z_OK;
    while (true) {
        if (zs.avail_in == 0 && inOffset < raw.size()) {
            const std::size_t piece = std::min(raw.size() - inOffset, ZLIB_PIECE);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data() + inOffset));
            zs.avail_in = static_cast<uInt>(piece);
            inOffset += piece;
        }
        if (zs.avail_out == 0 && outOffset < capacity) {
            const std::size_t piece = std::min(capacity - outOffset, ZLIB_PIECE);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + outOffset);
            zs.avail_out = static_cast<uInt>(piece);
            outOffset += piece;
        }
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc != Z_OK) {
            // Z_BUF_ERROR here means no progress was possible: the input ended before the
            // stream did, or the output reached the capacity with more to come.
            break;
        }
    }
    const bool ended = rc == Z_STREAM_END;
    const std::size_t consumed = inOffset - zs.avail_in;
    const std::size_t produced = outOffset - zs.avail_out;
    inflateEnd(&zs);
    if (!ended || consumed != raw.size() || produced == 0) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

std::optional<std::string> gunzip(std::string_view body) {
    const std::size_t n = body.size();
    if (n < GZIP_MIN_DECODED_BODY || !looksLikeGzip(body) || byteAt(body, 2) != 8) {
        return std::nullopt;
    }
    const unsigned char flags = byteAt(body, 3);
    std::size_t p = 10;
    if (flags & FLAG_FEXTRA) {
        const std::size_t xlen =
            byteAt(body, 10) | (static_cast<std::size_t>(byteAt(body, 11)) << 8);
        p = 12 + xlen;
    }
    const auto skipZeroTerminated = [&](std::size_t from) {
        while (from < n && byteAt(body, from) != 0) {
            ++from;
        }
        return from + 1;
    };
    if (flags & FLAG_FNAME) {
        p = skipZeroTerminated(p);
    }
    if (flags & FLAG_FCOMMENT) {
        p = skipZeroTerminated(p);
    }
    if (flags & FLAG_FHCRC) {
        p += 2;
    }
    if (!(p < n - 8)) {
        return std::nullopt;
    }
    const std::uint32_t declaredCrc = readLE32(body, n - 8);
    const std::uint32_t declaredSize = readLE32(body, n - 4);
    // Exactly the declared size must come out, so that is the capacity; a size beyond the cap
    // (or 0, which would need 4 GiB to be a multiple of) cannot be decoded here.
    if (declaredSize < 1 || declaredSize > GZIP_MAX_CAPACITY) {
        return std::nullopt;
    }
    auto decoded = inflateRaw(body.substr(p, n - 8 - p), declaredSize);
    if (!decoded || decoded->size() != declaredSize || crcOf(*decoded) != declaredCrc) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<std::string_view> plainBody(std::string_view body,
                                          std::optional<std::string>& storage) {
    if (looksLikeGzip(body)) {
        storage = gunzip(body);
        if (!storage) {
            return std::nullopt;
        }
        body = *storage;
    }
    if (body.empty()) {
        return std::nullopt;
    }
    return body;
}

}  // namespace tarnbell
