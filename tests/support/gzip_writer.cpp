/*
 * Builds gzip members byte by byte, so a test can bend the header or trailer while zlib does the
 * compression, and loads recorded fixture text. gzipBytes writes the header, appends the raw
 * stream from deflateRawBytes and closes with a checksum and length, which the shape may replace
 * with false ones. The multi-byte numbers pass through the little-endian helpers, as the gzip
 * format requires.
 */
#include "tests/support/gzip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnbell {

namespace {

// Low byte first: 0x1234 is written as 34 12. Bits above the low sixteen are dropped, which
// putLE32 relies on when it sends its halves low half first.
void putLE16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void putLE32(std::string& out, std::uint32_t v) {
    putLE16(out, v & 0xFFFF);
    putLE16(out, (v >> 16) & 0xFFFF);
}

}  // namespace

std::uint32_t crc32Of(std::string_view bytes) {
    // With a null buffer zlib returns the starting value of the checksum, which is also the result
    // for empty input.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; feed large inputs in pieces.
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = crc32(crc, p, piece);
        p += piece;
        left -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

std::string deflateRawBytes(std::string_view plain, int level) {
    z_stream zs{};
    // Negative window bits make zlib emit bare DEFLATE with no zlib header or checksum; gzipBytes
    // supplies its own wrapper.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound sizes the buffer for the worst case, so one Z_FINISH call can end the stream
    // without a loop for more output.
    std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const auto written = zs.total_out;
    // The byte count is read before this call, and the state is freed before the check below may
    // throw.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    out.resize(written);
    return out;
}

std::string gzipBytes(std::string_view plain, const GzipShape& shape) {
    std::string out;
    out.push_back(static_cast<char>(0x1F));
    out.push_back(static_cast<char>(0x8B));
    out.push_back(static_cast<char>(shape.method));
    std::uint8_t flags = shape.reservedFlags;
    if (shape.ftext)
        flags |= 0x01;
    if (shape.fhcrc)
        flags |= 0x02;
    if (shape.fextra)
        flags |= 0x04;
    if (shape.fname)
        flags |= 0x08;
    if (shape.fcomment)
        flags |= 0x10;
    out.push_back(static_cast<char>(flags));
    putLE32(out, 1682186274);  // MTIME
    out.push_back(0);          // XFL
    out.push_back(3);          // OS: Unix
    if (shape.fextra) {
        const std::string extra =
            "AP\x04\x00"
            "abcd";
        putLE16(out, shape.extraLength.value_or(static_cast<std::uint16_t>(extra.size())));
        out += extra;
    }
    if (shape.fname) {
        out += "month.json";
        out.push_back('\0');
    }
    if (shape.fcomment) {
        out += "edge copy";
        out.push_back('\0');
    }
    if (shape.fhcrc) {
        // This checksum covers the bytes written so far, so it has to follow the flags and the
        // optional fields and precede the compressed data.
        putLE16(out, crc32Of(out) & 0xFFFF);
    }
    out += deflateRawBytes(plain, shape.level);
    putLE32(out, shape.crc32.value_or(crc32Of(plain)));
    putLE32(out, shape.isize.value_or(static_cast<std::uint32_t>(plain.size() & 0xFFFFFFFFu)));
    return out;
}

std::string readFixtureFile(std::string_view name) {
    std::ifstream in(std::string(TARNBELL_FIXTURES_DIR) + "/" + std::string(name),
                     std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readFixtureMonthMovedTo(std::string_view name, const std::string& monthKey) {
    std::string document = readFixtureFile(name);
    const std::string from = "\"2023-09-";
    const std::string to = "\"" + monthKey + "-";
    // The search resumes after the inserted text, so it ends even when monthKey is "2023-09"
    // itself. With "2031-07", "2023-09-14" becomes "2031-07-14".
    for (std::size_t at = document.find(from); at != std::string::npos;
         at = document.find(from, at + to.size())) {
        document.replace(at, from.size(), to);
    }
    return document;
}

}  // namespace tarnbell
