/*
 * These tests follow a month request from end to end: building its address, turning the response
 * body into a JSON document, and drawing the open nights from it. Beside that path they cover
 * finding a campground ID in free text and turning a failed response into a short readable
 * message. Most are tables of inputs with their expected results, backed by two recorded months.
 * The address tests depend on a service origin set by a local override, which has to be in place
 * before the address is built.
 */
#include "core/service/month_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/service_origin.h"
#include "tests/support/gzip_writer.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using testing::ServiceOriginOverride;

// Keeps the order and any duplicates, so comparing the result checks sorting and merging of nights
// as well as content.
std::vector<std::string> keysOf(const std::vector<Opening>& openings) {
    std::vector<std::string> keys;
    for (const auto& o : openings) {
        keys.push_back(o.key());
    }
    return keys;
}

// Works on its own copy of the text and continues behind each replacement. The tests pass the
// pattern with its leading colon, so that `"Open"` is changed where it stands as a value.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// `start` is the first night and `end` the check-out day, so `span(Day(2025, 7, 4), Day(2025, 7,
// 6))` stands for the nights of the 4th and 5th.
Span span(Day start, Day end) {
    Span s;
    s.start = start;
    s.end = end;
    return s;
}

TEST(MonthURL, AsksForTheMonthsFirstInstantPercentEncoded) {
    ServiceOriginOverride origin("https://www.recreation.gov");
    // The day within the month is dropped: 19 July asks for 1 July. The colons of the time become
    // `%3A` in the query.
    EXPECT_EQ(buildMonthURL("232447", Day(2026, 7, 19)),
              "https://www.recreation.gov/api/camps/availability/campground/232447/month"
              "?start_date=2026-07-01T00%3A00%3A00.000Z");
    EXPECT_EQ(buildMonthURL("232447", Day(2026, 12, 1)),
              "https://www.recreation.gov/api/camps/availability/campground/232447/month"
              "?start_date=2026-12-01T00%3A00%3A00.000Z");
}

TEST(MonthURL, EncodesTheCampgroundIDAsOneSegment) {
    ServiceOriginOverride origin("http://127.0.0.1:8080");
    EXPECT_EQ(buildMonthURL("12 34", Day(2025, 1, 1)),
              "http://127.0.0.1:8080/api/camps/availability/campground/12+34/month"
              "?start_date=2025-01-01T00%3A00%3A00.000Z");
    // Slashes, the question mark and the hash are encoded, so an ID cannot end its path segment or
    // start a query or fragment. Dots are unreserved and stay as they are.
    EXPECT_EQ(buildMonthURL("../x/1?a=b#c", Day(2025, 1, 1)),
              "http://127.0.0.1:8080/api/camps/availability/campground/..%2Fx%2F1%3Fa%3Db%23c/"
              "month?start_date=2025-01-01T00%3A00%3A00.000Z");
}

TEST(MonthURL, NoAddressFromAnOriginThatIsNotOne) {
    ServiceOriginOverride origin("not an origin");
    // The failure is an empty optional, so a caller has to check the result before using it as an
    // address.
    EXPECT_EQ(buildMonthURL("232447", Day(2026, 7, 1)), std::nullopt);
}

TEST(PercentEncodePlus, KeepsOnlyTheUnreservedCharacters) {
    EXPECT_EQ(percentEncodePlus("aZ09_.-~"), "aZ09_.-~");
    // A space turns into `+`, so a real plus sign has to become `%2B`, and a real percent sign
    // `%25`, or the two could not be told apart on decoding.
    EXPECT_EQ(percentEncodePlus("a b/c:%+"), "a+b%2Fc%3A%25%2B");
    // Encoding goes byte by byte: one accented letter of two UTF-8 bytes gives two escapes.
    EXPECT_EQ(percentEncodePlus("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percentEncodePlus(""), "");
}

TEST(ReadJSON, ReadsPlainAndGzipBodiesAlike) {
    const std::string plain = R"({"campsites":{"1":{"site":"A"}},"count":1})";
    const auto a = readJSON(plain);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), JSONValue::Kind::Object);
    // The caller does not say which form it has. The gzip body is recognised from its bytes and
    // must give a document equal to the plain one.
    EXPECT_EQ(readJSON(gzipBytes(plain)), a);
    EXPECT_EQ(readJSON("[1,2]")->kind(), JSONValue::Kind::Array);
}

TEST(ReadJSON, GivesNothingForWhatIsNotADocument) {
    const std::string plain = R"({"a":1})";
    std::string method9 = gzipBytes(plain);
    // Byte 2 of a gzip header names the compression method, and 8 is deflate. With 9 there, the
    // body must be refused and not read as plain text instead.
    method9[2] = 9;
    std::string badTrailer = gzipBytes(plain);
    // A gzip member ends with four bytes of CRC-32 and four of length, so the fifth byte from the
    // end is the last of the checksum. The data still inflates, and it is the checksum comparison
    // that must refuse it.
    badTrailer[badTrailer.size() - 5] ^= 0x01;
    // The body is a `std::string` because gzip data contains zero bytes, at which a C string would
    // end.
    struct Case {
        const char* name;
        std::string body;
    };
    // `42` and `"text"` are valid JSON but still refused: a document must have an object or an
    // array at the top. The 18-byte row is just long enough for a 10-byte gzip header and an
    // 8-byte trailer, with nothing between them.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not JSON", "<html>busy</html>"},
        {"cut JSON", R"({"a":)"},
        {"a number", "42"},
        {"a string", R"("text")"},
        {"gzip magic, 18 bytes", std::string("\x1f\x8b\x08", 3) + std::string(15, '\0')},
        {"gzip with method 9 (raw bytes are not tried)", method9},
        {"gzip with a bad trailer", badTrailer},
        {"gzip cut short", gzipBytes(plain).substr(0, 20)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readJSON(c.body), std::nullopt) << c.name;
    }
}

TEST(ParseCampgroundID, TakesTheFirstRunOfFourOrMoreDigits) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> id;
    };
    // A run that is too short is passed over, not joined to the next: `123` is skipped and `45678`
    // taken, while `12 34 56` has no run of four. Once a run qualifies, later ones such as `99999`
    // are ignored.
    const std::vector<Case> cases = {
        {"232447", "232447"},
        {"  232447\n", "232447"},
        {"Upper Pines 232447", "232447"},
        {"https://www.recreation.gov/camping/campgrounds/232447", "232447"},
        {"loop 123 then 45678 and 99999", "45678"},
        {"1234", "1234"},
        {"123", std::nullopt},
        {"12 34 56", std::nullopt},
        {"no digits", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", std::nullopt},  // Arabic-Indic digits do not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseCampgroundID(c.text), c.id) << c.text.value_or("<none>");
    }
}

TEST(ExtractOpenings, RecordedUpperPinesMonthHasNoAvailableNights) {
    // The document is full of "Open" (not yet bookable), "Reserved", "NYR" and the like; none of
    // them is an opening.
    const std::string month = readFixtureFile("month_232447_2023-09.json");
    const auto document = readJSON(gzipBytes(month));
    ASSERT_TRUE(document);
    // Shows that the campsites were really read, so that the empty result below comes from their
    // statuses and not from a document that failed to load.
    EXPECT_EQ(document->find("campsites")->objectPairs()->count(), 240u);
    EXPECT_TRUE(extractOpenings(document, "Upper Pines", "232447", std::nullopt).empty());
}

TEST(ExtractOpenings, RecordedUpperPinesWithItsOpenNightsMadeAvailable) {
    const std::string month =
        replaceAll(readFixtureFile("month_232447_2023-09.json"), R"(:"Open")", R"(:"Available")");
    const auto document = readJSON(gzipBytes(month));
    ASSERT_TRUE(document);
    const auto all = extractOpenings(document, "Upper Pines", "232447", std::nullopt);
    ASSERT_EQ(all.size(), 2534u);
    EXPECT_EQ(all.front(),
              (Opening{"Upper Pines", "232447", "100", "044", "Upper Pines", Day(2023, 9, 21)}));
    // A key is campground ID, campsite ID and night joined by bars. The samples at positions 1,
    // 100 and 1000 pin the order inside the list: by campsite ID as text, then by night.
    EXPECT_EQ(all[1].key(), "232447|100|2023-09-22");
    EXPECT_EQ(all[100].key(), "232447|112|2023-09-19");
    EXPECT_EQ(all[1000].key(), "232447|197|2023-09-27");
    EXPECT_EQ(all.back(),
              (Opening{"Upper Pines", "232447", "99", "043", "Upper Pines", Day(2023, 9, 28)}));
    // The set folds the 2534 openings down to distinct campsites. The other 7 of the 240 recorded
    // have no open night.
    std::set<std::string> sites;
    for (const auto& o : all) {
        sites.insert(o.campsiteID);
    }
    EXPECT_EQ(sites.size(), 233u);

    // The end day is outside the range, so this span takes in 28, 29 and 30 September. The earlier
    // span below ends before the first open night of the month.
    const std::vector<Span> lastNights = {span(Day(2023, 9, 28), Day(2023, 10, 1))};
    EXPECT_EQ(extractOpenings(document, "Upper Pines", "232447", lastNights).size(), 233u);
    const std::vector<Span> early = {span(Day(2023, 9, 10), Day(2023, 9, 15))};
    EXPECT_TRUE(extractOpenings(document, "Upper Pines", "232447", early).empty());
}

TEST(ExtractOpenings, RecordedCabinMonthGivesItsThreeAvailableNights) {
    const auto document = readJSON(readFixtureFile("month_233232_2023-09.json"));
    ASSERT_TRUE(document);
    const auto openings = extractOpenings(document, "Stone Cellar", "233232", std::nullopt);
    EXPECT_EQ(keysOf(openings),
              (std::vector<std::string>{"233232|76304|2023-09-10", "233232|76304|2023-09-17",
                                        "233232|76304|2023-09-24"}));
    // The site and loop come from the document, but the campground name is the one passed in by
    // the caller.
    for (const auto& o : openings) {
        EXPECT_EQ(o.site, "CABIN");
        EXPECT_EQ(o.loop, "STONE CELLAR GUARD STATION");
        EXPECT_EQ(o.campground, "Stone Cellar");
    }
    // "Not Available" is not "Available".
    const std::vector<Span> around = {span(Day(2023, 9, 17), Day(2023, 9, 24))};
    EXPECT_EQ(keysOf(extractOpenings(document, "Stone Cellar", "233232", around)),
              (std::vector<std::string>{"233232|76304|2023-09-17"}));
}

TEST(ExtractOpenings, ReadsLabelsLoopsStatusesAndOrderAsTheServiceWritesThem) {
    // Campsite 10 has six entries and one opening. A lower-case status, a trailing space, a
    // numeric status, a key that is no date and a thirteenth month each rule an entry out, which
    // leaves 4 July. Campsites 11, 12 and 13 have the wrong shape and are passed over without
    // spoiling the rest.
    const auto document = readJSON(R"({"campsites":{
        "9":  {"availabilities":{"2025-07-02T00:00:00Z":"Available",
                                 "2025-07-01T00:00:00Z":"Available"},
               "site":42, "loop":null},
        "10": {"availabilities":{"2025-07-01T00:00:00Z":"available",
                                 "2025-07-03T00:00:00Z":"Available ",
                                 "2025-07-04T00:00:00Z":"Available",
                                 "2025-07-05T00:00:00Z":1,
                                 "not a day":"Available",
                                 "2025-13-01T00:00:00Z":"Available"},
               "loop":"B"},
        "11": "not an object",
        "12": {"site":"no nights"},
        "13": {"availabilities":[], "site":"array nights"},
        "14": {"availabilities":{"2025-07-06":"Available"}, "site":true, "loop":7.5}
    }})");
    ASSERT_TRUE(document);
    const auto openings = extractOpenings(document, "Name", "555", std::nullopt);
    ASSERT_EQ(openings.size(), 4u);
    // Campsite "10" sorts before "9"; its label defaults to its ID.
    EXPECT_EQ(openings[0], (Opening{"Name", "555", "10", "10", "B", Day(2025, 7, 4)}));
    // A boolean is not taken as a label, so `site` falls back to the campsite ID "14". A number
    // is: the loop 7.5 becomes the text "7.5".
    EXPECT_EQ(openings[1], (Opening{"Name", "555", "14", "14", "7.5", Day(2025, 7, 6)}));
    // The document lists 2 July before 1 July, but nights come out in date order. The null loop
    // becomes an empty string.
    EXPECT_EQ(openings[2], (Opening{"Name", "555", "9", "42", "", Day(2025, 7, 1)}));
    EXPECT_EQ(openings[3], (Opening{"Name", "555", "9", "42", "", Day(2025, 7, 2)}));
}

TEST(ExtractOpenings, OnlyKeysNamingARealDayAreNights) {
    struct Case {
        const char* key;
        std::optional<Day> night;
    };
    // A key may be a bare date or a date with a full time, and what follows the date must be
    // complete: `T` alone or trailing text refuses the key. The offset row shows that no time zone
    // shift is applied, since midnight at -07:00 stays 1 August. The 29th of February counts in
    // 2024 but not in 2023.
    const Case cases[] = {
        {"2023-08-01T00:00:00Z", Day(2023, 8, 1)},
        {"2023-08-01", Day(2023, 8, 1)},
        {"2023-08-01T00:00:00.000Z", Day(2023, 8, 1)},
        {"2023-08-01T00:00:00-07:00", Day(2023, 8, 1)},
        {"2024-02-29T00:00:00Z", Day(2024, 2, 29)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-02-30T00:00:00Z", std::nullopt},
        {"2023-09-31T00:00:00Z", std::nullopt},
        {"2023-09-00T00:00:00Z", std::nullopt},
        {"2023-00-10T00:00:00Z", std::nullopt},
        {"2023-08-01garbage", std::nullopt},
        {"2023-08-01T", std::nullopt},
        {"2023-08-01T25:00:00Z", std::nullopt},
        {"2023-08-01T00:00:00Zjunk", std::nullopt},
        {"2023-08-01 00:00:00", std::nullopt},
        {"2023-8-1", std::nullopt},
        {"+023-08-01", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The key is pasted in unescaped, so a new row must not contain quotes or backslashes.
        const auto document = readJSON(std::string(R"({"campsites":{"7":{"availabilities":{")") +
                                       c.key + R"(":"Available"}}}})");
        ASSERT_TRUE(document);
        const auto openings = extractOpenings(document, "", "1", std::nullopt);
        if (c.night) {
            ASSERT_EQ(openings.size(), 1u);
            EXPECT_EQ(openings[0].night, *c.night);
        } else {
            EXPECT_TRUE(openings.empty());
        }
    }
}

TEST(ExtractOpenings, ANightKeyedTwiceIsOneOpening) {
    const auto document = readJSON(R"({"campsites":{
        "7": {"availabilities":{"2023-08-01":"Available", "2023-08-02":"Reserved",
                                "2023-08-01T00:00:00Z":"Available",
                                "2023-08-02T00:00:00Z":"Available",
                                "2023-08-01T00:00:00.000Z":"Available"}},
        "8": {"availabilities":{"2023-08-01T00:00:00Z":"Available"}}}})");
    // The three spellings of 1 August on campsite 7 give one opening. Its 2 August is Reserved
    // under one spelling and Available under another, and the available one is enough. Merging
    // stays within a campsite, so campsite 8 keeps its own 1 August.
    EXPECT_EQ(keysOf(extractOpenings(document, "", "1", std::nullopt)),
              (std::vector<std::string>{"1|7|2023-08-01", "1|7|2023-08-02", "1|8|2023-08-01"}));
}

TEST(ExtractOpenings, RangesAdmitFromTheFirstNightUpToTheCheckOutDay) {
    const auto document = readJSON(R"({"campsites":{"1":{"availabilities":{
        "2025-07-03T00:00:00Z":"Available","2025-07-04T00:00:00Z":"Available",
        "2025-07-05T00:00:00Z":"Available","2025-07-06T00:00:00Z":"Available"}}}})");
    // The day number alone identifies a night here because all the keys are in July 2025.
    const auto nights = [&](const std::optional<std::vector<Span>>& ranges) {
        std::vector<int> out;
        for (const auto& o : extractOpenings(document, "", "1", ranges)) {
            out.push_back(o.night.day);
        }
        return out;
    };
    EXPECT_EQ(nights(std::nullopt), (std::vector<int>{3, 4, 5, 6}));
    // An empty list admits nothing, unlike nullopt above, which applies no filter.
    EXPECT_EQ(nights(std::vector<Span>{}), (std::vector<int>{}));
    EXPECT_EQ(nights(std::vector<Span>{span(Day(2025, 7, 4), Day(2025, 7, 6))}),
              (std::vector<int>{4, 5}));
    // A night needs to fall in one of the spans. The first ends on the 3rd and so leaves that
    // night out, and the second begins on the 6th and takes it in.
    EXPECT_EQ(nights(std::vector<Span>{span(Day(2025, 7, 1), Day(2025, 7, 3)),
                                       span(Day(2025, 7, 6), Day(2025, 7, 9))}),
              (std::vector<int>{6}));
}

TEST(ExtractOpenings, NothingWithoutACampsitesObject) {
    for (const char* text : {R"({})", R"({"campsites":[]})", R"({"campsites":"x"})", "[1]"}) {
        EXPECT_TRUE(extractOpenings(readJSON(text), "", "1", std::nullopt).empty()) << text;
    }
    // A missing document is accepted and gives no openings, so the result of `readJSON` can be
    // passed on without a check.
    EXPECT_TRUE(extractOpenings(std::optional<JSONValue>(), "", "1", std::nullopt).empty());
}

TEST(EmptyJSONValue, FollowsTheTable) {
    struct Case {
        const char* json;
        bool empty;
    };
    // An empty object counts as not empty, although an empty array does. A string is empty by
    // length alone, so a single space is content.
    const std::vector<Case> cases = {
        {"null", true},    {R"("")", true}, {"false", true}, {"0", true},           {"0.0", true},
        {"-0.0", true},    {"[]", true},    {"true", false}, {"1", false},          {"0.5", false},
        {R"(" ")", false}, {"[0]", false},  {"{}", false},   {R"({"a":1})", false},
    };
    for (const auto& c : cases) {
        const auto value = JSONReader::parse(std::string_view(c.json));
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(isEmptyJSONValue(*value), c.empty) << c.json;
    }
}

TEST(HttpErrorDetail, PrefersTheFirstNonEmptyOfErrorMessageDetail) {
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::string detail;
    };
    // The page is 12 + 300 + 14 = 326 characters long, enough to show the cut at 200.
    const std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
    // The fields are tried in the order error, message, detail, whatever their order in the body,
    // and empty values such as null, false, 0 or `[]` are passed over. Values that are not strings
    // are written out as JSON. If no field serves, or the body is not an object, the trimmed body
    // text itself is the detail.
    const std::vector<Case> cases = {
        {"no body", std::nullopt, ""},
        {"empty", "", ""},
        {"blank", " \n\t ", ""},
        {"error null, message text", R"({"error":null,"message":"Rate exceeded"})",
         "Rate exceeded"},
        {"error false, detail text", R"({"error":false,"detail":"Try later"})", "Try later"},
        {"string kept as it stands", R"({"error":"  spaced  "})", "  spaced  "},
        {"error wins over message", R"({"message":"m","error":"e"})", "e"},
        {"number", R"({"error":503})", "503"},
        {"true", R"({"error":true})", "true"},
        {"object", R"({"error":{"code":7,"why":"x"}})", R"({"code":7,"why":"x"})"},
        {"array", R"({"message":[1,"a"]})", R"([1,"a"])"},
        {"all empty: the text", R"({"error":"","message":0,"detail":[]})",
         R"({"error":"","message":0,"detail":[]})"},
        {"html page", "\n  " + page, page.substr(0, 200)},
        {"JSON array", R"([{"error":"x"}])", R"([{"error":"x"}])"},
    };
    for (const auto& c : cases) {
        // The view points into the row's own string, which outlives both calls. A missing body
        // stays nullopt and is not turned into an empty view.
        const std::optional<std::string_view> body =
            c.body ? std::optional<std::string_view>(*c.body) : std::nullopt;
        EXPECT_EQ(httpErrorDetail(body), c.detail) << c.name;
        EXPECT_EQ(errorDetail(body), c.detail) << c.name;
    }
}

TEST(HttpErrorDetail, CutsByCharactersNotBytes) {
    std::string accents;
    for (int i = 0; i < 250; ++i) {
        accents += "\xC3\xA9";  // é
    }
    const std::string detail = httpErrorDetail(std::string_view(accents));
    // Each letter takes two bytes, so the limit of 200 characters falls at byte 400 of 500. A cut
    // at 200 bytes would keep 100 letters.
    EXPECT_EQ(detail, accents.substr(0, 400));
}

TEST(BodyExcerpt, CleansAndCutsTheBody) {
    // A body with nothing to show gives nullopt, not an empty string, and whitespace alone counts
    // as nothing.
    EXPECT_EQ(bodyExcerpt("", 200), std::nullopt);
    EXPECT_EQ(bodyExcerpt(" \n ", 200), std::nullopt);
    // A run of line breaks, tabs and spaces becomes one space, so the excerpt fits on a single
    // line.
    EXPECT_EQ(bodyExcerpt("Service\r\nUnavailable\t now", 200), "Service Unavailable now");
    EXPECT_EQ(bodyExcerpt("abcdef", 3), "abc");
    // Gzip is decoded before the text is cleaned and cut, so the limit applies to the readable
    // text.
    EXPECT_EQ(bodyExcerpt(gzipBytes("<h1>Busy</h1>"), 200), "<h1>Busy</h1>");
    // A character cut at the limit becomes one replacement character.
    EXPECT_EQ(bodyExcerpt("ab\xC3\xA9", 3), "ab\xEF\xBF\xBD");
}

TEST(BodyExcerpt, AGzipBodyThatFailsToDecodeIsShownAsItsBytes) {
    std::string broken = gzipBytes("hello hello hello hello");
    // The last byte is the highest of the little-endian length field. Flipping its lowest bit
    // makes the field claim 16,777,239 bytes where the text has 23.
    broken[broken.size() - 1] ^= 0x01;  // ISIZE off
    const auto excerpt = bodyExcerpt(broken, 200);
    ASSERT_TRUE(excerpt);
    EXPECT_NE(excerpt->find("\xEF\xBF\xBD"), std::string::npos);  // 0x8B is not UTF-8
    EXPECT_EQ(excerpt->find('\0'), std::string::npos);            // controls became spaces
}

}  // namespace
}  // namespace tarnbell
