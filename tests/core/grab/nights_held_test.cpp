/*
 * Checks the three kinds of short-lived evidence NightsHeld keeps about stays: nights held, stays
 * refused, and campsites closed by the user's own cart. Dates go in as text, are turned into sets
 * of nights, and expire by a manual clock that starts at 1000 seconds. The kinds match
 * differently: a hold answers for any stay it fully covers, a refusal needs exactly the same
 * nights, and a closure is used up night by night. Many tests probe just at and just after an
 * expiry, so the boundaries are part of what is fixed here.
 */
#include "core/grab/nights_held.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/card.h"
#include "core/model/reservation_scope.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using Nights = std::set<Day>;
using Listed = std::vector<std::pair<Day, std::string>>;

constexpr Day JUL3{2025, 7, 3};
constexpr Day JUL4{2025, 7, 4};
constexpr Day JUL5{2025, 7, 5};
constexpr Day JUL6{2025, 7, 6};
// Already in normalised form, so tests can use it both as an input and as the expected result.
constexpr const char* CAMPSITE = "https://www.recreation.gov/camping/campsites/77";

// NightsHeld on a manual clock that the test sets to plain numbers of seconds.
struct Held {
    // Expiry times in the tests are offsets from this start: a closure made at once and lasting
    // 300 seconds ends at 1300.
    std::shared_ptr<ManualClock> clock = ManualClock::make(1000);
    NightsHeld nights;

    void at(double moment) { clock->setNow(moment); }
    // NightsHeld's calls take no time argument, so the helpers below go through here to have them
    // see the moment set with at(). decltype(auto) passes the result on unchanged, including void.
    template <typename F>
    decltype(auto) run(F&& work) {
        return clock->run(std::forward<F>(work));
    }
    void note(const char* in, const char* out, const std::string& why,
              std::optional<double> expiresAt) {
        run([&] { nights.note(in, out, why, expiresAt); });
    }
    std::optional<std::string> covering(const char* in, const char* out) {
        return run([&] { return nights.covering(in, out); });
    }
    Listed listed(const std::vector<Span>& spans) {
        return run([&] { return nights.coveredWithinWatchedSpans(spans); });
    }
    void refuse(std::optional<std::string> campground, const char* in, const char* out,
                const std::string& why) {
        run([&] { nights.noteRefused(campground, in, out, why); });
    }
    std::optional<std::string> refusing(std::optional<std::string> campground, const char* in,
                                        const char* out) {
        return run([&] { return nights.refusing(campground, in, out); });
    }
    void close(const std::string& url, const char* in, const char* out) {
        run([&] { nights.noteOwnCartClosure(url, in, out); });
    }
    Nights consume(const std::string& url, const Nights& asked) {
        return run([&] { return nights.consumeOwnCartClosure(url, asked); });
    }
};

TEST(NightsOfAStay, RunFromCheckInUpToCheckOut) {
    EXPECT_EQ(NightsHeld::nights("July 4, 2025", "July 6, 2025"), (Nights{JUL4, JUL5}));
    // The check-out day is never a night, and the count carries over the end of a year.
    EXPECT_EQ(NightsHeld::nights("December 31, 2025", "January 2, 2026"),
              (Nights{Day(2025, 12, 31), Day(2026, 1, 1)}));
    EXPECT_EQ(NightsHeld::nights(" July 4, 2025\n", "July 5, 2025"), (Nights{JUL4}));

    // Stays that give no nights instead of an error: equal or reversed dates, another date format,
    // and a missing or empty side.
    const std::pair<std::optional<std::string>, std::optional<std::string>> none[] = {
        {"July 4, 2025", "July 4, 2025"}, {"July 6, 2025", "July 4, 2025"},
        {"2025-07-04", "2025-07-06"},     {"July 4, 2025", std::nullopt},
        {std::nullopt, "July 6, 2025"},   {"", ""},
    };
    for (const auto& [in, out] : none) {
        SCOPED_TRACE(in.value_or("None") + " / " + out.value_or("None"));
        EXPECT_TRUE(NightsHeld::nights(in, out).empty());
    }
}

TEST(HeldNights, ANightKeepsTheLatestEndItWasGivenPlusEightMinutes) {
    Held held;
    held.note("July 4, 2025", "July 6, 2025", "first", 1000.0);  // covered until 1480
    // 900 + 480 = 1380 is sooner than the 1480 already recorded, so neither the end nor the reason
    // changes.
    held.note("July 4, 2025", "July 6, 2025", "earlier", 900.0);
    held.at(1480);
    EXPECT_EQ(held.covering("July 4, 2025", "July 6, 2025"), "first");
    // The end itself is still covered; the hold is gone just after it.
    held.at(1480.01);
    EXPECT_EQ(held.covering("July 4, 2025", "July 6, 2025"), std::nullopt);

    held.at(1000);
    held.note("July 4, 2025", "July 6, 2025", "extended", 1300.0);  // until 1780
    held.at(1780);
    EXPECT_EQ(held.covering("July 4, 2025", "July 6, 2025"), "extended");
    held.at(1781);
    EXPECT_EQ(held.covering("July 4, 2025", "July 6, 2025"), std::nullopt);
}

TEST(HeldNights, WithoutAUsableEndAHoldCoversItsFreshLengthPlusTheMargin) {
    // None of these can serve as an end. NaN and infinity need care, since NaN compares false with
    // everything and an infinite end would never expire.
    const std::optional<double> ends[] = {std::nullopt, 0.0, -5.0, std::nan(""),
                                          std::numeric_limits<double>::infinity()};
    for (const std::optional<double>& end : ends) {
        SCOPED_TRACE(end.value_or(-1));
        Held held;
        held.at(5000);
        held.note("July 4, 2025", "July 5, 2025", "held", end);
        // 1380 seconds is a fresh length of 900 plus the margin of 480, counted from the moment of
        // the note because no end was usable.
        held.at(5000 + 1380);
        EXPECT_EQ(held.covering("July 4, 2025", "July 5, 2025"), "held");
        held.at(5000 + 1380.5);
        EXPECT_EQ(held.covering("July 4, 2025", "July 5, 2025"), std::nullopt);
    }
}

// Since a hold still covers its very last moment, one ending exactly now would show up if it were
// stored. The nullopt below therefore means that an end must lie after the present to be recorded.
TEST(HeldNights, AnEndAlreadyPastOrAStayThatDoesNotReadRecordsNothing) {
    Held held;
    held.at(2000);
    held.note("July 4, 2025", "July 6, 2025", "gone", 1520.0);  // 1520 + 480 = now
    held.note("July 6, 2025", "July 4, 2025", "backwards", 9000.0);
    held.note("July 4, 2025", "July 4, 2025", "no nights", 9000.0);
    held.note("4 July 2025", "6 July 2025", "unreadable", 9000.0);
    EXPECT_EQ(held.covering("July 4, 2025", "July 6, 2025"), std::nullopt);
    EXPECT_EQ(held.covering("July 6, 2025", "July 4, 2025"), std::nullopt);
    // The wide span would reveal a night recorded by any of the rejected notes, whichever dates it
    // had landed on.
    EXPECT_TRUE(held.listed({Span{JUL3, Day(2025, 7, 10)}}).empty());
}

TEST(HeldNights, CoveringNeedsEveryNightOfTheStay) {
    Held held;
    held.note("July 4, 2025", "July 6, 2025", "two nights", 2000.0);
    EXPECT_EQ(held.covering("July 4, 2025", "July 7, 2025"), std::nullopt);
    EXPECT_EQ(held.covering("July 3, 2025", "July 5, 2025"), std::nullopt);
    // A stay inside a longer hold is covered; one night too many at either end is not.
    EXPECT_EQ(held.covering("July 5, 2025", "July 6, 2025"), "two nights");
}

TEST(HeldNights, TheWatchedSpansListTheirHeldNightsInNightOrder) {
    Held held;
    // Noted before the earlier nights, so listing in order of insertion would fail.
    held.note("July 5, 2025", "July 7, 2025", "later", 3000.0);
    held.note("July 3, 2025", "July 5, 2025", "sooner", 2000.0);
    held.note("August 1, 2025", "August 2, 2025", "elsewhere", 3000.0);

    EXPECT_TRUE(held.listed({}).empty());
    // The span's check-out day is not one of its nights.
    EXPECT_EQ(held.listed({Span{JUL4, JUL6}}), (Listed{{JUL4, "sooner"}, {JUL5, "later"}}));
    // Spans are given out of order and the result is still sorted by night. July 4 is left out
    // because it is the second span's check-out day.
    EXPECT_EQ(held.listed({Span{Day(2025, 8, 1), Day(2025, 8, 2)}, Span{JUL3, JUL4}}),
              (Listed{{JUL3, "sooner"}, {Day(2025, 8, 1), "elsewhere"}}));

    held.at(2480);  // the sooner hold's last covered moment
    EXPECT_EQ(held.listed({Span{JUL3, JUL6}}).size(), 3u);
    held.at(2481);
    // Two nights fall away together as the shorter hold ends at 2000 + 480, while the night held
    // until 3480 stays.
    EXPECT_EQ(held.listed({Span{JUL3, JUL6}}), (Listed{{JUL5, "later"}}));
}

TEST(Refusals, LastTwoMinutesAndNeedExactlyTheSameNights) {
    Held held;
    held.refuse("232447", "July 4, 2025", "July 7, 2025", "overlap");
    held.at(1000 + 119.9);
    EXPECT_EQ(held.refusing("232447", "July 4, 2025", "July 7, 2025"), "overlap");
    // Neither a shorter nor a longer stay inherits a refusal, as the site might accept those
    // nights.
    EXPECT_EQ(held.refusing("232447", "July 4, 2025", "July 6, 2025"), std::nullopt);
    EXPECT_EQ(held.refusing("232447", "July 3, 2025", "July 7, 2025"), std::nullopt);
    EXPECT_EQ(held.refusing("999999", "July 4, 2025", "July 7, 2025"), std::nullopt);
    // Here the limit is exclusive: at exactly 120 seconds the refusal no longer stands, unlike a
    // hold at its last moment.
    held.at(1000 + 120);
    EXPECT_EQ(held.refusing("232447", "July 4, 2025", "July 7, 2025"), std::nullopt);
}

TEST(Refusals, CampgroundsOfOneReservationScopeShareThem) {
    const auto& ids = ReservationScope::yosemiteIDs();
    ASSERT_GE(ids.size(), 2u);
    const std::string first = *ids.begin();
    // Valid only because the assertion above guarantees two ids; otherwise this would read past
    // the end of the set.
    const std::string second = *std::next(ids.begin());
    Held held;
    held.refuse(first, "July 4, 2025", "July 6, 2025", "Yosemite overlap");
    EXPECT_EQ(held.refusing(second, "July 4, 2025", "July 6, 2025"), "Yosemite overlap");
    // Blanks around the id are ignored when its scope is looked up.
    EXPECT_EQ(held.refusing(" " + first + " ", "July 4, 2025", "July 6, 2025"), "Yosemite overlap");

    // An absent campground id is a scope of its own, the empty one.
    held.refuse(std::nullopt, "July 4, 2025", "July 6, 2025", "no campground");
    EXPECT_EQ(held.refusing("", "July 4, 2025", "July 6, 2025"), "no campground");
}

TEST(Refusals, ANewRefusalOfTheSameNightsReplacesTheOldOne) {
    Held held;
    held.refuse("232447", "July 4, 2025", "July 6, 2025", "first");
    held.at(1100);
    held.refuse("232447", "July 4, 2025", "July 6, 2025", "second");
    // At 1150 the first refusal, made at 1000, would have ended at 1120. The second was made at
    // 1100 and lasts until 1220, so replacing must renew the time along with the reason.
    held.at(1000 + 150);  // the first would have gone by now; the second still stands
    EXPECT_EQ(held.refusing("232447", "July 4, 2025", "July 6, 2025"), "second");
    held.refuse("232447", "July 4, 2025", "July 4, 2025", "no nights");
    // A stay without nights is not recorded, and an empty set of nights must not match.
    EXPECT_EQ(held.refusing("232447", "July 4, 2025", "July 4, 2025"), std::nullopt);
}

TEST(OwnCartClosures, TheSameCampsiteWrittenAnotherWayConsumesThemPartByPart) {
    Held held;
    // Three nights are closed: July 4, 5 and 6.
    held.close("HTTPS://WWW.Recreation.gov/camping/campsites/77/", "July 4, 2025", "July 7, 2025");
    // The answer is what was asked for and closed, so August 1 is missing from it. The returned
    // nights are removed from the closure, which keeps July 6 for a later call.
    EXPECT_EQ(
        held.consume(std::string(CAMPSITE) + "?tab=calendar#top", {JUL4, JUL5, Day(2025, 8, 1)}),
        (Nights{JUL4, JUL5}));
    EXPECT_EQ(held.consume(CAMPSITE, {JUL4, JUL5}), Nights{});  // already taken
    EXPECT_EQ(held.consume("https://www.recreation.gov/camping/campsites/78", {JUL6}), Nights{});
    EXPECT_EQ(held.consume(CAMPSITE, {}), Nights{});
    EXPECT_EQ(held.consume("  ", {JUL6}), Nights{});
    // The calls for another campsite, for no nights and for a blank address took nothing, so July
    // 6 is still there.
    EXPECT_EQ(held.consume(CAMPSITE, {JUL6}), (Nights{JUL6}));
    EXPECT_EQ(held.consume(CAMPSITE, {JUL6}), Nights{});  // the closure is used up
}

TEST(OwnCartClosures, LastFiveMinutes) {
    Held held;
    held.close(CAMPSITE, "July 4, 2025", "July 6, 2025");
    held.at(1300);
    // Exactly 300 seconds after the closure still counts. Taking one night does not renew the
    // rest: July 5 is gone a moment later.
    EXPECT_EQ(held.consume(CAMPSITE, {JUL4}), (Nights{JUL4}));
    held.at(1300.01);
    EXPECT_EQ(held.consume(CAMPSITE, {JUL5}), Nights{});
}

TEST(OwnCartClosures, ANewClosureReplacesAnOverlappingOneOfTheSameCampsite) {
    Held held;
    held.close(CAMPSITE, "July 3, 2025", "July 5, 2025");
    held.close(CAMPSITE, "July 4, 2025", "July 6, 2025");
    // This address begins with the whole of CAMPSITE, so it would be mistaken for the same site if
    // prefixes were compared.
    held.close(std::string(CAMPSITE) + "8", "July 3, 2025", "July 4, 2025");  // another site
    // July 3 was closed by the first entry alone. The overlap on July 4 replaced that entry as a
    // whole and did not merge the two, so July 3 is not returned.
    EXPECT_EQ(held.consume(CAMPSITE, {JUL3, JUL4, JUL5}), (Nights{JUL4, JUL5}));
    held.close("", "July 3, 2025", "July 4, 2025");
    held.close(CAMPSITE, "July 4, 2025", "July 3, 2025");
    // Neither the blank address nor the reversed stay was recorded.
    EXPECT_EQ(held.consume(CAMPSITE, {JUL3}), Nights{});
}

TEST(OwnCartClosures, TheWatchsOwnerTurnsACardsKeysIntoTheClosedOnes) {
    Held held;
    held.close(CAMPSITE, "July 4, 2025", "July 6, 2025");
    Card card;
    card.url = CAMPSITE;
    // The last part of a key is its night. July 6 is the check-out day and stays out of the
    // result, and text that does not read as a key is skipped.
    card.keys = {"232447|77|2025-07-04", "232447|77|2025-07-05", "232447|77|2025-07-06",
                 "not a key"};
    const std::set<std::string> keys =
        held.run([&] { return ownCartClosureKeys(held.nights, card); });
    EXPECT_EQ(keys, (std::set<std::string>{"232447|77|2025-07-04", "232447|77|2025-07-05"}));
}

TEST(NormalizedCampsite, OneCampsitePageOneText) {
    // Scheme and host are lowered while the path and user part keep their case, so "Campsites"
    // remains a different page. Trailing slashes go, except when the slash is the whole path. A
    // port is kept even if it is the default one.
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.recreation.gov/camping/campsites/77", CAMPSITE},
        {"HTTPS://WWW.RECREATION.GOV/camping/campsites/77/", CAMPSITE},
        {"  https://www.recreation.gov/camping/campsites/77//?a=1#b\n", CAMPSITE},
        {"https://www.recreation.gov/camping/Campsites/77",
         "https://www.recreation.gov/camping/Campsites/77"},
        {"https://User@WWW.recreation.gov:443/x/", "https://User@www.recreation.gov:443/x"},
        {"https://www.recreation.gov/", "https://www.recreation.gov/"},
        {"https://www.recreation.gov", "https://www.recreation.gov"},
        {"/camping/campsites/77/", "/camping/campsites/77"},
        {"/", "/"},
        // Not an address: cut at "?" or "#" and trailing slashes dropped, nothing lowered.
        {"HTTPS://WWW.X.GOV/a b/?q", "HTTPS://WWW.X.GOV/a b"},
        {"https://x.gov/%zz/#f", "https://x.gov/%zz"},
        {"", ""},
        {" \t\n", ""},
    };
    for (const auto& [url, normalized] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(NightsHeld::normalizedCampsite(url), normalized);
    }
}

TEST(AccountEvidence, ResettingForgetsHeldRefusedAndClosedNights) {
    Held held;
    held.note("July 4, 2025", "July 6, 2025", "held", 2000.0);
    held.refuse("232447", "July 4, 2025", "July 6, 2025", "refused");
    held.close(CAMPSITE, "July 4, 2025", "July 6, 2025");
    // The clock stays at 1000, well before any of the three would expire (2480, 1120 and 1300), so
    // the empty answers below are due to the reset.
    held.nights.resetAccountEvidence();
    EXPECT_EQ(held.covering("July 4, 2025", "July 6, 2025"), std::nullopt);
    EXPECT_EQ(held.refusing("232447", "July 4, 2025", "July 6, 2025"), std::nullopt);
    EXPECT_EQ(held.consume(CAMPSITE, {JUL4}), Nights{});
}

}  // namespace
}  // namespace tarnbell
