/*
 * Checks how single-night openings are folded into display cards, and how those cards are ordered,
 * named and rebuilt from stored keys. A key has the form campground ID, campsite ID and night,
 * joined with bars; buildCards produces such keys, and runsFromKeys goes from them back to grouped
 * runs through a map of cards. Stored ranges end on the last night, while labels and checkout
 * dates end on the morning after it. Tests that build date texts run inside a ManualClock, since
 * the year is shown or left out according to the current one.
 */
#include "core/openings/opening_cards.h"
#include "core/model/date_ranges.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unordered_map>

#include "core/base/service_origin.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

// A clock on March 1 of `year`, noon, so "the current year" is that year in any zone.
std::shared_ptr<ManualClock> clockIn(int year) {
    // The offset is in seconds, the unit the clock takes. March 1 is also far from both year ends,
    // so a zone shift of some hours cannot change the year.
    return ManualClock::make(Day(year, 3, 1).date() + 12 * 3600);
}

// The defaults describe one site, so openings made from an ID and a night differ in nothing else.
// The campsite ID goes into keys and addresses, while site is the name shown to people, and two
// IDs may share it.
Opening opening(std::string campsiteID, Day night, std::string site = "12",
                std::string loop = "Loop A", std::string campground = "North Camp",
                std::string campgroundID = "1234") {
    return Opening{std::move(campground), std::move(campgroundID), std::move(campsiteID),
                   std::move(site),       std::move(loop),         night};
}

// The expected address is built on serviceOrigin() rather than a fixed host, so these tests hold
// for whichever origin is configured.
std::string siteURL(const std::string& campsiteID) {
    return serviceOrigin() + "/camping/campsites/" + campsiteID;
}

// stayWhen takes the first and last nights, not the checkout day. Nights June 5 and June 6
// therefore read as Jun 5 to Jun 7.
TEST(StayLabel, DayTextsAndYears) {
    struct Case {
        Day first, last;
        int currentYear;
        const char* label;
    };
    // A date shows its year only when that differs from the clock's year. The 2025 stay seen from
    // 2026 shows it twice, and the last case shows none for 2027 because the clock is in 2027 too,
    // so the comparison is with the clock and not with a fixed year.
    const Case cases[] = {
        {{2026, 6, 5}, {2026, 6, 6}, 2026, "Fri, Jun 5 \u2192 Sun, Jun 7"},
        // Each date carries the year on its own: only the check-out here.
        {{2026, 12, 30}, {2027, 1, 1}, 2026, "Wed, Dec 30 \u2192 Sat, Jan 2, 2027"},
        {{2026, 12, 31}, {2026, 12, 31}, 2026, "Thu, Dec 31 \u2192 Fri, Jan 1, 2027"},
        {{2025, 7, 4}, {2025, 7, 5}, 2026, "Fri, Jul 4, 2025 \u2192 Sun, Jul 6, 2025"},
        {{2027, 1, 1}, {2027, 1, 1}, 2027, "Fri, Jan 1 \u2192 Sat, Jan 2"},
    };
    for (const Case& c : cases) {
        // The label is computed inside run() so that it sees the year of this case and not the
        // real date.
        clockIn(c.currentYear)->run([&] {
            EXPECT_EQ(stayWhen(c.first, c.last), c.label) << c.first.iso();
        });
    }
}

TEST(BuildCards, NoOpeningsGiveNoCards) {
    // The second argument lists the keys that count as new. It marks cards but does not create
    // them, so a new key without an opening gives nothing.
    clockIn(2026)->run([] { EXPECT_TRUE(buildCards({}, {"1234|567|2026-06-05"}).empty()); });
}

// June 7 is missing between the three nights, so June 5 and 6 form one card and June 8 another.
// The longer card comes first.
TEST(BuildCards, SplitsASiteIntoRunsOfConsecutiveNights) {
    clockIn(2026)->run([] {
        const auto cards = buildCards({opening("567", {2026, 6, 5}), opening("567", {2026, 6, 6}),
                                       opening("567", {2026, 6, 8})},
                                      {});
        // On a mismatch ASSERT_EQ returns from the lambda, so the indexing below is not reached
        // with too few cards.
        ASSERT_EQ(cards.size(), 2u);

        Card two;
        two.campground = "North Camp";
        two.campgroundID = "1234";
        two.site = "12";
        two.loop = "Loop A";
        two.when = "Fri, Jun 5 \u2192 Sun, Jun 7";
        two.nights = 2;
        two.startISO = "2026-06-05";
        // The last night, June 6, and not the checkout day. Code that counts nights from startISO
        // to endISO must include both ends.
        two.endISO = "2026-06-06";
        two.url = siteURL("567");
        two.keys = {"1234|567|2026-06-05", "1234|567|2026-06-06"};
        two.isNew = false;
        // These long texts carry the year even when it is the current one, unlike the label in
        // when.
        two.checkin = "June 5, 2026";
        two.checkout = "June 7, 2026";
        EXPECT_EQ(cards[0], two);

        // A 1-night card: its last night is its first, and it checks out the next morning.
        const Card& one = cards[1];
        EXPECT_EQ(one.nights, 1);
        EXPECT_EQ(one.startISO, "2026-06-08");
        EXPECT_EQ(one.endISO, "2026-06-08");
        EXPECT_EQ(one.checkin, "June 8, 2026");
        EXPECT_EQ(one.checkout, "June 9, 2026");
        EXPECT_EQ(one.when, "Mon, Jun 8 \u2192 Tue, Jun 9");
        EXPECT_EQ(one.keys, std::vector<std::string>{"1234|567|2026-06-08"});
        EXPECT_EQ(one.url, two.url);
        // These fields are optional, and buildCards leaves them without a value, which is
        // different from false or an empty text.
        EXPECT_FALSE(one.isFresh.has_value());
        EXPECT_FALSE(one.openSince.has_value());
        EXPECT_FALSE(one.openSinceExact.has_value());
    });
}

// The nights arrive as June 7, 5, 6 and 5 again. They are put in date order to find the run, June
// 5 to 7, and the repeated night does not raise the count to four.
TEST(BuildCards, KeysKeepFirstSeenOrderAndCountANightOnce) {
    clockIn(2026)->run([] {
        const auto cards = buildCards({opening("567", {2026, 6, 7}), opening("567", {2026, 6, 5}),
                                       opening("567", {2026, 6, 6}), opening("567", {2026, 6, 5})},
                                      {});
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].nights, 3);
        EXPECT_EQ(cards[0].startISO, "2026-06-05");
        EXPECT_EQ(cards[0].endISO, "2026-06-07");
        // Keys are not sorted with the nights: they stay in arrival order, 7, 5, 6, and the second
        // June 5 is dropped.
        EXPECT_EQ(cards[0].keys,
                  (std::vector<std::string>{"1234|567|2026-06-07", "1234|567|2026-06-05",
                                            "1234|567|2026-06-06"}));
    });
}

// Nights are consecutive by calendar, not by day number, so January 1 continues a run from
// December 31. The last night is January 1, which puts checkout on January 2, 2027.
TEST(BuildCards, RunsCrossMonthAndYearEnds) {
    clockIn(2026)->run([] {
        const auto cards =
            buildCards({opening("567", {2026, 12, 30}), opening("567", {2026, 12, 31}),
                        opening("567", {2027, 1, 1})},
                       {});
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].nights, 3);
        EXPECT_EQ(cards[0].when, "Wed, Dec 30 \u2192 Sat, Jan 2, 2027");
        EXPECT_EQ(cards[0].checkout, "January 2, 2027");
    });
}

// The two openings agree in site, loop and night, and only the campsite ID differs. Grouping by
// the shown name would merge them and leave one card with one address for two bookable places.
TEST(BuildCards, CampsitesSharingSiteNameStayApart) {
    clockIn(2026)->run([] {
        const auto cards =
            buildCards({opening("567", {2026, 6, 5}), opening("568", {2026, 6, 5})}, {});
        ASSERT_EQ(cards.size(), 2u);
        // The two cards tie on every ordering rule, so they come out in the order their openings
        // went in.
        EXPECT_EQ(cards[0].url, siteURL("567"));
        EXPECT_EQ(cards[1].url, siteURL("568"));
        EXPECT_EQ(cards[0].keys, std::vector<std::string>{"1234|567|2026-06-05"});
        EXPECT_EQ(cards[1].keys, std::vector<std::string>{"1234|568|2026-06-05"});
    });
}

// By nights and by start date site 1 would come first, with five nights from June 1 against one
// night on July 1. Being new outranks both, so site 2 leads.
TEST(BuildCards, NewWhenAnyKeyIsNewAndNewCardsComeFirst) {
    clockIn(2026)->run([] {
        const auto cards =
            buildCards({opening("1", {2026, 6, 1}, "1"), opening("1", {2026, 6, 2}, "1"),
                        opening("1", {2026, 6, 3}, "1"), opening("1", {2026, 6, 4}, "1"),
                        opening("1", {2026, 6, 5}, "1"), opening("2", {2026, 7, 1}, "2")},
                       {"1234|2|2026-07-01"});
        ASSERT_EQ(cards.size(), 2u);
        EXPECT_EQ(cards[0].site, "2");
        EXPECT_TRUE(cards[0].isNew);
        EXPECT_EQ(cards[1].nights, 5);
        EXPECT_FALSE(cards[1].isNew);
    });
}

// The campsite ID would become part of the address path. An ID like this one leaves url empty, but
// the opening still gets its card, so code that uses url must expect an empty text.
TEST(BuildCards, CampsiteIDThatIsNotDigitsGetsNoAddress) {
    clockIn(2026)->run([] {
        const auto cards = buildCards({opening("../../account", {2026, 6, 5})}, {});
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].url, "");
    });
}

// Sets the fields that the ordering rules read, with the parameters in the order the rules apply:
// new, nights, start, campground, site.
Card orderCard(std::string name, bool isNew, int nights, std::string start, std::string campground,
               std::string site) {
    Card card;
    card.loop = name;  // carries the name through the sort
    card.isNew = isNew;
    card.nights = nights;
    card.startISO = std::move(start);
    card.campground = std::move(campground);
    card.site = std::move(site);
    return card;
}

// New cards come first, then more nights, then the earlier start, then campground and site. The
// last two compare as text, character by character: site 10 precedes site 9 because 1 sorts before
// 9, and campground B precedes a because capitals sort before small letters.
TEST(DisplayOrder, RulesInTurn) {
    const std::vector<Card> expected = {
        orderCard("new 1 night", true, 1, "2026-06-09", "B", "1"),
        orderCard("old 5 nights", false, 5, "2026-06-01", "A", "1"),
        orderCard("old 2 nights early", false, 2, "2026-06-01", "Z", "1"),
        orderCard("old 2 nights later, A site 10", false, 2, "2026-06-02", "A", "10"),
        orderCard("old 2 nights later, A site 9", false, 2, "2026-06-02", "A", "9"),
        orderCard("old 2 nights later, A site a", false, 2, "2026-06-02", "A", "a"),
        orderCard("old 2 nights later, B", false, 2, "2026-06-02", "B", "1"),
        orderCard("old 2 nights later, a", false, 2, "2026-06-02", "a", "1"),
    };
    // Reversing and then swapping two entries gives an input that is neither in order nor exactly
    // backwards.
    std::vector<Card> shuffled(expected.rbegin(), expected.rend());
    std::swap(shuffled[0], shuffled[3]);
    const auto sorted = sortedCards(shuffled);
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i].loop, expected[i].loop) << i;
    }
}

// Both cards tie on every rule, so only a stable sort is sure to keep them as they were. Here
// sortCards reorders the given vector itself, while sortedCards above returns its result.
TEST(DisplayOrder, EqualCardsKeepTheirOrder) {
    std::vector<Card> cards = {orderCard("first", false, 2, "2026-06-02", "A", "1"),
                               orderCard("second", false, 2, "2026-06-02", "A", "1")};
    sortCards(cards);
    EXPECT_EQ(cards[0].loop, "first");
    EXPECT_EQ(cards[1].loop, "second");
}

// The label and the night count are stored as given and not checked against each other, so a test
// may pass values that disagree. Note that loop comes before site here.
Card labelled(std::string campground, std::string id, std::string loop, std::string site,
              std::string when, int nights) {
    Card card;
    card.campground = std::move(campground);
    card.campgroundID = std::move(id);
    card.loop = std::move(loop);
    card.site = std::move(site);
    card.when = std::move(when);
    card.nights = nights;
    return card;
}

// An empty campground ID is replaced by the campground name. An empty loop keeps its place between
// the bars, giving 1234||12, so the parts after it do not shift.
TEST(CardSig, CampgroundIDLoopSiteAndLabel) {
    const std::string when = "Fri, Jun 5 \u2192 Sun, Jun 7";
    EXPECT_EQ(cardSig(labelled("North Camp", "1234", "Loop A", "12", when, 2)),
              "1234|Loop A|12|Fri, Jun 5 \u2192 Sun, Jun 7");
    EXPECT_EQ(cardSig(labelled("North Camp", "", "Loop A", "12", when, 2)),
              "North Camp|Loop A|12|Fri, Jun 5 \u2192 Sun, Jun 7");
    EXPECT_EQ(cardSig(labelled("North Camp", "1234", "", "12", when, 2)),
              "1234||12|Fri, Jun 5 \u2192 Sun, Jun 7");

    // A run answers with its own fields, not its card's.
    tarnbell::Run run{
        "North Camp", "1234", "Loop A", "12", 2, when, {}, labelled("X", "9", "Y", "1", "z", 9)};
    // A run and a card with the same fields give the same signature, so the two can be matched by
    // it.
    EXPECT_EQ(cardSig(run), cardSig(labelled("North Camp", "1234", "Loop A", "12", when, 2)));
}

// The loop is left out when it is empty or repeats the campground name. A count of 0 reads as 1
// night, the same as a count of 1.
TEST(CardLabel, LoopAndNightCount) {
    const std::string when = "Fri, Jun 5 \u2192 Sun, Jun 7";
    struct Case {
        std::string loop;
        int nights;
        std::string label;
    };
    const Case cases[] = {
        {"Loop A", 2,
         "North Camp \u00b7 Loop A \u00b7 site 12 \u00b7 Fri, Jun 5 \u2192 Sun, Jun 7 \u00b7 2 "
         "nights"},
        {"North Camp", 2,
         "North Camp \u00b7 site 12 \u00b7 Fri, Jun 5 \u2192 Sun, Jun 7 \u00b7 2 nights"},
        {"", 1, "North Camp \u00b7 site 12 \u00b7 Fri, Jun 5 \u2192 Sun, Jun 7 \u00b7 1 night"},
        {"", 0, "North Camp \u00b7 site 12 \u00b7 Fri, Jun 5 \u2192 Sun, Jun 7 \u00b7 1 night"},
        {"", 14, "North Camp \u00b7 site 12 \u00b7 Fri, Jun 5 \u2192 Sun, Jun 7 \u00b7 14 nights"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardLabel(labelled("North Camp", "1234", c.loop, "12", when, c.nights)), c.label);
    }
    // The namespace is needed here: inside a TEST body plain Run would first find the member
    // function of that name in ::testing::Test.
    tarnbell::Run run{"North Camp", "1234", "Loop A", "12", 2, when, {}, Card{}};
    EXPECT_EQ(cardLabel(run), cases[0].label);
}

// A missing list and an empty one both read as nothing. Otherwise up to cap items are shown and
// the rest counted, so five items with a cap of 3 give three names and +2 more. With a cap of 0 no
// name precedes the separator, and the text starts with a comma.
TEST(ShortList, CapsAndCountsTheRest) {
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        List items;
        int cap;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, 3, "nothing"},
        {List(std::vector<std::string>{}), 3, "nothing"},
        {List({"a"}), 3, "a"},
        {List({"a", "b", "c"}), 3, "a, b, c"},
        {List({"a", "b", "c", "d"}), 3, "a, b, c, +1 more"},
        {List({"a", "b", "c", "d", "e"}), 3, "a, b, c, +2 more"},
        {List({"a", "b"}), 0, ", +2 more"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortList(c.items, c.cap), c.text);
    }
}

// The whole text, once trimmed, must be one signed decimal integer; otherwise there is no number,
// so 12A does not read as 12. Trimming includes Unicode spaces such as U+00A0 and U+2003, and
// leading zeros do not mean octal. Both int64 limits are accepted, and one step past either gives
// no number rather than a wrapped or clamped one.
TEST(SiteNum, ReadsTrimmedDecimalIntegers) {
    struct Case {
        std::optional<std::string> text;
        std::optional<int64_t> number;
    };
    const Case cases[] = {
        {" 012 ", 12},
        {"\n42\t", 42},
        {"\u00a07\u2003", 7},
        {"+5", 5},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"12A", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1 2", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siteNum(c.text), c.number) << c.text.value_or("<none>");
    }
}

// Eight keys give three runs. One key is skipped because its night is not a date, one because it
// has no bars, and one because the map holds no card for it.
TEST(RunsFromKeys, GroupsByCardSiteAndSkipsWhatDoesNotRead) {
    clockIn(2026)->run([] {
        // The label and count on this card match none of the expected runs, which shows that a run
        // works out its own from the nights in its keys.
        Card a = labelled("North Camp", "1234", "Loop A", "12", "old label", 9);
        a.startISO = "2026-06-01";
        // Campground ID, loop and site equal those of the first card, so this one joins its group
        // although the campground name differs.
        Card twin = labelled("Other Name", "1234", "Loop A", "12", "twin label", 1);
        Card b = labelled("Alpha Camp", "", "", "3", "b label", 1);
        const std::unordered_map<std::string, Card> cardFor = {
            {"1234|567|2026-06-06", a},
            {"1234|567|2026-06-05", a},
            {"1234|568|2026-06-05", twin},  // another campsite id with the same site and loop
            {"1234|567|2026-06-09", a},
            {"1234|567|not-a-day", a},
            {"no bar", a},
            {"9|1|2026-06-20", b},
        };
        const std::vector<std::string> keys = {"1234|567|2026-06-06", "1234|567|2026-06-05",
                                               "1234|568|2026-06-05", "1234|567|2026-06-09",
                                               "1234|567|not-a-day",  "no bar",
                                               "1234|999|2026-06-07", "9|1|2026-06-20"};
        const auto runs = runsFromKeys(keys, cardFor);
        ASSERT_EQ(runs.size(), 3u);

        // Ordered by campground name first: "Alpha Camp" groups under its name (no id).
        EXPECT_EQ(runs[0].campground, "Alpha Camp");
        // The name also fills the run's campgroundID. The 9 at the front of the key is not used
        // for it.
        EXPECT_EQ(runs[0].campgroundID, "Alpha Camp");
        EXPECT_EQ(runs[0].site, "3");
        EXPECT_EQ(runs[0].keys, std::vector<std::string>{"9|1|2026-06-20"});

        // Then the two runs of the shared group, by label.
        EXPECT_EQ(runs[1].campground, "North Camp");
        EXPECT_EQ(runs[1].when, "Fri, Jun 5 \u2192 Sun, Jun 7");
        // Three keys but two nights, because two campsites are open on June 5.
        EXPECT_EQ(runs[1].nights, 2);
        // Keys are in night order here, unlike those of buildCards, so both June 5 keys precede
        // the June 6 key that came first in the input.
        EXPECT_EQ(runs[1].keys,
                  (std::vector<std::string>{"1234|567|2026-06-05", "1234|568|2026-06-05",
                                            "1234|567|2026-06-06"}));
        EXPECT_EQ(runs[1].card, a);  // the first card met, unchanged
        // The key for June 7 has no card, so it neither lengthens the first run nor links it to
        // June 9.
        EXPECT_EQ(runs[2].when, "Tue, Jun 9 \u2192 Wed, Jun 10");
        EXPECT_EQ(runs[2].nights, 1);
        EXPECT_EQ(runs[2].keys, std::vector<std::string>{"1234|567|2026-06-09"});
    });
}

// Keys may come from a vector, a set or a map, and the cards may sit in an ordered or an unordered
// map.
TEST(RunsFromKeys, TakesAnySequenceOfKeysAndOrdersRuns) {
    clockIn(2026)->run([] {
        Card b = labelled("Camp", "1", "", "B", "", 1);
        Card a10 = labelled("Camp", "1", "", "10", "", 1);
        Card a9 = labelled("Camp", "1", "", "9", "", 1);
        const std::map<std::string, Card> cardFor = {
            {"1|2|2026-06-01", b}, {"1|3|2026-06-01", a9}, {"1|4|2026-06-01", a10}};
        const std::set<std::string> keys = {"1|2|2026-06-01", "1|3|2026-06-01", "1|4|2026-06-01"};
        const auto runs = runsFromKeys(keys, cardFor);
        ASSERT_EQ(runs.size(), 3u);
        // Campground, loop and night are equal, so the site decides. It compares as text, as it
        // does for cards: 10, then 9, then B.
        EXPECT_EQ(runs[0].site, "10");
        EXPECT_EQ(runs[1].site, "9");
        EXPECT_EQ(runs[2].site, "B");
        // The keys of the card map itself work as the sequence too.
        EXPECT_EQ(runsFromKeys(cardFor, cardFor).size(), 3u);
        EXPECT_TRUE(runsFromKeys(std::vector<std::string>{}, cardFor).empty());
    });
}

}  // namespace
}  // namespace tarnbell
