/*
 * Checks the gzip decoder on bodies built in memory. The writer packs a text under a shape that
 * varies the header or falsifies the trailer, and the decoder must return either exactly that text
 * or nothing, never a partial result. Further tests take the magic check, the reading of the
 * declared size and the raw DEFLATE decoder on their own, and watch how much memory a false size
 * can make the decoder request. A recorded document closes the set with a round trip at realistic
 * size.
 */
#include "core/service/gzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/allocation_probe.h"
#include "tests/support/gzip_writer.h"

namespace tarnbell {
namespace {

const std::string PLAIN =
    R"({"campsites":{"1001":{"availabilities":{"2025-07-04T00:00:00Z":"Available"},"site":"001"}}})";

// Starts from the default shape and returns the edited copy, so a table row can state just the
// fields that differ.
template <typename F>
GzipShape shaped(F edit) {
    GzipShape s;
    edit(s);
    return s;
}

std::string withByte(std::string bytes, std::size_t at, unsigned char value) {
    bytes[at] = static_cast<char>(value);
    return bytes;
}

TEST(Gzip, DecodesEveryHeaderLayout) {
    struct Case {
        const char* name;
        GzipShape shape;
    };
    const std::vector<Case> cases = {
        {"no flags", {}},
        {"FNAME", shaped([](GzipShape& s) { s.fname = true; })},
        {"FEXTRA", shaped([](GzipShape& s) { s.fextra = true; })},
        {"FCOMMENT", shaped([](GzipShape& s) { s.fcomment = true; })},
        {"FHCRC", shaped([](GzipShape& s) { s.fhcrc = true; })},
        {"FTEXT and reserved bits are ignored", shaped([](GzipShape& s) {
             s.ftext = true;
             s.reservedFlags = 0xE0;
         })},
        {"every field",
         shaped([](GzipShape& s) { s.fextra = s.fname = s.fcomment = s.fhcrc = true; })},
        {"stored blocks", shaped([](GzipShape& s) { s.level = 0; })},
    };
    for (const auto& c : cases) {
        const std::string body = gzipBytes(PLAIN, c.shape);
        EXPECT_TRUE(looksLikeGzip(body)) << c.name;
        EXPECT_EQ(gunzip(body), PLAIN) << c.name;
    }
}

TEST(Gzip, HeaderCrc16IsSkippedNotVerified) {
    std::string body = gzipBytes(PLAIN, shaped([](GzipShape& s) { s.fhcrc = true; }));
    // Flipping all eight bits changes the byte whatever it was.
    body[10] = static_cast<char>(body[10] ^ 0xFF);  // the CRC16 follows the 10-byte header
    EXPECT_EQ(gunzip(body), PLAIN);
}

TEST(Gzip, MalformedBodiesGiveNothing) {
    const std::string good = gzipBytes(PLAIN);
    std::string twoMembers = good + good;
    // Removes the last 10 bytes of DEFLATE data and puts the 8-byte trailer back. The CRC32 and
    // size still describe the whole text, so the decoder has to notice that the stream itself
    // never ended.
    std::string truncatedStream =
        good.substr(0, good.size() - 8 - 10) + good.substr(good.size() - 8);
    std::string corrupt = good;
    // Offsets 12 and 13 lie just past the 10-byte header, inside the compressed data, so header
    // and trailer stay intact.
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
    corrupt[13] = static_cast<char>(corrupt[13] ^ 0xAA);
    std::string fnameToEnd = gzipBytes(PLAIN);
    // Sets the FNAME flag without inserting a name, so the name is taken to begin at offset 10,
    // where the data starts. The loop then removes each zero that could end it, trailer included.
    fnameToEnd[3] = 0x08;
    for (std::size_t i = 10; i < fnameToEnd.size(); ++i) {
        if (fnameToEnd[i] == 0)
            fnameToEnd[i] = 'x';  // no zero byte before the end
    }

    struct Case {
        const char* name;
        std::string body;
    };
    // Some rows are refused although gzip itself permits them: a second member after the first,
    // and a member whose content is empty. A caller therefore never receives an empty string as a
    // success.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"magic only", "\x1f\x8b"},
        {"18 bytes", good.substr(0, 18)},
        {"wrong magic", withByte(good, 1, 0x8C)},
        {"method 9", withByte(good, 2, 9)},
        {"FNAME without a zero byte", fnameToEnd},
        {"FEXTRA reaching into the trailer", gzipBytes(PLAIN, shaped([](GzipShape& s) {
                                                           s.fextra = true;
                                                           s.extraLength = 200;
                                                       }))},
        {"cut short", good.substr(0, good.size() / 2)},
        {"stream cut short before a true-looking trailer", truncatedStream},
        {"corrupt DEFLATE data", corrupt},
        {"wrong CRC32", gzipBytes(PLAIN, shaped([](GzipShape& s) { s.crc32 = 0x12345678; }))},
        {"ISIZE too small", gzipBytes(PLAIN, shaped([](GzipShape& s) {
                                          s.isize = static_cast<std::uint32_t>(PLAIN.size() - 1);
                                      }))},
        {"ISIZE too large", gzipBytes(PLAIN, shaped([](GzipShape& s) {
                                          s.isize = static_cast<std::uint32_t>(PLAIN.size() + 1);
                                      }))},
        {"ISIZE 0", gzipBytes(PLAIN, shaped([](GzipShape& s) { s.isize = 0; }))},
        {"ISIZE beyond the cap", gzipBytes(PLAIN, shaped([](GzipShape& s) {
                                               s.isize = static_cast<std::uint32_t>(
                                                   GZIP_MAX_CAPACITY + 1);
                                           }))},
        {"bytes after the stream (two members)", twoMembers},
        {"empty content", gzipBytes("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gunzip(c.body), std::nullopt) << c.name;
    }
}

TEST(Gzip, OutputBeyondTheDeclaredSizeIsAFailureNotACut) {
    // 10 MB of zeros compress to a few kilobytes; a trailer declaring 1000 bytes must not turn
    // into a 1000-byte success, nor make the decoder produce all 10 MB.
    const std::string zeros(10'000'000, '\0');
    const std::string body = gzipBytes(zeros, shaped([](GzipShape& s) { s.isize = 1000; }));
    EXPECT_LT(body.size(), 20'000u);
    EXPECT_EQ(gunzip(body), std::nullopt);
    // The same zeros with a true trailer decode in full, so the refusal above comes from the
    // declared size and not from the high compression ratio.
    EXPECT_EQ(gunzip(gzipBytes(zeros)), zeros);
}

TEST(Gzip, OutputIsSizedFromTheInputNotFromTheTrailersClaim) {
    // 20 bytes: a header, an empty fixed-Huffman block, and a trailer declaring 64 MiB.
    const std::string emptyBlockClaiming64MiB(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
        "\x03\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x04",
        20);
    // Declares exactly the cap, not one byte more, so the claim is not refused merely for
    // exceeding it.
    const std::string smallClaiming64MiB = gzipBytes(
        PLAIN,
        shaped([](GzipShape& s) { s.isize = static_cast<std::uint32_t>(GZIP_MAX_CAPACITY); }));
    for (const std::string& body : {emptyBlockClaiming64MiB, smallClaiming64MiB}) {
        // Created after both bodies are built and anew for each, so building them does not count.
        // The 1 MiB bound is a 64th of the size claimed.
        testing::AllocationProbe probe;
        EXPECT_EQ(gunzip(body), std::nullopt);
        EXPECT_LT(probe.largest(), 1024u * 1024u) << body.size() << "-byte body";
    }
}

TEST(Gzip, DeclaredSizeReadsTheTrailerWithoutDecoding) {
    // Two magic bytes, 12 of filler and a little-endian size: 10 20 00 00 reads as 0x2010, or
    // 8208. The filler is no valid header, so the size can be read while decoding fails. Dropping
    // the first byte leaves 17 bytes without the magic.
    const std::string eighteen =
        std::string("\x1f\x8b", 2) + std::string(12, 'x') + std::string("\x10\x20\x00\x00", 4);
    ASSERT_EQ(eighteen.size(), 18u);
    EXPECT_EQ(gzipDeclaredSize(eighteen), 0x2010u);
    EXPECT_EQ(gunzip(eighteen), std::nullopt);
    EXPECT_EQ(gzipDeclaredSize(eighteen.substr(1)), std::nullopt);
    EXPECT_EQ(gzipDeclaredSize(std::string(18, 'x')), std::nullopt);
    EXPECT_EQ(gzipDeclaredSize(gzipBytes(PLAIN, shaped([](GzipShape& s) { s.isize = 7; }))), 7u);
}

TEST(Gzip, TheTestLooksAtTheFirstTwoBytesOnly) {
    EXPECT_TRUE(looksLikeGzip(std::string("\x1f\x8b", 2)));
    // Method 9 passes this check, though gunzip refuses it in the malformed table.
    EXPECT_TRUE(looksLikeGzip(std::string("\x1f\x8b\x09", 3)));
    EXPECT_FALSE(looksLikeGzip("\x1f"));
    EXPECT_FALSE(looksLikeGzip(""));
    EXPECT_FALSE(looksLikeGzip("{\"a\":1}"));
}

TEST(Gzip, InflateRawDecodesToTheEndOfTheStream) {
    const std::string raw = deflateRawBytes(PLAIN);
    // The second argument is an upper limit on the output, not its expected size: the exact length
    // and four times that both succeed, while one byte less fails instead of cutting the text.
    EXPECT_EQ(inflateRaw(raw, PLAIN.size()), PLAIN);
    EXPECT_EQ(inflateRaw(raw, PLAIN.size() * 4), PLAIN);
    EXPECT_EQ(inflateRaw(raw, PLAIN.size() - 1), std::nullopt);  // would not fit
    EXPECT_EQ(inflateRaw(raw, 0), std::nullopt);
    EXPECT_EQ(inflateRaw("", 100), std::nullopt);
    EXPECT_EQ(inflateRaw(raw.substr(0, raw.size() - 3), 1000), std::nullopt);  // stream cut
    EXPECT_EQ(inflateRaw(raw + "junk", 1000), std::nullopt);         // bytes after the stream
    EXPECT_EQ(inflateRaw(deflateRawBytes(""), 1000), std::nullopt);  // decodes to nothing
}

TEST(Gzip, DecodesTheRecordedMonthDocument) {
    const std::string month = readFixtureFile("month_232447_2023-09.json");
    // Pins the fixture's size first, so a changed or missing recording shows up here and not as a
    // decoder failure.
    ASSERT_EQ(month.size(), 489656u);
    const std::string body = gzipBytes(month);
    EXPECT_EQ(gzipDeclaredSize(body), month.size());
    EXPECT_EQ(gunzip(body), month);
}

}  // namespace
}  // namespace tarnbell
