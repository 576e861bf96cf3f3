/*
 * Two routes to the same answer are held against each other: `MonthAvailability::read` on the raw
 * bytes, and `JSONReader::parse` followed by `MonthAvailability::fromDocument`. A table of
 * ordinary and odd bodies goes through both, plain and gzipped, and the results must be equal,
 * including when there is no result. The later tests pin exact figures on recorded fixtures, the
 * choice of nights by range, and how much reader room stays allocated after a small and after a
 * very large body.
 */
#include "core/service/month_availability.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/json_reader.h"
#include "core/service/month_document.h"
#include "tests/support/gzip_writer.h"

namespace tarnbell {
namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. `from` must not be empty: an empty pattern would be found at each resume point
// and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What the document tree says about a body: the answer the fast read must give.
std::optional<MonthAvailability> throughTheTree(const std::string& body) {
    // This route takes plain JSON. Text that does not parse gives nullopt, so for such bodies the
    // fast read has to give nullopt too.
    const std::optional<JSONValue> document = JSONReader::parse(body);
    return document ? MonthAvailability::fromDocument(*document) : std::nullopt;
}

// Builds a valid JSON array of the given depth: `nested(3)` is `[[[]]]`. The unclosed objects
// around it in a body add to the total depth.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// No expected answer is written in the table. A row passes when both routes agree, so a new row
// needs just a name and a body, but a mistake shared by both routes would not show here.
TEST(MonthAvailability, ReadsEveryBodyAsTheDocumentTreeDoes) {
    const std::string month = readFixtureFile("month_232447_2023-09.json");
    struct Case {
        std::string name;
        std::string body;
    };
    // Several rows turn on which of two repeated or equivalent keys counts, such as a night given
    // once as `2023-08-01` and once with a time. In the nesting rows three objects surround the
    // arrays, so `nested(40)` makes 43 levels and `nested(70)` makes 73. Two rows are ordinary
    // literals because they need real raw bytes, which a raw string would leave as backslash
    // escapes.
    const std::vector<Case> cases = {
        {"recorded month", month},
        {"recorded month, open nights available",
         replaceAll(month, R"(:"Open")", R"(:"Available")")},
        {"recorded cabin", readFixtureFile("month_233232_2023-09.json")},
        {"labels, loops and order", R"({"campsites":{
            "9":  {"availabilities":{"2025-07-02T00:00:00Z":"Available",
                                     "2025-07-01T00:00:00Z":"Available"},
                   "site":42, "loop":null},
            "10": {"availabilities":{"2025-07-03T00:00:00Z":"Available ",
                                     "2025-07-04T00:00:00Z":"Available",
                                     "not a day":"Available"}, "loop":"B"},
            "11": "not an object",
            "14": {"availabilities":{"2025-07-06":"Available"}, "site":true, "loop":7.5}}})"},
        {"numbers as labels",
         R"({"campsites":{"1":{"availabilities":{"2025-07-06":"Available"},"site":12.0,"loop":-0},
             "2":{"availabilities":{"2025-07-06":"Available"},"site":1e15,"loop":1e2},
             "3":{"availabilities":{"2025-07-06":"Available"},"site":18446744073709551615},
             "4":{"availabilities":{"2025-07-06":"Available"},"site":1e400}}})"},
        {"keys of one day of the month in other months and forms, campsite after campsite",
         R"({"campsites":{
            "1":{"availabilities":{"2023-08-01":"Available","2023-09-01":"Available",
                                   "2023-09-31":"Available"}},
            "2":{"availabilities":{"2023-08-01T00:00:00Z":"Available","2023-09-01":"Available"}},
            "3":{"availabilities":{"2023-08-01":"Available","2023-09-01T25:00:00Z":"Available",
                                   "2024-02-29":"Available","2023-02-29":"Available"}}}})"},
        {"a night keyed twice", R"({"campsites":{"7":{"availabilities":{
            "2023-08-01":"Available","2023-08-01T00:00:00Z":"Available",
            "2023-08-02":"Reserved","2023-08-02T00:00:00Z":"Available"}}}})"},
        {"the same night key twice, last status wins", R"({"campsites":{"7":{"availabilities":{
            "2023-08-01":"Available","2023-08-02":"Available","2023-08-01":"Reserved"}}}})"},
        {"a campsite twice, last value wins", R"({"campsites":{
            "7":{"availabilities":{"2023-08-01":"Available"}},
            "8":{"availabilities":{"2023-08-03":"Available"}},
            "7":{"availabilities":{"2023-08-02":"Reserved"}}}})"},
        {"members repeated within a campsite", R"({"campsites":{"7":{
            "availabilities":{"2023-08-01":"Available"}, "site":"A", "loop":"L",
            "availabilities":{"2023-08-02":"Available"}, "site":"B"}}})"},
        {"campsites twice", R"({"campsites":{"1":{"availabilities":{"2023-08-01":"Available"}}},
            "count":1, "campsites":{"2":{"availabilities":{"2023-08-02":"Available"}}}})"},
        {"escaped keys and texts", R"({"campsites":{"7":{"availabilities":{
            "\u0032023-08-01":"Av\u0061ilable"},"site":"\u00e9\t\"x\""}}})"},
        {"an escaped lone surrogate", R"({"campsites":{"7":{"availabilities":{
            "2023-08-01":"Available"},"site":"\udc00"}}})"},
        {"an escaped pair", R"({"campsites":{"7":{"availabilities":{
            "2023-08-01":"Available"},"site":"\ud83d\ude00"}}})"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         R"({"campsites":{}})"},
        {"bytes that are not UTF-8",
         "{\"campsites\":{\"7\":{\"availabilities\":{"
         "\"2023-08-01\":\"Available\"},\"site\":\"\xC3\x28\"}}}"},
        {"a raw control character",
         "{\"campsites\":{\"7\":{\"availabilities\":{"
         "\"2023-08-01\":\"Available\"},\"site\":\"a\tb\"}}}"},
        {"nesting the fast reader leaves alone",
         R"({"campsites":{"7":{"availabilities":{"2023-08-01":"Available"},"x":)" + nested(40) +
             "}}}"},
        {"nesting too deep for any reader",
         R"({"campsites":{"7":{"availabilities":{"2023-08-01":"Available"},"x":)" + nested(70) +
             "}}}"},
        {"no campsites", R"({"count":0})"},
        {"an empty month", R"({"campsites":{}})"},
        {"an empty object", "{}"},
        {"campsites not an object", R"({"campsites":[]})"},
        {"an array", R"([{"campsites":{}}])"},
        {"a scalar", "7"},
        {"trailing garbage", R"({"campsites":{}} x)"},
        {"cut short", R"({"campsites":{"7":{"availabilities":{"2023-08-01":"Avail)"},
        {"blank", "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked out once from the plain body and used for both reads below, so compression must
        // make no difference to the answer.
        const std::optional<MonthAvailability> expected = throughTheTree(c.body);
        EXPECT_EQ(MonthAvailability::read(c.body), expected);
        EXPECT_EQ(MonthAvailability::read(gzipBytes(c.body)), expected);
    }
}

TEST(MonthAvailability, TakesTheOpenNightsCampsitesAndLabels) {
    const std::string month =
        replaceAll(readFixtureFile("month_232447_2023-09.json"), R"(:"Open")", R"(:"Available")");
    const auto read = MonthAvailability::read(month);
    ASSERT_TRUE(read);
    // All campsites in the document count as seen, but a campsite is kept in `campsites` when it
    // has an open night. Here 240 - 233 = 7 campsites have none.
    EXPECT_EQ(read->sitesSeen, 240);
    EXPECT_EQ(read->campsites.size(), 233u);
    const auto openings = read->openings("Upper Pines", "232447");
    // Asserted, not merely expected, because `front()` and `back()` below are undefined on an
    // empty vector.
    ASSERT_EQ(openings.size(), 2534u);
    // Campsite IDs sort as text, not as numbers: "100" comes first and "99" last, because '1' is
    // less than '9'.
    EXPECT_EQ(openings.front(),
              (Opening{"Upper Pines", "232447", "100", "044", "Upper Pines", Day(2023, 9, 21)}));
    EXPECT_EQ(openings.back(),
              (Opening{"Upper Pines", "232447", "99", "043", "Upper Pines", Day(2023, 9, 28)}));
    EXPECT_EQ(openings,
              extractOpenings(JSONReader::parse(month), "Upper Pines", "232447", std::nullopt));

    // Repeated members count with their last value, as in the tree.
    const auto repeated = MonthAvailability::read(R"({"campsites":{
        "7":{"availabilities":{"2023-08-01":"Available","2023-08-01":"Reserved"}},
        "8":{"availabilities":{"2023-08-01":"Available"},"site":"A","site":9},
        "9":{"availabilities":{"2023-08-04":"Available"}},
        "9":"gone"}})");
    ASSERT_TRUE(repeated);
    // Five members of `campsites` and their repeats come down to three IDs. Campsite 7 ends as
    // Reserved and campsite 9 ends as a string, yet both still count as seen.
    EXPECT_EQ(repeated->sitesSeen, 3);
    // Campsite 8 is the one left. Its label is the last `site` value, the number 9 turned into the
    // text "9", and its missing loop becomes an empty string.
    EXPECT_EQ(repeated->campsites,
              (std::vector<MonthAvailability::Campsite>{{"8", "9", "", {Day(2023, 8, 1)}}}));
}

TEST(MonthAvailability, OpeningsFollowTheRanges) {
    const auto month = MonthAvailability::read(R"({"campsites":{"1":{"availabilities":{
        "2025-07-03":"Available","2025-07-04":"Available","2025-07-05":"Available"}}}})");
    ASSERT_TRUE(month);
    Span span;
    span.start = Day(2025, 7, 4);
    span.end = Day(2025, 7, 5);
    // Leaving the ranges out means no filter, so all three nights come back. An empty list of
    // ranges is a different request: it admits no night at all.
    EXPECT_EQ(month->openings("", "1").size(), 3u);
    EXPECT_TRUE(month->openings("", "1", std::vector<Span>{}).empty());
    // The end of a span is the check-out day and is not a night of the stay, so a span from 4 to 5
    // July admits the 4th alone.
    const auto inRange = month->openings("", "1", std::vector<Span>{span});
    ASSERT_EQ(inRange.size(), 1u);
    EXPECT_EQ(inRange[0].night, Day(2025, 7, 4));
}

TEST(MonthAvailability, AThreadKeepsBoundedRoomWhateverTheLargestBody) {
    // A month of a large campground (the recorded one, with its open nights made available) is
    // read again and again: its room is kept for the next look.
    const std::string month =
        replaceAll(readFixtureFile("month_232447_2023-09.json"), "\"Open\"", "\"Available\"");
    const auto read = MonthAvailability::read(month);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->openings("Upper Pines", "232447").size(), 2534u);
    // The room is measured after the reads above, and must be at least as large as the plain body
    // just read.
    EXPECT_GE(MonthAvailability::keptReaderRoom(), month.size());

    // A body of a few megabytes is read whole, but its room is not kept.
    std::string large = R"({"campsites": {)";
    // IDs run from 100000 to 101999 without a repeat, so the count of campsites seen must be
    // exactly 2000. The comma goes before each member except the first, which keeps the text valid
    // JSON.
    for (int site = 0; site < 2000; ++site) {
        large += (site == 0 ? "\"" : ",\"") + std::to_string(100000 + site) +
                 R"(": {"site": "A", "loop": "L", "availabilities": {)";
        // Days below 10 get a leading zero, since a night key needs two digits for the day.
        for (int day = 1; day <= 30; ++day) {
            large += (day == 1 ? "" : ",") + std::string("\"2023-09-") + (day < 10 ? "0" : "") +
                     std::to_string(day) + R"(T00:00:00Z": "Reserved")";
        }
        large += "}}";
    }
    large += "}}";
    // Guards the premise of the test. One night takes 34 bytes, so 30 nights with their commas
    // take 1049, and 2000 campsites reach 2,098,000 bytes before any labels, already above the
    // 2,097,152 asked for.
    ASSERT_GT(large.size(), 2u << 20);
    const auto big = MonthAvailability::read(large);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->sitesSeen, 2000);
    // The bound is 524,288 bytes, about a quarter of the body just read, so room grown for that
    // body must have been given up by now.
    EXPECT_LE(MonthAvailability::keptReaderRoom(), 512u << 10);
    // Giving up the room must not disturb later reads: the earlier month still reads to an equal
    // result.
    EXPECT_EQ(MonthAvailability::read(month), read);
}

TEST(MonthAvailability, AGzipBodyThatDoesNotDecodeIsNoMonth) {
    std::string broken = gzipBytes(R"({"campsites":{}})");
    // XOR with a nonzero mask is certain to change the byte. The middle lies well behind the two
    // magic bytes, so the body still announces itself as gzip and fails in decoding.
    broken[broken.size() / 2] ^= 0x55;
    EXPECT_FALSE(MonthAvailability::read(broken));
    EXPECT_FALSE(MonthAvailability::read(""));
}

}  // namespace
}  // namespace tarnbell
