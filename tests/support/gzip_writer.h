#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// How a test wants a gzip member laid out. The defaults give the plain member a server sends:
// no optional header fields and a true trailer.
struct GzipShape {
    bool ftext = false;                        // FTEXT bit only; carries nothing
    bool fextra = false;                       // FEXTRA with a small extra field
    bool fname = false;                        // FNAME "month.json" and its zero byte
    bool fcomment = false;                     // FCOMMENT "edge copy" and its zero byte
    bool fhcrc = false;                        // FHCRC: the low 16 bits of the header's CRC32
    std::uint8_t reservedFlags = 0;            // extra bits or'ed into FLG (0x20, 0x40, 0x80)
    std::uint8_t method = 8;                   // CM byte; 8 is DEFLATE
    std::optional<std::uint32_t> crc32;        // trailer CRC32 instead of the true one
    std::optional<std::uint32_t> isize;        // trailer ISIZE instead of the true size
    std::optional<std::uint16_t> extraLength;  // XLEN written instead of the true extra length
    int level = 6;                             // zlib compression level
};

// One gzip member of `plain`, laid out as `shape` says.
std::string gzipBytes(std::string_view plain, const GzipShape& shape = {});

// Raw DEFLATE (no wrapper) of `plain`.
std::string deflateRawBytes(std::string_view plain, int level = 6);

// The CRC32 of `bytes` as the gzip trailer holds it.
std::uint32_t crc32Of(std::string_view bytes);

// The whole content of a file in the shared fixtures folder; empty when it cannot be read.
std::string readFixtureFile(std::string_view name);

// A recorded September 2023 month document with every date of it moved to `monthKey`
// ("2031-07"), as a month the service would publish for then.
std::string readFixtureMonthMovedTo(std::string_view name, const std::string& monthKey);

}  // namespace tarnbell
