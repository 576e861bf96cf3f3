#pragma once

// Decoding of gzip bodies held whole in memory. The service is asked for "gzip" and its answer
// may arrive still compressed; the header is walked here and the raw DEFLATE data in between is
// handed to zlib. A body is one gzip member: its trailer is the last eight bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// Bodies up to this many bytes are never decoded (a member needs a 10-byte header, some DEFLATE
// data and an 8-byte trailer).
inline constexpr std::size_t GZIP_MIN_DECODED_BODY = 19;
// The trailer's ISIZE is read for the response facts from this many bytes on.
inline constexpr std::size_t GZIP_MIN_DECLARED_SIZE_BODY = 18;
// The largest decoded size accepted; the output is never allowed to grow beyond it.
inline constexpr std::size_t GZIP_MAX_CAPACITY = 64 * 1024 * 1024;

// The gzip test: the body begins 0x1F 0x8B. Method and length play no part.
bool looksLikeGzip(std::string_view body);

// The decoded bytes of a gzip body, or none. The DEFLATE stream must end exactly where the
// trailer begins, and the result must match the trailer's CRC32 and ISIZE; a decoder error, a
// stream cut short, data beyond the declared size or a trailer that disagrees is a failed
// decode, never a shortened result.
std::optional<std::string> gunzip(std::string_view body);

// A response body as plain text: decoded into `storage` when it is gzip. None when it does not
// decode or is empty.
std::optional<std::string_view> plainBody(std::string_view body,
                                          std::optional<std::string>& storage);

// Raw DEFLATE (RFC 1951, no wrapper) decoded to the end of its stream, or none: on empty input,
// a capacity below 1, a decoder error, a stream that ends early or runs past `capacity` bytes of
// output, bytes left over after the stream's end, or an empty result.
std::optional<std::string> inflateRaw(std::string_view raw, std::size_t capacity);

// The trailer's ISIZE when the body has at least 18 bytes and passes the gzip test; nothing
// is decoded.
std::optional<std::uint32_t> gzipDeclaredSize(std::string_view body);

}  // namespace tarnbell
