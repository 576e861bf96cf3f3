/*
 * Covers the small model types: how cards and spans are written to JSON and read back, how cards
 * are sorted, and how enumerations map to their raw texts. Readers return either the value or a
 * JSONDataError and check kinds strictly, while writers leave out optionals that are unset. The
 * sort tests give each card a one-letter tag and compare the resulting order as a string.
 */
#include "core/model/card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/base/json_reader.h"
#include "core/base/pretty_json.h"
#include "core/model/auth_state.h"
#include "core/model/cache_dial_unit.h"
#include "core/model/log_line.h"
#include "core/model/opening.h"
#include "core/model/span.h"
#include "core/model/status_tone.h"
#include "core/model/watch_check_result.h"

namespace tarnbell {
namespace {

// The values are given by position, so a change to the field order of Card must be matched here.
// The three optional fields stay unset. The two nights are July 4 and 5: the end day is the last
// night slept and not the departure on July 6.
Card sampleCard() {
    return Card{
        "Upper Pines",
        "232447",
        "012",
        "Upper Pines",
        "Jul 4 \u2192 Jul 6",
        2,
        "2025-07-04",
        "2025-07-05",
        "https://www.recreation.gov/camping/campsites/1001",
        {"232447|1001|2025-07-04", "232447|1001|2025-07-05"},
        true,
        "July 4, 2025",
        "July 6, 2025",
    };
}

// Gives an empty list for a value that is not an object, so a wrong kind fails the comparison
// instead of dereferencing null.
std::vector<std::string> keysOf(const JSONValue& object) {
    return object.objectPairs() ? object.objectPairs()->keys() : std::vector<std::string>{};
}

TEST(CardJSON, UnsetOptionalsAreLeftOutAndKeysAreSorted) {
    JSONValue json = toJSON(sampleCard());
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"campground", "campground_id", "checkin", "checkout",
                                        "end_iso", "is_new", "keys", "loop", "nights", "site",
                                        "start_iso", "url", "when"}));
    EXPECT_EQ(*json.find("nights"), JSONValue(2));
    EXPECT_EQ(*json.find("is_new"), JSONValue(true));
    EXPECT_EQ(*json.find("keys"),
              JSONValue(JSONValue::Array{"232447|1001|2025-07-04", "232447|1001|2025-07-05"}));

    Card full = sampleCard();
    // False is a set value and must be written. Only unset fields are left out, which takes the
    // count from 13 keys to 16 once all three are set.
    full.isFresh = false;
    full.openSince = 1751600000.5;
    full.openSinceExact = true;
    JSONValue fullJSON = toJSON(full);
    EXPECT_EQ(keysOf(fullJSON).size(), 16u);
    EXPECT_EQ(*fullJSON.find("is_fresh"), JSONValue(false));
    EXPECT_EQ(*fullJSON.find("open_since"), JSONValue(1751600000.5));
    EXPECT_EQ(*fullJSON.find("open_since_exact"), JSONValue(true));
}

TEST(CardJSON, RoundTripsThroughText) {
    Card full = sampleCard();
    // A time without a fraction must come back as the same double after passing through text, and
    // a false flag must not come back as unset.
    full.openSince = 1751600000.0;
    full.openSinceExact = false;
    for (const Card& card : {sampleCard(), full}) {
        std::optional<JSONValue> read = JSONReader::parse(PrettyJSON::render(toJSON(card), 0));
        ASSERT_TRUE(read.has_value());
        auto back = cardFromJSON(*read);
        ASSERT_TRUE(std::holds_alternative<Card>(back));
        EXPECT_EQ(std::get<Card>(back), card);
    }
}

TEST(CardJSON, ReadingNeedsTheThirteenKeys) {
    JSONValue::Object base = *toJSON(sampleCard()).objectPairs();
    // Takes the keys away one at a time, starting again from the full object, which shows that
    // none of the thirteen has a silent default.
    for (const std::string& key : base.keys()) {
        JSONValue::Object without = base;
        without.removeValue(key);
        EXPECT_TRUE(std::holds_alternative<JSONDataError>(cardFromJSON(JSONValue(without)))) << key;
    }
    // Kinds are checked, not coerced.
    JSONValue::Object wrong = base;
    wrong.set("campground_id", JSONValue(232447));
    EXPECT_TRUE(std::holds_alternative<JSONDataError>(cardFromJSON(JSONValue(wrong))));
    // Reset before each change, so that every failure has exactly one cause.
    wrong = base;
    wrong.set("nights", JSONValue(2.5));
    EXPECT_TRUE(std::holds_alternative<JSONDataError>(cardFromJSON(JSONValue(wrong))));
    wrong = base;
    // One element of the wrong kind rejects the whole card; it is not dropped from the list.
    wrong.set("keys", JSONValue(JSONValue::Array{"a", 1}));
    EXPECT_TRUE(std::holds_alternative<JSONDataError>(cardFromJSON(JSONValue(wrong))));
    EXPECT_TRUE(std::holds_alternative<JSONDataError>(cardFromJSON(JSONValue("card"))));

    // Absent optionals read as none; a whole double reads as an integer.
    JSONValue::Object plain = base;
    plain.set("nights", JSONValue(2.0));
    auto read = cardFromJSON(JSONValue(plain));
    ASSERT_TRUE(std::holds_alternative<Card>(read));
    EXPECT_EQ(std::get<Card>(read), sampleCard());
    EXPECT_EQ(std::get<Card>(read).openSince, std::nullopt);
}

TEST(CardJSON, CardsWithANonFiniteTimeCannotBeEncoded) {
    Card broken = sampleCard();
    broken.openSince = std::numeric_limits<double>::infinity();
    // JSON has no infinity. One such card makes the whole list fail, so a caller never gets a list
    // with a card silently missing; an empty list is still a success with no elements.
    EXPECT_EQ(encodeCards({sampleCard(), broken}), std::nullopt);
    EXPECT_EQ(encodeCards({sampleCard()})->size(), 1u);
    EXPECT_EQ(encodeCards({})->size(), 0u);
}

// Sets the fields the sort tests vary and leaves the others at their defaults, so cards differ
// only in what the caller passes.
Card card(std::string campgroundID, std::string loop, std::string site, std::string start,
          std::string end, int nights, std::string campground, std::string tag) {
    Card c;
    c.campgroundID = std::move(campgroundID);
    c.loop = std::move(loop);
    c.site = std::move(site);
    c.startISO = std::move(start);
    c.endISO = std::move(end);
    c.nights = nights;
    c.campground = std::move(campground);
    c.url = std::move(tag);  // marks each card so the order can be read back
    return c;
}

std::string order(const std::vector<Card>& cards) {
    std::string tags;
    for (const Card& c : cards) {
        tags += c.url;
    }
    return tags;
}

// Card e has another campground id and loop than d and still ties with it, so neither takes part
// in this order. Card f starts first of all but comes last, with a single night.
TEST(CardOrder, LongestFirst) {
    std::vector<Card> cards{
        card("1", "A", "002", "2025-07-01", "2025-07-02", 2, "Upper Pines", "a"),
        card("1", "A", "001", "2025-07-05", "2025-07-07", 3, "Upper Pines", "b"),
        card("2", "A", "001", "2025-07-01", "2025-07-02", 2, "Lower Pines", "c"),
        card("1", "A", "001", "2025-07-01", "2025-07-02", 2, "Upper Pines", "d"),
        card("9", "Z", "001", "2025-07-01", "2025-07-02", 2, "Upper Pines", "e"),  // tie with d
        card("1", "A", "001", "2025-06-30", "2025-06-30", 1, "Upper Pines", "f"),
    };
    sortLongestFirst(cards);
    // 3 nights first though it starts later; then same start by campground, then site; the
    // tie keeps its input order.
    EXPECT_EQ(order(cards), "bcdeaf");
}

TEST(CardOrder, BySite) {
    std::vector<Card> cards{
        card("232450", "A", "001", "2025-07-01", "2025-07-02", 2, "x", "a"),
        card("232447", "B", "001", "2025-07-01", "2025-07-02", 2, "x", "b"),
        card("232447", "A", "002", "2025-07-01", "2025-07-02", 2, "x", "c"),
        card("232447", "A", "001", "2025-07-03", "2025-07-03", 1, "x", "d"),
        card("232447", "A", "001", "2025-07-01", "2025-07-04", 4, "x", "e"),
        card("232447", "A", "001", "2025-07-01", "2025-07-02", 2, "y", "f"),
        card("232447", "A", "001", "2025-07-01", "2025-07-02", 9, "z", "g"),  // tie with f
    };
    sortBySite(cards);
    // The order goes by campground id, loop, site, start and then end. Apart from the tied pair,
    // the input runs exactly backwards. Cards f and g differ in nights and campground name, which
    // are not compared, so they keep their input order.
    EXPECT_EQ(order(cards), "fgedcba");
}

TEST(Span, NightsAndJSON) {
    Span span{Day(2025, 7, 4), Day(2025, 7, 7), 2,
              SiteFilter{Equipment::rv(30), Accessibility::only}};
    EXPECT_EQ(span.nights(), 3);

    JSONValue json = toJSON(span);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"start", "end", "min"}));
    EXPECT_EQ(*json.find("start"), JSONValue("2025-07-04"));
    auto back = spanFromJSON(json);
    ASSERT_TRUE(std::holds_alternative<Span>(back));
    Span expected = span;
    // The filter is not among the written keys, so a span read back has the unrestricted filter
    // whatever it had before. A caller that needs the filter must restore it.
    expected.filter = SiteFilter::any();
    EXPECT_EQ(std::get<Span>(back), expected);

    JSONValue::Object withoutMin = *json.objectPairs();
    // The minimum has no default on reading, so leaving it out is an error.
    withoutMin.removeValue("min");
    EXPECT_TRUE(std::holds_alternative<JSONDataError>(spanFromJSON(JSONValue(withoutMin))));

    JSONValue::Object badDay = *json.objectPairs();
    // Month 13 has the right shape but is no real date. The error quotes the offending text.
    badDay.set("end", JSONValue("2025-13-01"));
    auto failed = spanFromJSON(JSONValue(badDay));
    ASSERT_TRUE(std::holds_alternative<JSONDataError>(failed));
    EXPECT_EQ(std::get<JSONDataError>(failed).description, "bad day 2025-13-01");
}

TEST(Opening, KeyNamesOneNightAtOneSite) {
    Opening opening{"Upper Pines", "232447", "1001", "012", "A", Day(2025, 7, 4)};
    // The middle part is the site id 1001 and not the displayed site number 012. The day makes
    // each night its own key, in the same form as the keys a card carries.
    EXPECT_EQ(opening.key(), "232447|1001|2025-07-04");
}

TEST(RawValues, EnumerationsReadBackOnlyTheirOwnTexts) {
    // The kinds are listed by hand, so a new one has to be added here to be covered.
    for (LogKind k : {LogKind::yours, LogKind::nearby, LogKind::activity, LogKind::warning,
                      LogKind::ready, LogKind::diagnostic}) {
        EXPECT_EQ(logKindFromRaw(rawValue(k)), k);
    }
    EXPECT_EQ(rawValue(LogKind::diagnostic), "diagnostic");
    EXPECT_EQ(logKindFromRaw("Yours"), std::nullopt);

    EXPECT_EQ(rawValue(StatusTone::err), "err");
    EXPECT_EQ(statusToneFromRaw("busy"), StatusTone::busy);
    EXPECT_EQ(statusToneFromRaw("error"), std::nullopt);

    EXPECT_EQ(rawValue(WatchCheckResult::delayed), "delayed");
    EXPECT_EQ(watchCheckResultFromRaw("first"), WatchCheckResult::first);

    // These raw texts differ from the enumerator names, which is why "signedIn" is refused below.
    // Matching is exact, with no trimming or change of case.
    EXPECT_EQ(rawValue(AuthState::signedIn), "in");
    EXPECT_EQ(rawValue(AuthState::signedOut), "out");
    EXPECT_EQ(rawValue(AuthState::unknown), "unknown");
    EXPECT_EQ(authStateFromRaw("in"), AuthState::signedIn);
    EXPECT_EQ(authStateFromRaw("out"), AuthState::signedOut);
    EXPECT_EQ(authStateFromRaw("unknown"), AuthState::unknown);
    for (const char* other : {"IN", " in", "in ", "", "signedIn"}) {
        EXPECT_EQ(authStateFromRaw(other), std::nullopt) << '"' << other << '"';
    }
}

TEST(CacheDialUnit, PausedWhenABackInTimeIsKnown) {
    CacheDialUnit unit;
    EXPECT_FALSE(unit.paused());
    // Zero is still a known time: paused() depends on whether a value is present and not on its
    // size.
    unit.pausedBackIn = 0.0;
    EXPECT_TRUE(unit.paused());
}

TEST(LogLine, CampgroundIsOptional) {
    // Leaving out the third argument gives no campground, which differs from an empty name.
    LogLine plain("Checked.", LogKind::activity);
    EXPECT_EQ(plain.campground, std::nullopt);
    LogLine about("Open!", LogKind::yours, "Upper Pines");
    EXPECT_EQ(about.campground, "Upper Pines");
}

}  // namespace
}  // namespace tarnbell
