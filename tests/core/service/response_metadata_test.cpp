/*
 * Checks how the facts of one HTTP exchange are turned into a metadata record, and how its cache
 * headers are cleaned and parsed. The first tests pass a body, an optional response and three
 * clock readings to makeResponseMetadata and compare the times, header texts and body sizes that
 * come out. The later ones call the helpers directly: cleanHeaderValue for text, and CacheHeaders
 * for ages and dates, where unusable input must give an empty optional rather than a number. Most
 * are tables of named or printed cases, and the last test runs the two parsers over a file of
 * recorded headers.
 */
#include "core/service/response_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/cache_headers.h"
#include "tests/support/gzip_writer.h"

namespace tarnbell {
namespace {

// Header names keep the case given here, so the lookup has to ignore case: the first test finds
// its values under "date", "AGE" and "X-Cache" alike.
HTTPResponse head(int status, std::vector<std::pair<std::string, std::string>> headers) {
    HTTPResponse r;
    r.status = status;
    r.headers = std::move(headers);
    return r;
}

TEST(ResponseMetadata, RecordsTheEdgeHeadersCleaned) {
    const auto r = head(200, {{"date", "Sat, 22 Apr 2023 17:57:54 GMT"},
                              {"AGE", " 7 "},
                              {"X-Cache", "Hit\tfrom  cloudfront"},
                              {"x-amz-cf-pop", "DEN52-P2"},
                              {"Server", "CloudFront"}});
    // The start of the response comes before the send and receipt times in the argument list, so
    // these readings are not in time order. The duration is receipt minus send, 100.5 - 100.0 =
    // 0.5, and leaves the start out; these values are exact in binary, so plain equality works.
    const auto m = makeResponseMetadata("{}", r, 100.25, 100.0, 100.5);
    EXPECT_EQ(m.dateHeader, "Sat, 22 Apr 2023 17:57:54 GMT");
    EXPECT_EQ(m.ageHeader, "7");
    EXPECT_EQ(m.xCacheHeader, "Hit from cloudfront");
    EXPECT_EQ(m.cloudFrontPopHeader, "DEN52-P2");
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(m.sentAt, 100.0);
    EXPECT_EQ(m.responseStartedAt, 100.25);
    EXPECT_EQ(m.receivedAt, 100.5);
    EXPECT_EQ(m.durationSeconds, 0.5);
    EXPECT_EQ(m.bodyBytes, 2);
    EXPECT_EQ(m.decodedBodyBytes, 2);
    EXPECT_EQ(m.compressedBodyBytes, std::nullopt);
    // The digest and generation stay unset even when a full response is given.
    EXPECT_EQ(m.bodyDigest, std::nullopt);
    EXPECT_EQ(m.generationID, std::nullopt);
}

TEST(ResponseMetadata, WithoutAResponseOnlyTheTimesAndBody) {
    const auto m = makeResponseMetadata("", std::nullopt, std::nullopt, 50, 63);
    EXPECT_EQ(m.status, std::nullopt);
    EXPECT_EQ(m.dateHeader, std::nullopt);
    EXPECT_EQ(m.durationSeconds, 13);
    // An empty body has a known size of zero, which differs from the unset status and date above.
    EXPECT_EQ(m.bodyBytes, 0);
    EXPECT_EQ(m.decodedBodyBytes, 0);
}

TEST(ResponseMetadata, AClockSetBackGivesZeroDuration) {
    // Receipt at 99 minus sending at 100 would be -1; the duration is held at zero.
    EXPECT_EQ(makeResponseMetadata("", std::nullopt, std::nullopt, 100, 99).durationSeconds, 0);
}

TEST(ResponseMetadata, BodySizesFollowWhatWasDelivered) {
    const std::string plain(1000, 'a');
    GzipShape lying;
    // The trailer claims 4321 bytes although 1000 were packed, so the expected 4321 can only come
    // from reading the trailer, not from inflating the body.
    lying.isize = 4321;
    const std::string gz = gzipBytes(plain, lying);
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::int64_t> compressed;
        std::optional<std::int64_t> decoded;
    };
    const auto n = [](const std::string& s) { return static_cast<std::int64_t>(s.size()); };
    // The leading bytes 1f 8b decide whether a body is still gzip. It then gives the compressed
    // size itself, and the decoded size comes from the trailer if there is room for one: a gzip
    // file needs at least 10 header and 8 trailer bytes, so 17 are too few. A body without those
    // bytes under a gzip encoding was already unpacked, leaving Content-Length as the only source
    // of the compressed size. With no encoding, Content-Length is ignored.
    const std::vector<Case> cases = {
        {"gzip body: its trailer's size, whatever the headers say",
         gz,
         {{"Content-Encoding", "identity"}},
         n(gz),
         4321},
        {"gzip body of 17 bytes: no trailer to read",
         std::string("\x1f\x8b", 2) + "123456789012345",
         {},
         17,
         std::nullopt},
        {"decoded by the transport",
         plain,
         {{"Content-Encoding", "GZIP"}, {"Content-Length", "1234"}},
         1234,
         1000},
        {"decoded, length with spaces and a sign",
         plain,
         {{"Content-Encoding", "x-gzip"}, {"Content-Length", " +77\t"}},
         77,
         1000},
        {"decoded, length not a number",
         plain,
         {{"Content-Encoding", "gzip"}, {"Content-Length", "12abc"}},
         std::nullopt,
         1000},
        {"decoded, length too large",
         plain,
         {{"Content-Encoding", "gzip"}, {"Content-Length", "99999999999999999999"}},
         std::nullopt,
         1000},
        {"decoded, no length", plain, {{"Content-Encoding", "gzip"}}, std::nullopt, 1000},
        {"plain", plain, {{"Content-Length", "1000"}}, std::nullopt, 1000},
    };
    for (const auto& c : cases) {
        const auto m = makeResponseMetadata(c.body, head(200, c.headers), std::nullopt, 0, 1);
        EXPECT_EQ(m.compressedBodyBytes, c.compressed) << c.name;
        EXPECT_EQ(m.decodedBodyBytes, c.decoded) << c.name;
        // This counts the bytes as handed over, packed or not.
        EXPECT_EQ(m.bodyBytes, n(c.body)) << c.name;
    }
}

TEST(CleanHeaderValue, MakesOneTidyLine) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::optional<std::string> clean;
    };
    // Controls, separators and format characters act as spaces, runs shrink to one space and the
    // ends are trimmed; if nothing remains the result is unset, not an empty string. The literals
    // are split because a hex escape swallows following hex digits, such as the "b" after \x8B.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"spaces only", "    ", std::nullopt},
        {"controls only", "\t\r\n\x01", std::nullopt},
        {"tab, line break and double spaces", " Miss\tfrom\r\n  cloudfront ",
         "Miss from cloudfront"},
        {"format characters",
         "a\xE2\x80\x8B"
         "b\xEF\xBB\xBF"
         "c",
         "a b c"},  // ZWSP, BOM
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xC2\x85"
         "c",
         "a b c"},
        {"no-break space is white space",
         "a\xC2\xA0\xC2\xA0"
         "b",
         "a b"},
        {"invalid UTF-8 becomes a replacement",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanHeaderValue(c.value), c.clean) << c.name;
    }
}

TEST(CleanHeaderValue, KeepsAtMost256Characters) {
    EXPECT_EQ(cleanHeaderValue(std::string(300, 'x')), std::string(256, 'x'));
    // A combining accent belongs to the character before it.
    const std::string accented = std::string(255, 'x') + "e\xCC\x81" + "tail";
    // The accented letter is the 256th character though it takes three bytes, so the result is 258
    // bytes long and only "tail" is cut.
    EXPECT_EQ(cleanHeaderValue(accented), std::string(255, 'x') + "e\xCC\x81");
    std::string wide;
    for (int i = 0; i < 300; ++i) {
        wide += "\xE6\x97\xA5";  // 日
    }
    // Each character takes three bytes, so 256 of them fill 768; a limit in bytes would cut far
    // earlier.
    EXPECT_EQ(cleanHeaderValue(wide), wide.substr(0, 256 * 3));
}

TEST(CacheHeaders, ParseAgeAcceptsPlainNumbersWithinADay) {
    struct Case {
        std::optional<std::string> text;
        std::optional<double> age;
    };
    // One day, 86400 s, is itself allowed. Spaces and tabs around the number are trimmed but a
    // line break is refused, and "nan" and "inf" are refused although common number parsers read
    // them.
    const std::vector<Case> cases = {
        {"0", 0.0},
        {"86400", 86400.0},
        {"12.5", 12.5},
        {" \t7 ", 7.0},
        {"1e2", 100.0},
        {"+3", 3.0},
        {"86400.5", std::nullopt},
        {"86401", std::nullopt},
        {"-1", std::nullopt},
        {"5\n", std::nullopt},
        {"\n5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"7 s", std::nullopt},
        {"+-3", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CacheHeaders::parseAge(c.text), c.age) << c.text.value_or("<none>");
    }
}

TEST(CacheHeaders, ParseHTTPDateReadsTheFixedFormInGMT) {
    struct Case {
        std::optional<std::string> text;
        std::optional<double> at;
    };
    // Results are Unix seconds, so 0.0 is a valid date and not a failure. A zone is required and
    // applied: 10:57:54 PDT plus 7 hours and 19:57:54 at +02:00 minus 2 hours both give 17:57:54
    // GMT. Impossible dates such as 30 February are refused, not rolled into March.
    const std::vector<Case> cases = {
        {"Sat, 22 Apr 2023 17:57:54 GMT", 1682186274.0},
        {"  Sat, 22 Apr 2023 17:57:54 GMT\t", 1682186274.0},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0.0},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600.0},
        {"sat, 22 apr 2023 17:57:54 GMT", 1682186274.0},
        {"Sat, 22 Apr 2023 17:57:54 UTC", 1682186274.0},
        {"Sat, 22 Apr 2023 10:57:54 PDT", 1682186274.0},
        {"Sat, 22 Apr 2023 19:57:54 GMT+02:00", 1682186274.0},
        {"2023-04-22T17:57:54Z", std::nullopt},
        {"Saturday, 22-Apr-23 17:57:54 GMT", std::nullopt},
        {"Sat Apr 22 17:57:54 2023", std::nullopt},
        {"Sat, 22 Apr 2023 17:57:54", std::nullopt},
        {"Sat, 22 Apr 2023 17:57:54 GMT junk", std::nullopt},
        {"Sat, 22 Apr 2023 17:57:54 GMT\n", std::nullopt},
        {"Sat, 30 Feb 2023 17:57:54 GMT", std::nullopt},
        {"Sat, 22 Apr 2023 24:00:00 GMT", std::nullopt},
        {"Sat, 22 Foo 2023 17:57:54 GMT", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CacheHeaders::parseHTTPDate(c.text), c.at) << c.text.value_or("<none>");
    }
}

TEST(CacheHeaders, EveryRecordedDateReads) {
    const std::string tsv = readFixtureFile("camply_cassettes_recgov_response_headers.tsv");
    ASSERT_FALSE(tsv.empty());
    std::size_t lines = 0;
    std::size_t start = tsv.find('\n') + 1;  // skip the heading
    while (start < tsv.size()) {
        std::size_t end = tsv.find('\n', start);
        if (end == std::string::npos)
            end = tsv.size();
        const std::string line = tsv.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        // The test is <= so that a trailing tab still yields a last empty field: "x\t" gives "x"
        // and "". With < a row ending in an empty age would come up one field short and be skipped
        // below.
        for (std::size_t a = 0, b; a <= line.size(); a = b + 1) {
            b = line.find('\t', a);
            if (b == std::string::npos)
                b = line.size();
            fields.push_back(line.substr(a, b - a));
        }
        if (fields.size() < 6)
            continue;
        ++lines;
        // This checks only that a value is present; an optional holding 0.0 would pass too.
        EXPECT_TRUE(CacheHeaders::parseHTTPDate(fields[3])) << fields[3];
        // parseAge answers nothing for empty text, so a row with no age must not reach it.
        if (!fields[5].empty()) {
            EXPECT_TRUE(CacheHeaders::parseAge(fields[5])) << fields[5];
        }
    }
    // Short rows are skipped silently, so without this floor a misread file could pass with hardly
    // a date checked.
    EXPECT_GT(lines, 190u);
}

}  // namespace
}  // namespace tarnbell
