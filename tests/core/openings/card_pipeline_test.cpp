/*
 * Exercises the steps that take raw campsite openings to the cards a user is shown. Openings on
 * consecutive nights join into a card, the card is cut to the saved search it overlaps best or
 * dropped, and sets of night keys decide whether it still needs to be returned. Later steps redate
 * a card for a shorter run, carry cards over from campgrounds that failed, and word a note for an
 * opening that came back. Two date conventions meet throughout: a card ends on its last night, a
 * search on its check-out day. The tests run under a manual clock so that the current time is
 * fixed.
 */
#include "core/openings/card_pipeline.h"

#include <gtest/gtest.h>

#include "core/base/service_origin.h"
#include "core/model/accessible_sites.h"
#include "core/model/date_ranges.h"

#include "core/openings/opening_cards.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

// Campsite ids that the built-in site table does not list, so any tent search admits them.
constexpr const char* SITE_A = "90000001";
constexpr const char* SITE_B = "90000002";

// Noon on March 1, 2026, which is earlier than all the nights and searches used below.
std::shared_ptr<ManualClock> clock2026() {
    return ManualClock::make(Day(2026, 3, 1).date() + 12 * 3600);
}

// The campground is the same for every opening, so the campsite id and night tell them apart. Pass
// another site name where a test has to recognise the card by it.
Opening opening(const std::string& campsiteID, Day night, std::string site = "12") {
    return Opening{"North Camp", "1234", campsiteID, std::move(site), "Loop A", night};
}

// Must use the same campground id as opening(), or the sets built from these keys would match no
// card.
std::string key(const std::string& campsiteID, const Day& night) {
    return "1234|" + campsiteID + "|" + night.iso();
}

std::vector<Opening> nights(const std::string& campsiteID, Day first, int count) {
    std::vector<Opening> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(opening(campsiteID, first.adding(i)));
    }
    return list;
}

// The card of one campsite's run of nights, as buildCards makes it.
Card cardOf(const std::string& campsiteID, Day first, int count) {
    auto cards = buildCards(nights(campsiteID, first, count), {});
    // Consecutive nights at one campsite join into a single card, so another count means the setup
    // itself is wrong.
    EXPECT_EQ(cards.size(), 1u);
    return cards.front();
}

// The end is the check-out day: June 5 to June 8 covers the nights of June 5, 6 and 7.
Span span(Day start, Day end, int minNights, SiteFilter filter = SiteFilter::any()) {
    return Span{start, end, minNights, filter};
}

// Other campgrounds get no searches from this lookup, so their cards would be dropped.
SpansFor onlyCampground1234(std::vector<Span> spans) {
    return spansLookup({{"1234", std::move(spans)}});
}

TEST(CardsForNewOpenings, NothingDueBuildsNothing) {
    clock2026()->run([] {
        const auto openings = nights(SITE_A, {2026, 6, 5}, 2);
        const NightKeySet both = {key(SITE_A, {2026, 6, 5}), key(SITE_A, {2026, 6, 6})};
        const auto spans = onlyCampground1234({span({2026, 6, 1}, {2026, 7, 1}, 1)});
        // The three sets are, in order, nights already handled, nights whose booking page was
        // opened, and nights already returned in this sweep. The first and the last each stop a
        // night from being due.
        EXPECT_TRUE(cardsForNewOpenings(openings, both, {}, {}, spans).empty());
        EXPECT_TRUE(cardsForNewOpenings(openings, {}, {}, both, spans).empty());
        EXPECT_TRUE(cardsForNewOpenings({}, {}, {}, {}, spans).empty());
    });
}

// One due night is enough to bring back the whole card, including nights that were handled before.
TEST(CardsForNewOpenings, ReturnsFittedCardsHoldingADueKey) {
    clock2026()->run([] {
        std::vector<Opening> openings = nights(SITE_A, {2026, 6, 5}, 2);
        openings.push_back(opening(SITE_B, {2026, 6, 10}, "14"));
        const auto spans = onlyCampground1234({span({2026, 6, 1}, {2026, 7, 1}, 1)});

        // Site A's first night was handled, its second is due; site B's night was already
        // returned earlier in this sweep.
        const NightKeySet handled = {key(SITE_A, {2026, 6, 5})};
        const NightKeySet opened = {key(SITE_A, {2026, 6, 5}), key(SITE_A, {2026, 6, 6})};
        const NightKeySet dispatched = {key(SITE_B, {2026, 6, 10})};
        auto cards = cardsForNewOpenings(openings, handled, opened, dispatched, spans);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].keys,
                  (std::vector<std::string>{key(SITE_A, {2026, 6, 5}), key(SITE_A, {2026, 6, 6})}));
        EXPECT_EQ(cards[0].isFresh, std::optional<bool>(true));
        EXPECT_FALSE(cards[0].isNew);  // both nights' booking pages were opened

        // With site A wholly handled, only site B's card comes back, new and fresh.
        cards = cardsForNewOpenings(
            openings, {key(SITE_A, {2026, 6, 5}), key(SITE_A, {2026, 6, 6})}, {}, {}, spans);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].site, "14");
        // None of its nights had its booking page opened, which is what makes a card new. The card
        // of site A above had both opened and was not.
        EXPECT_TRUE(cards[0].isNew);
        EXPECT_EQ(cards[0].isFresh, std::optional<bool>(true));
    });
}

// The run covers seven nights, but the search leaves only June 5, 6 and 7, so the card ends on
// June 7, the night before the check-out on June 8.
TEST(CardsForNewOpenings, CardsAreCutToTheSearches) {
    clock2026()->run([] {
        const auto openings = nights(SITE_A, {2026, 6, 3}, 7);  // June 3 to June 9
        const auto cards = cardsForNewOpenings(
            openings, {}, {}, {}, onlyCampground1234({span({2026, 6, 5}, {2026, 6, 8}, 2)}));
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].startISO, "2026-06-05");
        EXPECT_EQ(cards[0].endISO, "2026-06-07");
        // Unwatched campground: no card at all.
        EXPECT_TRUE(cardsForNewOpenings(openings, {}, {}, {}, spansLookup({})).empty());
    });
}

TEST(FitToSearchLines, CutsACardToTheBestOverlap) {
    clock2026()->run([] {
        Card card = cardOf(SITE_A, {2026, 6, 3}, 7);  // June 3 to June 9
        // Set by hand to show that cutting carries these flags over instead of working them out
        // again.
        card.isNew = true;
        card.isFresh = true;

        auto fitted =
            fitToSearchLines({card}, onlyCampground1234({span({2026, 6, 5}, {2026, 6, 8}, 2)}));
        ASSERT_EQ(fitted.size(), 1u);
        const Card& cut = fitted[0];
        EXPECT_EQ(cut.nights, 3);
        EXPECT_EQ(cut.startISO, "2026-06-05");
        EXPECT_EQ(cut.endISO, "2026-06-07");
        // The readable text and the check-out name June 8, the morning after the last night, while
        // endISO stays on June 7.
        EXPECT_EQ(cut.when, "Fri, Jun 5 \u2192 Mon, Jun 8");
        EXPECT_EQ(cut.checkin, "June 5, 2026");
        EXPECT_EQ(cut.checkout, "June 8, 2026");
        EXPECT_EQ(cut.keys,
                  (std::vector<std::string>{key(SITE_A, {2026, 6, 5}), key(SITE_A, {2026, 6, 6}),
                                            key(SITE_A, {2026, 6, 7})}));
        EXPECT_TRUE(cut.isNew);
        EXPECT_EQ(cut.isFresh, std::optional<bool>(true));
        EXPECT_EQ(cut.url, card.url);

        // The same search wanting 4 nights has no room for this card.
        EXPECT_TRUE(
            fitToSearchLines({card}, onlyCampground1234({span({2026, 6, 5}, {2026, 6, 8}, 4)}))
                .empty());
    });
}

// Overlap is counted in nights, and the order of the searches matters only when two overlaps are
// equal.
TEST(FitToSearchLines, PicksTheLongestOverlapAndTheEarlierSearchOnATie) {
    clock2026()->run([] {
        const Card card = cardOf(SITE_A, {2026, 6, 1}, 10);  // June 1 to June 10
        struct Case {
            std::vector<Span> spans;
            const char* start;
            const char* end;
        };
        // In the first pair June 1 to 4 gives the nights of June 1, 2 and 3, and June 8 to 20 is
        // cut short by the card's end to June 8, 9 and 10. In the last pair the second search
        // overlaps by 4 nights but asks for 5, so the 2 nights of the first are used.
        const Case cases[] = {
            // 3 and 3 nights: the first search wins.
            {{span({2026, 6, 1}, {2026, 6, 4}, 1), span({2026, 6, 8}, {2026, 6, 20}, 1)},
             "2026-06-01",
             "2026-06-03"},
            {{span({2026, 6, 8}, {2026, 6, 20}, 1), span({2026, 6, 1}, {2026, 6, 4}, 1)},
             "2026-06-08",
             "2026-06-10"},
            // 2 and 4 nights: the longer wins wherever it stands.
            {{span({2026, 5, 1}, {2026, 6, 3}, 1), span({2026, 6, 7}, {2026, 6, 30}, 1)},
             "2026-06-07",
             "2026-06-10"},
            // A longer overlap that misses its search's minimum does not count.
            {{span({2026, 5, 1}, {2026, 6, 3}, 1), span({2026, 6, 7}, {2026, 6, 30}, 5)},
             "2026-06-01",
             "2026-06-02"},
        };
        for (const Case& c : cases) {
            auto fitted = fitToSearchLines({card}, onlyCampground1234(c.spans));
            ASSERT_EQ(fitted.size(), 1u);
            EXPECT_EQ(fitted[0].startISO, c.start);
            EXPECT_EQ(fitted[0].endISO, c.end);
        }
    });
}

TEST(FitToSearchLines, DropsCardsNoSearchTakes) {
    clock2026()->run([] {
        const Card card = cardOf(SITE_A, {2026, 6, 1}, 2);
        // Wide enough to take this card on dates and length, so where it is used below the card is
        // dropped for the one reason under test.
        const Span wide = span({2026, 5, 1}, {2026, 8, 1}, 1);
        // No search of its campground.
        EXPECT_TRUE(fitToSearchLines({card}, spansLookup({{"999", {wide}}})).empty());
        // A lookup made by default behaves like one that finds no search, and the card is dropped.
        EXPECT_TRUE(fitToSearchLines({card}, SpansFor()).empty());
        // A filter that refuses the campsite (a group search refuses a site without facts).
        EXPECT_TRUE(
            fitToSearchLines({card}, onlyCampground1234({span({2026, 5, 1}, {2026, 8, 1}, 1,
                                                              SiteFilter{Equipment::groupSite()})}))
                .empty());
        // No overlap at all: the search ends (checks out) on the card's first night.
        EXPECT_TRUE(
            fitToSearchLines({card}, onlyCampground1234({span({2026, 5, 1}, {2026, 6, 1}, 1)}))
                .empty());
        // Dates that do not read.
        Card broken = card;
        broken.startISO = "June 1";
        // The search would take the same card with readable dates, so the start text alone gets it
        // dropped.
        EXPECT_TRUE(fitToSearchLines({broken}, onlyCampground1234({wide})).empty());
    });
}

TEST(FitToSearchLines, AFittingCardComesBackUnchangedInItsPlace) {
    clock2026()->run([] {
        Card first = cardOf(SITE_A, {2026, 6, 1}, 2);
        first.isFresh = false;
        // These fields play no part in the fitting. They are set so that the comparison of whole
        // cards below would notice if one were lost.
        first.openSince = 123.0;
        first.openSinceExact = true;
        const Card dropped = cardOf(SITE_B, {2026, 9, 1}, 2);
        const Card last = cardOf(SITE_B, {2026, 6, 20}, 1);
        // The middle card is in September, outside the search, so it drops out and the other two
        // keep their order.
        const auto fitted = fitToSearchLines(
            {first, dropped, last}, onlyCampground1234({span({2026, 6, 1}, {2026, 7, 1}, 1)}));
        ASSERT_EQ(fitted.size(), 2u);
        EXPECT_EQ(fitted[0], first);
        EXPECT_EQ(fitted[1], last);
    });
}

TEST(FitToSearchLines, ALearnedAccessibleSiteLeavesSearchesThatExcludeThem) {
    auto clock = clock2026();
    clock->run([] {
        const Card card = cardOf(SITE_A, {2026, 6, 1}, 2);
        const auto spans = onlyCampground1234({span({2026, 5, 1}, {2026, 8, 1}, 1)});
        EXPECT_EQ(fitToSearchLines({card}, spans).size(), 1u);
        // Nothing but this call changes between the two checks: the same card and searches give
        // one card before it and none after.
        AccessibleSites::learn(SITE_A);
        EXPECT_TRUE(fitToSearchLines({card}, spans).empty());
        // The site is not hidden altogether: a search that asks only for accessible sites still
        // takes the card.
        EXPECT_EQ(fitToSearchLines({card},
                                   onlyCampground1234(
                                       {span({2026, 5, 1}, {2026, 8, 1}, 1,
                                             SiteFilter{Equipment::tent(), Accessibility::only})}))
                      .size(),
                  1u);
    });
}

// Both dates given to the cut are nights and both are kept, so June 2 to June 3 makes two nights.
TEST(TrimmedCard, KeepsOnlyReadableKeysInsideTheNights) {
    clock2026()->run([] {
        Card card = cardOf(SITE_A, {2026, 6, 1}, 4);
        card.keys.push_back("garbage");
        // Shaped like a night key, but with a thirteenth month. It is dropped just like the text
        // that has no key shape at all.
        card.keys.push_back("1234|" + std::string(SITE_A) + "|2026-13-01");
        card.isNew = true;
        const Card cut = trimmedCard(card, {2026, 6, 2}, {2026, 6, 3});
        EXPECT_EQ(cut.keys,
                  (std::vector<std::string>{key(SITE_A, {2026, 6, 2}), key(SITE_A, {2026, 6, 3})}));
        EXPECT_EQ(cut.nights, 2);
        EXPECT_TRUE(cut.isNew);
        EXPECT_EQ(cut.campground, card.campground);
        EXPECT_EQ(cut.site, card.site);
        EXPECT_EQ(cut.loop, card.loop);
        EXPECT_EQ(cut.url, card.url);
    });
}

// A search counts when the card lies wholly inside it, is long enough, passes its filter and
// leaves nights of the search over. The result then covers the months of the search, not just
// those of the card.
TEST(MonthsCovering, CountsOnlySearchesTheCardLiesInsideWithoutFillingThem) {
    clock2026()->run([] {
        const Card card = cardOf(SITE_A, {2026, 6, 29}, 4);  // June 29 to July 2
        using Months = std::set<Day>;
        // A month is represented by its first day.
        const Months junJul = {{2026, 6, 1}, {2026, 7, 1}};
        struct Case {
            std::vector<Span> spans;
            Months months;
        };
        // The card's last night is July 2, so a search must check out on July 3 or later to
        // contain it. In the last case the first search starts a day too late and adds nothing,
        // while the second reaches August 15 and brings in August, although the card ends in July.
        const Case cases[] = {
            {{span({2026, 6, 20}, {2026, 7, 10}, 1)}, junJul},
            // Filled entirely (June 29 to July 3 check-out): not counted.
            {{span({2026, 6, 29}, {2026, 7, 3}, 1)}, {}},
            // Starts after the card's first night.
            {{span({2026, 6, 30}, {2026, 7, 10}, 1)}, {}},
            // The card's last night is the search's check-out day.
            {{span({2026, 6, 20}, {2026, 7, 2}, 1)}, {}},
            // The card is shorter than the search's minimum.
            {{span({2026, 6, 20}, {2026, 7, 10}, 5)}, {}},
            // The filter refuses the site.
            {{span({2026, 6, 20}, {2026, 7, 10}, 1, SiteFilter{Equipment::groupSite()})}, {}},
            // Only counting searches give months: a wide one reaches into August.
            {{span({2026, 6, 30}, {2026, 7, 10}, 1), span({2026, 6, 1}, {2026, 8, 15}, 2)},
             {{2026, 6, 1}, {2026, 7, 1}, {2026, 8, 1}}},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(monthsCovering(card, c.spans), c.months);
        }
        Card broken = card;
        // The first search gives two months for the intact card, so the empty end date alone leads
        // to the empty result.
        broken.endISO = "";
        EXPECT_TRUE(monthsCovering(broken, cases[0].spans).empty());
    });
}

TEST(CardForRun, RedatesTheCardToTheRun) {
    clock2026()->run([] {
        const Card card = cardOf(SITE_A, {2026, 6, 1}, 5);
        // The qualified name is needed because plain Run inside a test body finds the member
        // function of the gtest base class. The keys are listed with the later night first, so the
        // start must come from the earliest date and not from the first key.
        const tarnbell::Run run{card.campground,
                                card.campgroundID,
                                card.loop,
                                card.site,
                                2,
                                stayWhen({2026, 6, 3}, {2026, 6, 4}),
                                {key(SITE_A, {2026, 6, 4}), key(SITE_A, {2026, 6, 3})},
                                card};
        const Card redated = cardForRun(run);
        EXPECT_EQ(redated.startISO, "2026-06-03");
        EXPECT_EQ(redated.endISO, "2026-06-04");
        EXPECT_EQ(redated.checkin, "June 3, 2026");
        EXPECT_EQ(redated.checkout, "June 5, 2026");
        EXPECT_EQ(redated.when, "Wed, Jun 3 \u2192 Fri, Jun 5");
        EXPECT_EQ(redated.nights, 2);
        // The keys are taken over in the order the run gives them; finding the dates does not sort
        // them.
        EXPECT_EQ(redated.keys, run.keys);
        EXPECT_EQ(redated.url, card.url);

        // Keys that do not read leave the card's dates alone.
        tarnbell::Run unreadable = run;
        // No date can be read from this key, so there is nothing to redate from. The run's keys
        // still replace those of the card.
        unreadable.keys = {"nonsense"};
        const Card kept = cardForRun(unreadable);
        EXPECT_EQ(kept.startISO, card.startISO);
        EXPECT_EQ(kept.endISO, card.endISO);
        EXPECT_EQ(kept.checkin, card.checkin);
        EXPECT_EQ(kept.checkout, card.checkout);
        EXPECT_EQ(kept.keys, unreadable.keys);
    });
}

// When a campground fails, its earlier cards are kept so that they do not vanish, but marked as
// not fresh.
TEST(CarriedCards, OnePerStayOfFailedCampgroundsNeverShown) {
    clock2026()->run([] {
        Card a = cardOf(SITE_A, {2026, 6, 1}, 2);
        a.isFresh = true;
        Card other = a;
        other.campground = "South Camp";
        other.campgroundID = "777";
        const Card b = cardOf(SITE_B, {2026, 6, 10}, 1);
        // The map has one entry per night, so the two-night card appears twice and must still be
        // carried only once.
        const std::unordered_map<std::string, Card> earlier = {
            {a.keys[0], a},
            {a.keys[1], a},
            {b.keys[0], b},
            {"777|1|2026-06-01", other},
        };
        // The second argument holds nights to leave out, here the only night of the SITE_B card.
        // The third names the failed campgrounds as the cards show them, which leaves out the
        // South Camp card.
        auto carried = carriedCards(earlier, {b.keys[0]}, {"North Camp"});
        ASSERT_EQ(carried.size(), 1u);
        Card expected = a;
        expected.isFresh = false;
        EXPECT_EQ(carried[0], expected);

        EXPECT_TRUE(carriedCards(earlier, {}, {}).empty());
        // Its campground failed, but every night of each North Camp card is in the set to leave
        // out, so none remains.
        EXPECT_TRUE(
            carriedCards(earlier, {a.keys[0], a.keys[1], b.keys[0]}, {"North Camp"}).empty());
        carried = carriedCards(earlier, {}, {"North Camp", "South Camp"});
        // The South Camp card was copied with the keys of the first one, yet it counts as a stay
        // of its own because its campground differs.
        EXPECT_EQ(carried.size(), 3u);
        for (const Card& card : carried) {
            EXPECT_EQ(card.isFresh, std::optional<bool>(false));
        }
    });
}

TEST(FreedNote, SaysHowLongAReturningOpeningWasGone) {
    struct Case {
        double goneSeconds;
        const char* note;
    };
    // The lapsed cart hold is mentioned from 840 s (14 min) to 1019 s, and no longer at 1020 s (17
    // min). Up to 1320 s the note gives only the time, and past that, or for a negative time,
    // there is none. Seconds are left out when they are zero.
    const Case cases[] = {
        {900, " \u00b7 back after 15m \u00b7 a cart hold lapsed"},
        {840, " \u00b7 back after 14m \u00b7 a cart hold lapsed"},
        {1019, " \u00b7 back after 16m 59s \u00b7 a cart hold lapsed"},
        {839, " \u00b7 back after 13m 59s"},
        {1020, " \u00b7 back after 17m"},
        {600, " \u00b7 back after 10m"},
        {0, " \u00b7 back after 0s"},
        {1320, " \u00b7 back after 22m"},
        {1321, ""},
        {-5, ""},
    };
    auto clock = clock2026();
    for (const Case& c : cases) {
        clock->run([&] {
            // Built from the manual clock's present moment, so the time gone is exactly the case's
            // value and the limits can be tested to the second.
            std::unordered_map<std::string, double> closedAt = {
                {"sig", Clock::now() - c.goneSeconds}, {"other", 1.0}};
            EXPECT_EQ(freedNote(closedAt, "sig"), c.note) << c.goneSeconds;
            // Asking for the note uses up the entry, even when the note is empty, so the second
            // call below finds nothing. Other entries are left alone.
            EXPECT_EQ(closedAt.count("sig"), 0u);
            EXPECT_EQ(closedAt.count("other"), 1u);
            EXPECT_EQ(freedNote(closedAt, "sig"), "");
        });
    }
}

}  // namespace
}  // namespace tarnbell
