/*
 * Follows saved searches from their stored JSON to the point where a booking retires them. Entries
 * are parsed into lines and errors, and each line keeps the index of its entry. Lines then give
 * labels, the spans still live and the spans for each campground. Finally a booking marks the
 * entries it satisfies, first on a bare list and then through the settings. Labels depend on
 * today's date, so the tests that compare them run with that date fixed.
 */
#include "core/model/search_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/pretty_json.h"
#include "core/base/run_context.h"

namespace tarnbell {
namespace {

// A text that does not parse fails the test but does not stop it; the caller gets a default value
// and carries on.
JSONValue json(const std::string& text) {
    std::optional<JSONValue> value = JSONReader::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JSONValue());
}

// A saved search as the composer writes it, with extra members appended.
JSONValue entry(const std::string& start, const std::string& end, int min,
                const std::string& campground, const std::string& extra = "") {
    // The pieces are pasted in without escaping, so names must not hold quotes. `extra` goes in
    // just before the closing brace and has to bring its own leading comma.
    return json(R"({"start":")" + start + R"(","end":")" + end + R"(","min":)" +
                std::to_string(min) + R"(,"campgrounds":[")" + campground + "\"]" + extra + "}");
}

// Runs `body` with today fixed in 2025, so labels carry no year.
template <typename F>
void in2025(F&& body) {
    // The fixed date lives in a context of its own, so it holds only for what `body` runs and
    // needs no undoing afterwards. A label made outside would follow the real date and could
    // differ.
    auto context = RunContext::make();
    context->update([](RunContext::Values& v) { v.today = [] { return Day(2025, 3, 1); }; });
    context->withValue(std::forward<F>(body));
}

const Day JUL4(2025, 7, 4), JUL6(2025, 7, 6);

// A name comes back only for an object whose campgrounds member is a list of exactly one usable
// element. Numbers and booleans are turned into text and spaces are kept. Null, a nested list and
// the two Yosemite Valley names below are refused even when they stand alone.
TEST(SearchLines, SingleCampgroundName) {
    struct Case {
        const char* entry;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"campgrounds":["Upper Pines"]})", "Upper Pines"},
        {R"({"campgrounds":[" Upper Pines "]})", " Upper Pines "},
        {R"({"campgrounds":[12345]})", "12345"},
        {R"({"campgrounds":[true]})", "true"},
        {R"({"campgrounds":["Upper Pines","Wawona"]})", std::nullopt},
        {R"({"campgrounds":[]})", std::nullopt},
        {R"({"campgrounds":[""]})", std::nullopt},
        {R"({"campgrounds":[null]})", std::nullopt},
        {R"({"campgrounds":[["Upper Pines"]]})", std::nullopt},
        {R"({"campgrounds":["All Yosemite Valley Sites"]})", std::nullopt},
        {R"({"campgrounds":["Yosemite Valley Premium"]})", std::nullopt},
        {R"({"campgrounds":"Upper Pines"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["Upper Pines"])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(singleCampgroundName(json(c.entry)), c.name) << c.entry;
}

TEST(SearchLines, ParseGivesLinesAndErrorsInEntryOrder) {
    // Each of the eight entries ends up as either one line or one error. Entries 0 and 6 give
    // lines and the other six give errors, so the error list has gaps relative to the entries and
    // cannot be matched to them by index.
    std::vector<JSONValue> entries = {
        entry("2025-07-04", "2025-07-06", 2, "Upper Pines",
              R"(,"equipment":"rv","equipment_feet":30,"accessibility":"only")"),
        json(R"({"start":"2025-07-04","end":"2025-07-06","campgrounds":["A","B"]})"),
        json(R"({"start":"2025-07-04","end":"2025-07-06","campgrounds":[]})"),
        json(
            R"({"start":"2025-07-04","end":"2025-07-06","campgrounds":["Yosemite Valley Premium"]})"),
        json(R"({"start":"2025-07-04","end":"2025-07-06","campgrounds":[""]})"),
        json(R"({"start":"bad","end":"2025-07-06"})"),  // bad dates and no campground
        json(R"({"start":"2025-08-01","end":"2025-08-03","campgrounds":[232447]})"),
        json(R"("2025-07-04 to 2025-07-05")"),  // a legacy line names no campground
    };
    ParsedSearchLines parsed = parseSearchLines(entries);

    Span first{JUL4, JUL6, 2, SiteFilter{Equipment::rv(30), Accessibility::only}};
    // With no min and no filter members the span falls back to a minimum of 1 and any site. The
    // campground given as a number arrives as the text "232447".
    Span second{Day(2025, 8, 1), Day(2025, 8, 3), 1, SiteFilter::any()};
    // The last member of a line is the index of its entry. It is 6 for the second line, not 1,
    // because failed entries are counted too.
    EXPECT_EQ(parsed.lines, (std::vector<SearchLine>{{first, "Upper Pines", false, 0},
                                                     {second, "232447", false, 6}}));
    const std::string rule(ONE_CAMPGROUND_RULE);
    // Entry 5 has bad dates and no campground, yet it reports a single error, the one about the
    // dates, so the dates take precedence.
    EXPECT_EQ(parsed.errors, (std::vector<std::string>{
                                 rule, rule, rule, rule,
                                 "The dates in 'bad to 2025-07-06' did not make sense.", rule}));
}

// The kind of the booked member decides, not its content: an empty object counts, while true, a
// string or a list holding an object leaves the line live.
TEST(SearchLines, OnlyABookedObjectMarksALineBooked) {
    struct Case {
        const char* booked;
        bool isBooked;
    } cases[] = {
        {R"(,"booked":{"when":"1:00:00 PM","confirmation":"X"})", true},
        {R"(,"booked":{})", true},
        {R"(,"booked":"yes")", false},
        {R"(,"booked":true)", false},
        {R"(,"booked":null)", false},
        {R"(,"booked":[{}])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ParsedSearchLines parsed =
            parseSearchLines({entry("2025-07-04", "2025-07-06", 1, "Wawona", c.booked)});
        // Stops the test before the index below could reach into an empty list.
        ASSERT_EQ(parsed.lines.size(), 1u) << c.booked;
        EXPECT_EQ(parsed.lines[0].booked, c.isBooked) << c.booked;
    }
}

TEST(SearchLines, LabelsNameTheStayAndAMinimumFromTwo) {
    in2025([] {
        SearchLine line{Span{JUL4, JUL6, 3, SiteFilter::any()}, "Upper Pines", false, 0};
        // The minimum is named because it is 3. When it drops to 1 below, that part disappears,
        // since every stay has at least one night.
        EXPECT_EQ(lineLabel(line),
                  "Upper Pines \u00B7 Fri, Jul 4 \u2192 Sun, Jul 6 \u00B7 min 3 nights");
        line.span.minNights = 1;
        EXPECT_EQ(lineLabel(line), "Upper Pines \u00B7 Fri, Jul 4 \u2192 Sun, Jul 6");
        // The year appears only on a date outside the current year. Today is fixed in 2025, so the
        // end in 2026 carries its year while the start does not.
        line.span.end = Day(2026, 1, 2);
        EXPECT_EQ(lineLabel(line), "Upper Pines \u00B7 Fri, Jul 4 \u2192 Fri, Jan 2, 2026");
    });
}

TEST(SearchLines, LiveSpansAndSpansByCampgroundLeaveBookedLinesOut) {
    Span a{JUL4, JUL6, 1, SiteFilter::any()};
    Span b{Day(2025, 8, 1), Day(2025, 8, 5), 2, SiteFilter::any()};
    Span c{Day(2025, 9, 1), Day(2025, 9, 2), 1, SiteFilter::any()};
    Span d{Day(2025, 10, 1), Day(2025, 10, 2), 1, SiteFilter::any()};
    // Only the second line is booked. The fourth names a campground that the table of known names
    // below does not have.
    std::vector<SearchLine> lines = {{a, "Upper Pines", false, 0},
                                     {b, "Upper Pines", true, 1},
                                     {c, "My Pines", false, 2},
                                     {d, "Nowhere", false, 3}};
    // An unknown campground does not make a span less live, so d stays in, and the order of the
    // lines is kept.
    EXPECT_EQ(liveSpans(lines), (std::vector<Span>{a, c, d}));

    // Two names share one ID, so spans saved under either of them must gather in the same list.
    OrderedDict<std::string> known = {
        {"Upper Pines", "232447"}, {"My Pines", "232447"}, {"Wawona", "232446"}};
    using Map = std::map<std::string, std::vector<Span>>;
    // Lines are matched by the id their name maps to; the enabled item's own name plays no part.
    EXPECT_EQ(spansByCampground(lines, known, {{"anything", "232447"}, {"Wawona", "232446"}}),
              (Map{{"232447", {a, c}}, {"232446", {}}}));
    // With no known names the lines cannot be tied to an ID, yet the enabled campground keeps its
    // empty entry.
    EXPECT_EQ(spansByCampground(lines, {}, {{"Upper Pines", "232447"}}), (Map{{"232447", {}}}));
    // The enabled campgrounds decide the keys: without them there is no result, however many lines
    // exist.
    EXPECT_TRUE(spansByCampground(lines, known, {}).empty());
}

// A booking of the 5th to the 7th at Upper Pines against searches of the same month.
class SatisfiedLinesTest : public ::testing::Test {
  protected:
    // Checkout is the morning after the last night, so the stay covers the nights of the 5th and
    // the 6th: two nights.
    const Day checkin{2025, 7, 5};
    const Day checkout{2025, 7, 7};
    const OrderedDict<std::string> known = {
        {"Upper Pines", "232447"}, {"My Pines", "232447"}, {"Wawona", "232446"}};

    // Runs under the same fixed date as label(), otherwise the labels in the result could not be
    // compared with the expected ones. The entries are not changed; the marked copies come back in
    // `updated`.
    SatisfiedLines mark(const std::vector<JSONValue>& entries) {
        SatisfiedLines result;
        in2025([&] {
            result = markSatisfiedLines(entries, "232447", checkin, checkout, known, "0123456789-1",
                                        "3:07:09 PM");
        });
        return result;
    }
    static std::string label(const JSONValue& e) {
        std::string text;
        // at(0) throws if the entry gives no line, so label() suits only entries that parse.
        in2025([&] { text = lineLabel(parseSearchLines({e}).lines.at(0)); });
        return text;
    }
    // The marker expected on a retired entry. Its time and confirmation must repeat the ones that
    // mark() passes in.
    static JSONValue bookedMarker() {
        JSONValue::Object marker;
        marker.set("when", JSONValue("3:07:09 PM"));
        marker.set("confirmation", JSONValue("0123456789-1"));
        return marker;
    }
};

TEST_F(SatisfiedLinesTest, FollowsRangeMinimumAndCampground) {
    // A line is retired when its range holds the whole stay, its minimum is at most the two nights
    // booked and its name maps to the booked ID. Entry 0 meets all three: the 4th to the 8th holds
    // the 5th to the 7th, and 2 is not more than 2. Entry 4 shows that both ends of the range may
    // coincide with the stay.
    std::vector<JSONValue> entries = {
        entry("2025-07-04", "2025-07-08", 2, "Upper Pines"),  // retired
        entry("2025-07-04", "2025-07-08", 3, "Upper Pines"),  // stay too short
        entry("2025-07-04", "2025-07-06", 1, "Upper Pines"),  // range ends on the 6th
        entry("2025-07-06", "2025-07-08", 1, "Upper Pines"),  // starts after the first night
        entry("2025-07-05", "2025-07-07", 2, "My Pines",
              R"(,"equipment":"group")"),                      // exact fit, any filter: retired
        entry("2025-07-04", "2025-07-08", 1, "Wawona"),        // other campground
        entry("2025-07-04", "2025-07-08", 1, "Camp Nowhere"),  // not known
        json(R"({"start":"bad","end":"2025-07-08","campgrounds":["Upper Pines"]})"),
    };
    SatisfiedLines result = mark(entries);

    EXPECT_EQ(result.retiredLabels,
              (std::vector<std::string>{label(entries[0]), label(entries[4])}));
    // The last entry has unreadable dates, so it forms no line and shows up in neither list of
    // labels.
    EXPECT_EQ(result.remainingLabels,
              (std::vector<std::string>{label(entries[1]), label(entries[2]), label(entries[3]),
                                        label(entries[5]), label(entries[6])}));
    // `updated` runs parallel to the input, unreadable entry included, so an index means the same
    // entry in both. Dropping an entry here would lose a saved search.
    ASSERT_EQ(result.updated.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == 0 || i == 4) {
            const JSONValue::Object* object = result.updated[i].objectPairs();
            ASSERT_NE(object, nullptr);
            // A new marker is added behind the existing members, leaving their order as it was.
            EXPECT_EQ(object->keys().back(), "booked") << i;
            EXPECT_EQ(*result.updated[i].find("booked"), bookedMarker()) << i;
            // Exactly one member more means that nothing else was added or lost.
            EXPECT_EQ(object->count(), entries[i].objectPairs()->count() + 1) << i;
        } else {
            // An entry that was not retired must come back unchanged, including the one that could
            // not be read.
            EXPECT_EQ(result.updated[i], entries[i]) << i;
        }
    }
}

TEST_F(SatisfiedLinesTest, BookedLinesArePassedOverAndNonObjectMarkersReplacedInPlace) {
    // Both searches would fit the stay. The first already has a booked object and is skipped; the
    // second holds the text "pending", which does not count as booked, so it is still live and
    // gets retired.
    std::vector<JSONValue> entries = {
        entry("2025-07-04", "2025-07-08", 1, "Upper Pines",
              R"(,"booked":{"when":"9:00:00 AM","confirmation":"FIRST"})"),
        json(
            R"({"start":"2025-07-04","booked":"pending","end":"2025-07-08","campgrounds":["Upper Pines"]})"),
    };
    SatisfiedLines result = mark(entries);
    EXPECT_EQ(result.retiredLabels, (std::vector<std::string>{label(entries[1])}));
    // A line booked earlier is no longer waiting for anything, so it is not reported as remaining
    // either.
    EXPECT_TRUE(result.remainingLabels.empty());
    // The earlier confirmation, FIRST, must survive the new booking.
    EXPECT_EQ(result.updated[0], entries[0]);
    const JSONValue::Object* replaced = result.updated[1].objectPairs();
    ASSERT_NE(replaced, nullptr);
    // Setting a key that exists replaces its value where it stands, so booked stays in second
    // place instead of moving to the end.
    EXPECT_EQ(replaced->keys(),
              (std::vector<std::string>{"start", "booked", "end", "campgrounds"}));
    EXPECT_EQ(*result.updated[1].find("booked"), bookedMarker());
}

TEST(RetireSearchLines, MarksTheSettingsForAUsableGrab) {
    Settings settings;
    // Only "My Pines" is added here. "Upper Pines" is not, yet it resolves to the same ID, so the
    // settings' own names are not the sole source of known names.
    settings.customCampgrounds.set("My Pines", "232447");
    // The grab below covers two nights from the 5th to the 7th. The first entry asks for 2 and the
    // third for 1, so both are retired; the second asks for 3 and stays.
    settings.dateRanges = {entry("2025-07-04", "2025-07-08", 2, "Upper Pines"),
                           entry("2025-07-04", "2025-07-08", 3, "My Pines"),
                           entry("2025-07-01", "2025-07-10", 1, "My Pines")};
    // The campground is matched by the ID at the end, not by the title, which carries a site
    // number and equals no saved name. The spaces and newline around the checkout date are trimmed
    // before it is read.
    const GrabFacts grab("Upper Pines #12", "https://example.invalid/camping/campsites/91",
                         "July 5, 2025", "  July 7, 2025\n", "12", 1700000000, "232447");
    in2025([&] {
        std::vector<std::string> expectedRetired = {
            lineLabel(parseSearchLines({settings.dateRanges[0]}).lines[0]),
            lineLabel(parseSearchLines({settings.dateRanges[2]}).lines[0])};
        std::vector<std::string> expectedRemaining = {
            lineLabel(parseSearchLines({settings.dateRanges[1]}).lines[0])};

        RetiredSearches result = retireSearchLines(settings, grab, "CONF-1", "3:07:09 PM");
        EXPECT_EQ(result.retired, expectedRetired);
        EXPECT_EQ(result.remaining, expectedRemaining);
        // The call changed the settings in place, so parsing them again shows the new markers. The
        // retired entries still form lines, only booked ones.
        ParsedSearchLines after = parseSearchLines(settings.dateRanges);
        ASSERT_EQ(after.lines.size(), 3u);
        EXPECT_TRUE(after.lines[0].booked);
        EXPECT_FALSE(after.lines[1].booked);
        EXPECT_TRUE(after.lines[2].booked);
        EXPECT_EQ(*settings.dateRanges[0].find("booked")->find("confirmation"),
                  JSONValue("CONF-1"));

        // The same booking again retires nothing more.
        RetiredSearches again = retireSearchLines(settings, grab, "CONF-2", "4:00:00 PM");
        // The two entries are booked by now and are passed over, so the first confirmation is kept
        // and the second call leaves no trace. This makes repeating the call for one booking
        // harmless.
        EXPECT_TRUE(again.retired.empty());
        EXPECT_EQ(again.remaining, expectedRemaining);
        EXPECT_EQ(*settings.dateRanges[0].find("booked")->find("confirmation"),
                  JSONValue("CONF-1"));
    });
}

TEST(RetireSearchLines, UnusableGrabFactsChangeNothing) {
    Settings settings;
    // One live entry, one already booked and one with unreadable dates. Only the first can show up
    // as remaining.
    settings.dateRanges = {
        entry("2025-07-04", "2025-07-08", 2, "Upper Pines"),
        entry("2025-07-04", "2025-07-08", 2, "Wawona",
              R"(,"booked":{"when":"1:00:00 PM","confirmation":"OLD"})"),
        json(R"({"start":"bad","end":"2025-07-08","campgrounds":["Upper Pines"]})")};
    // A full copy, so that the comparison below notices a change anywhere in the settings and not
    // just in the searches.
    const Settings before = settings;
    // Fills in only the three facts that retiring depends on here: both dates and the campground
    // ID.
    auto grabWith = [](std::string checkin, std::string checkout, std::string id) {
        return GrabFacts("", "", std::move(checkin), std::move(checkout), "", 0, std::move(id));
    };
    // Each case spoils one fact: no grab at all, no ID, a date in the wrong form, no checkout, and
    // a day that does not exist.
    const std::optional<GrabFacts> grabs[] = {
        std::nullopt,
        grabWith("July 5, 2025", "July 7, 2025", ""),
        grabWith("2025-07-05", "July 7, 2025", "232447"),
        grabWith("July 5, 2025", "", "232447"),
        grabWith("July 32, 2025", "July 7, 2025", "232447"),
    };
    in2025([&] {
        const std::string live = lineLabel(parseSearchLines({settings.dateRanges[0]}).lines[0]);
        // The same settings serve all the cases, which works because each call has to leave them
        // as they were.
        for (const auto& grab : grabs) {
            RetiredSearches result = retireSearchLines(settings, grab, "CONF", "1:00:00 PM");
            EXPECT_TRUE(result.retired.empty());
            // The live search is still reported even though nothing could be matched, so the
            // caller gets the remaining list without a usable grab.
            EXPECT_EQ(result.remaining, std::vector<std::string>{live});
            EXPECT_EQ(settings, before);
        }
    });
}

}  // namespace
}  // namespace tarnbell
