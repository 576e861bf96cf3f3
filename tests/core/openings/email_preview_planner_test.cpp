/*
 * Checks which e-mails the planner returns for a stream of campsite openings and cart events, and
 * at what moment. A context is chosen with begin, observe gathers openings into one pending group,
 * and flush returns that group as a single message once its grouping time is over, provided its
 * openings are still valid, improve on what the recipient was sent and fit the rate limit. Cart
 * notices skip the group and come back at once. Times are plain numbers handed to the calls, so
 * nothing waits on a clock, but within a test they must not run backwards unless that is the point
 * being tested. The smaller tests before the fixture pin down the policy, key and candidate values
 * that the planner tests build on.
 */
#include "core/openings/email_preview_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base/day.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using testing::ServiceOriginOverride;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Site 0 with the defaults gives campsite 10077451 from 2027-07-30 to 2027-08-01. Both optionals
// are dereferenced unchecked, so callers must pass a real ISO date, a positive number of nights
// and an episode that make accepts; zero nights would give equal dates, which make refuses.
EmailOpeningKey key(int site, int nights = 2, const std::string& episode = "e1",
                    const std::string& checkIn = "2027-07-30") {
    const std::optional<Day> in = Day::fromIso(checkIn);
    return *EmailOpeningKey::make("232447", std::to_string(10077451 + site), checkIn,
                                  in->adding(nights).iso(), episode);
}

// Two calls with the same site, nights and episode give equal keys whatever their searches and
// times, which is how the tests show one opening being seen again. With the default lifetime an
// opening seen at 10 is valid from 10 until just before 70.
EmailOpeningCandidate opening(int site, std::vector<std::string> searches, double at,
                              int nights = 2, const std::string& episode = "e1",
                              double lifetime = 60) {
    std::vector<EmailSearchMatch> matches;
    for (const std::string& search : searches) {
        matches.emplace_back(search, search + " label");
    }
    return EmailOpeningCandidate(key(site, nights, episode), "Upper Pines", std::to_string(site),
                                 matches, at, at + lifetime, std::nullopt);
}

// The openings differ in site number alone, so each has its own key. A test that needs unseen
// openings has to pick a range it has not used: sites(0, 30, ...) covers 0 to 29, and the next
// free number is 30.
std::vector<EmailOpeningCandidate> sites(int first, int count, const std::string& search, double at,
                                         int nights = 2) {
    std::vector<EmailOpeningCandidate> list;
    for (int i = first; i < first + count; ++i) {
        list.push_back(opening(i, {search}, at, nights));
    }
    return list;
}

// Fixture with a context already begun at time 0, so a test can observe straight away with times
// from 0 on. Its policy is a 2 s grouping time, 2 availability e-mails per 300 s and 5 listed
// openings; the times in the tests are worked out from these numbers.
class EmailPreviewPlannerTest : public ::testing::Test {
  protected:
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EmailPreviewPlannerTest() { EXPECT_TRUE(planner_.begin(me_, 0)); }

    // Observes at `now` (no message expected from the observe) and flushes at now + 2.
    std::optional<EmailPreviewMessage> send(const std::vector<EmailOpeningCandidate>& list,
                                            double now) {
        // A group left over from an earlier step would come back here if it were due, so this
        // check also shows that the previous step left nothing to send.
        EXPECT_EQ(planner_.observe(list, me_, now), std::nullopt);
        // With a 2 s grouping time this is the first moment at which a group started at `now` is
        // due. The e-mail's age in the rate window is therefore counted from now + 2, not from
        // now.
        return planner_.flush(me_, now + 2);
    }

    // Members are built in order of declaration and destroyed in reverse, so the override is in
    // place before the planner exists and goes after it.
    ServiceOriginOverride origin_;
    const EmailPlanningContext me_{"acct", "camper@example.test", "watch-1"};
    EmailPreviewPlanner planner_{EmailPreviewPolicy(2, 2, 300, 5)};
};

// Finite values are moved to the nearest bound: grouping to 0 to 2, the limit to 1 to 10, the
// window to at least 2, listed openings to 1 to 20. Non-finite times take a default instead, 2 for
// grouping and 300 for the window, so -Inf gives a grouping of 2 where -1 gives 0.
TEST(EmailPreviewPolicy, ClampsEveryValue) {
    const struct {
        double grouping;
        int limit;
        double window;
        int listed;
        double groupingOut;
        int limitOut;
        double windowOut;
        int listedOut;
    } cases[] = {
        {2, 2, 300, 5, 2, 2, 300, 5},     {1.5, 10, 2, 20, 1.5, 10, 2, 20},
        {-1, 0, 1.9, 0, 0, 1, 2, 1},      {3, 11, 1e9, 21, 2, 10, 1e9, 20},
        {NaN, -5, NaN, -5, 2, 1, 300, 1}, {Inf, 1, Inf, 1, 2, 1, 300, 1},
        {-Inf, 1, -Inf, 1, 2, 1, 300, 1},
    };
    for (const auto& c : cases) {
        const EmailPreviewPolicy p(c.grouping, c.limit, c.window, c.listed);
        EXPECT_EQ(p.groupingSeconds(), c.groupingOut) << c.grouping;
        EXPECT_EQ(p.availabilityLimit(), c.limitOut) << c.limit;
        EXPECT_EQ(p.rateWindowSeconds(), c.windowOut) << c.window;
        EXPECT_EQ(p.listedOpenings(), c.listedOut) << c.listed;
    }
}

// Leading zeros are accepted but a campground of 0 is not, dates must be real and written exactly
// as YYYY-MM-DD, and check-out must come after check-in. An episode may have 1 to 256 characters,
// so the last two rows sit on either side of the limit.
TEST(EmailOpeningKey, MadeOnlyFromNumericIDsRealDatesAndAnEpisode) {
    const std::string e = "episode";
    const struct {
        std::string campground, campsite, in, out, episode;
        bool made;
    } cases[] = {
        {"232447", "10077451", "2027-07-30", "2027-08-01", e, true},
        {"00232447", "010077451", "2027-07-30", "2027-08-01", e, true},
        {"0", "10077451", "2027-07-30", "2027-08-01", e, false},
        {"232447", "", "2027-07-30", "2027-08-01", e, false},
        {"232447", "1007/7451", "2027-07-30", "2027-08-01", e, false},
        {"232447", "10077451", "2027-7-30", "2027-08-01", e, false},
        {"232447", "10077451", " 2027-07-30", "2027-08-01", e, false},
        {"232447", "10077451", "2027-07-30", "2027-08-01T00:00", e, false},
        {"232447", "10077451", "2027-02-30", "2027-03-02", e, false},
        {"232447", "10077451", "2027-07-30", "2027-07-30", e, false},
        {"232447", "10077451", "2027-07-30", "2027-07-29", e, false},
        {"232447", "10077451", "2027-07-30", "2027-08-01", "", false},
        {"232447", "10077451", "2027-07-30", "2027-08-01", std::string(256, 'x'), true},
        {"232447", "10077451", "2027-07-30", "2027-08-01", std::string(257, 'x'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            EmailOpeningKey::make(c.campground, c.campsite, c.in, c.out, c.episode).has_value(),
            c.made)
            << c.campground << " " << c.campsite << " " << c.in << " " << c.out;
    }

    ServiceOriginOverride origin;
    // The stay crosses a year end to show that nights are counted on the calendar: 30 to 31
    // December, to 1 January, to 2 January makes 3.
    const auto made = EmailOpeningKey::make("00232447", "010077451", "2027-12-30", "2028-01-02", e);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->campgroundID(), "232447");
    EXPECT_EQ(made->campsiteID(), "10077451");
    EXPECT_EQ(made->nights(), 3);
    EXPECT_EQ(made->bookingURL(), "https://www.recreation.gov/camping/campsites/10077451");
    // The zeros are gone here too, so both spellings of an ID lead to the same pending key. The
    // episode is not part of it, which is why two episodes of one stay compete for a single place
    // in a group.
    EXPECT_EQ(made->pendingKey(), "232447|10077451|2027-12-30|2028-01-02");
}

// Matches with an empty ID or one over 256 characters are dropped, and the first of two equal IDs
// wins, so "b" keeps the label "B search". Tabs and newlines inside texts become spaces and the
// ends are trimmed.
TEST(EmailOpeningCandidate, KeepsDistinctValidMatchesSortedByID) {
    std::vector<EmailSearchMatch> matches = {
        {"b", "B\nsearch"},
        {"", "empty"},
        {"a", "A"},
        {"b", "second b"},
        {std::string(257, 'z'), "long"},
        {std::string(256, 'y'), "ok"},
    };
    const EmailOpeningCandidate c(key(0), " Upper\tPines ", "0\n37", matches, 0, 60, std::nullopt);
    ASSERT_EQ(c.matches().size(), 3u);
    EXPECT_EQ(c.matches()[0].id(), "a");
    EXPECT_EQ(c.matches()[1].id(), "b");
    EXPECT_EQ(c.matches()[1].label(), "B search");
    EXPECT_EQ(c.matches()[2].id(), std::string(256, 'y'));
    EXPECT_EQ(c.campground(), "Upper Pines");
    EXPECT_EQ(c.site(), "0 37");

    // The first 100 distinct IDs in input order are kept, then sorted.
    std::vector<EmailSearchMatch> many;
    // Counting down makes input order the reverse of sorted order, so the two steps can be told
    // apart. The first 100 IDs are s1150 down to s1051; sorting before cutting would have kept
    // s1001 to s1100. Adding 1000 keeps the IDs at four digits, so text order matches number
    // order.
    for (int i = 150; i > 0; --i) {
        many.emplace_back("s" + std::to_string(1000 + i), "");
    }
    const EmailOpeningCandidate capped = c.withMatches(many);
    ASSERT_EQ(capped.matches().size(), 100u);
    EXPECT_EQ(capped.matches().front().id(), "s1051");
    EXPECT_EQ(capped.matches().back().id(), "s1150");
}

// The start is included and the end is not, so equal times leave no valid moment at all. A
// non-finite bound or query time makes the answer false, even for an expiry of Inf that a plain
// comparison would accept.
TEST(EmailOpeningCandidate, ValidFromObservationUntilJustBeforeExpiry) {
    const auto at = [](double observed, double expires) {
        return EmailOpeningCandidate(key(0), "c", "s", {{"a", ""}}, observed, expires,
                                     std::nullopt);
    };
    EXPECT_TRUE(at(10, 20).isValid(10));
    EXPECT_TRUE(at(10, 20).isValid(19.999));
    EXPECT_FALSE(at(10, 20).isValid(20));
    EXPECT_FALSE(at(10, 20).isValid(9.999));
    EXPECT_FALSE(at(10, 10).isValid(10));
    EXPECT_FALSE(at(NaN, 20).isValid(10));
    EXPECT_FALSE(at(10, Inf).isValid(11));
    EXPECT_FALSE(at(-Inf, 20).isValid(11));
    EXPECT_FALSE(at(10, 20).isValid(NaN));
}

TEST_F(EmailPreviewPlannerTest, OpeningsWithinTheGroupingTimeMakeOneEmail) {
    EXPECT_EQ(planner_.observe(sites(0, 30, "weekend", 0), me_, 0), std::nullopt);
    // Asking too early returns nothing and leaves the group in place, as the count of 31 below
    // confirms.
    EXPECT_EQ(planner_.flush(me_, 1.9), std::nullopt);
    // Later openings join the group without moving its due time.
    EXPECT_EQ(planner_.observe(sites(30, 1, "weekend", 1.9), me_, 1.9), std::nullopt);
    const std::optional<EmailPreviewMessage> message = planner_.flush(me_, 2);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 31);
    // The count covers the whole group of 31, while the links stop at the policy's 5 listed
    // openings.
    EXPECT_EQ(message->bookingURLs.size(), 5u);
    // The group is gone once flushed.
    EXPECT_EQ(planner_.flush(me_, 10), std::nullopt);
}

TEST_F(EmailPreviewPlannerTest, ObserveFlushesADueGroupFirst) {
    EXPECT_EQ(planner_.observe(sites(0, 2, "weekend", 0), me_, 0), std::nullopt);
    // The first group was started at 0 and is due at 2, so this call returns it before taking in
    // the new openings. They start a group of their own, due at 4. Callers must therefore handle
    // the result of observe as well as that of flush, or this e-mail is lost.
    const std::optional<EmailPreviewMessage> message =
        planner_.observe(sites(2, 3, "long", 2, 3), me_, 2);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 2);
    const std::optional<EmailPreviewMessage> next = planner_.flush(me_, 4);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->openingCount, 3);
    EXPECT_EQ(next->searchIDs, std::vector<std::string>{"long"});
}

// The two groups held back in the middle do not use up the limit of 2: the first e-mail goes out
// at 2 and the last, at 32, is still allowed as the second.
TEST_F(EmailPreviewPlannerTest, AFollowUpNeedsALongerStayForSomeSearch) {
    ASSERT_TRUE(send(sites(0, 2, "weekend", 0), 0));
    // More sites for the same search and length: nothing new for the recipient.
    EXPECT_EQ(send(sites(10, 5, "weekend", 10), 10), std::nullopt);
    // The same search with a shorter stay: still nothing.
    EXPECT_EQ(send(sites(20, 1, "weekend", 20, 1), 20), std::nullopt);
    // Another search, or a longer stay for this one, earns a second e-mail.
    const std::optional<EmailPreviewMessage> other = send(sites(30, 1, "long", 30, 3), 30);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->searchIDs, std::vector<std::string>{"long"});
}

TEST_F(EmailPreviewPlannerTest, TheLimitDropsImprovingGroupsAndTheirOpeningsStayHandled) {
    ASSERT_TRUE(send(sites(0, 1, "a", 0), 0));
    ASSERT_TRUE(send(sites(1, 1, "b", 10), 10));
    // A third improving group within the window is dropped.
    const std::vector<EmailOpeningCandidate> third = sites(2, 1, "c", 20);
    // The e-mails sent at 2 and 12 are both within 300 s of 22, so the limit of 2 is reached
    // although search "c" is new to the recipient.
    EXPECT_EQ(send(third, 20), std::nullopt);
    // After the window its opening is not offered again for the same search...
    std::vector<EmailOpeningCandidate> again = {opening(2, {"c"}, 400)};
    // At 402 the e-mails from 2 and 12 have left the window, so neither the limit nor the
    // improvement rule can hold this back. What does is the record that this key was already
    // handled for "c".
    EXPECT_EQ(send(again, 400), std::nullopt);
    // ...but a new search on it is.
    std::vector<EmailOpeningCandidate> newSearch = {opening(2, {"c", "d"}, 410)};
    const std::optional<EmailPreviewMessage> message = send(newSearch, 410);
    ASSERT_TRUE(message);
    // One new search is enough to bring the opening back, and the message then names its other
    // search as well.
    EXPECT_EQ(message->searchIDs, (std::vector<std::string>{"c", "d"}));
}

TEST_F(EmailPreviewPlannerTest, AnEmissionExactlyAWindowOldNoLongerCounts) {
    // No grouping: a group is due as soon as it is observed.
    EmailPreviewPlanner planner(EmailPreviewPolicy(0, 1, 300, 5));
    ASSERT_TRUE(planner.begin(me_, 0));
    planner.observe(sites(0, 1, "a", 2), me_, 2);
    ASSERT_TRUE(planner.flush(me_, 2));  // sent at 2

    planner.observe(sites(1, 1, "b", 301.9), me_, 301.9);
    EXPECT_EQ(planner.flush(me_, 301.9), std::nullopt);  // 299.9 s old: still counts

    // With the window passed the history is empty, so no improvement is needed either.
    planner.observe(sites(2, 1, "a", 302), me_, 302);
    const std::optional<EmailPreviewMessage> message = planner.flush(me_, 302);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->searchIDs, std::vector<std::string>{"a"});
}

// The time of the sighting decides, not the order of arrival: "new" at 1 replaces "old" at 0, and
// "other" at 0.5 arrives last but loses to "new". One stay thus adds one to the count however many
// episodes it was seen in.
TEST_F(EmailPreviewPlannerTest, NewerEpisodeOfAStayReplacesTheOlderOne) {
    EXPECT_EQ(planner_.observe({opening(0, {"a"}, 0, 2, "old")}, me_, 0), std::nullopt);
    EXPECT_EQ(planner_.observe({opening(0, {"b"}, 1, 2, "new")}, me_, 1), std::nullopt);
    // An older sighting of the same stay in another episode does not displace the newer.
    EXPECT_EQ(planner_.observe({opening(0, {"c"}, 0.5, 2, "other")}, me_, 1.5), std::nullopt);
    const std::optional<EmailPreviewMessage> message = planner_.flush(me_, 2);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 1);
    EXPECT_EQ(message->searchIDs, std::vector<std::string>{"b"});

    // The old episode's search counts as handled for its key: seeing it again adds nothing...
    EXPECT_EQ(planner_.observe({opening(0, {"a"}, 3, 2, "old")}, me_, 3), std::nullopt);
    EXPECT_EQ(planner_.flush(me_, 10), std::nullopt);
}

// Sightings of one key add up, while those of a different episode compete. The rival at 1 meets a
// tie, not an older entry, because the merge has moved the entry's sighting time from 0 to 1.
TEST_F(EmailPreviewPlannerTest, TheSameKeyMergesItsSearches) {
    planner_.observe({opening(0, {"b"}, 0)}, me_, 0);
    planner_.observe({opening(0, {"a"}, 1)}, me_, 1);
    // Two sightings at one time in different episodes: the first stays.
    planner_.observe({opening(0, {"z"}, 1, 2, "rival")}, me_, 1);
    const std::optional<EmailPreviewMessage> message = planner_.flush(me_, 2);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 1);
    EXPECT_EQ(message->searchIDs, (std::vector<std::string>{"a", "b"}));
}

TEST_F(EmailPreviewPlannerTest, ExpiredOpeningsAreNotSentButCountAsHandled) {
    // The lifetime of 1 ends the opening at 1, before its group is due at 2. No e-mail went out,
    // so the fresh sighting at 3, valid until 63, is held back by the handled record alone.
    planner_.observe({opening(0, {"a"}, 0, 2, "e1", 1)}, me_, 0);
    EXPECT_EQ(planner_.flush(me_, 2), std::nullopt);
    EXPECT_EQ(send({opening(0, {"a"}, 3)}, 3), std::nullopt);
}

// An attempt can give two e-mails, one for a verified hold and one for a review, each returned
// directly by cartNotice without a grouping time.
TEST_F(EmailPreviewPlannerTest, CartEmailsOncePerAttemptAndKind) {
    const EmailOpeningCandidate stay = opening(0, {"b", "a"}, 0);
    const auto event = [&](std::string attempt, EmailCartEvent::Evidence evidence, double at) {
        return EmailCartEvent{std::move(attempt), stay, evidence, at, at + 30, std::nullopt};
    };
    const std::optional<EmailPreviewMessage> held =
        planner_.cartNotice(event("t1", EmailCartEvent::verifiedHold(900), 1), me_, 1);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->kind, EmailPreviewKind::verifiedCart);
    EXPECT_EQ(held->searchIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(planner_.cartNotice(event("t1", EmailCartEvent::verifiedHold(900), 2), me_, 2),
              std::nullopt);

    // A time equal to the last one seen changes nothing, so the review kind is still new later.
    EXPECT_EQ(planner_.cartNotice(event("t1", EmailCartEvent::needsReview(), 2), me_, 2),
              std::nullopt);
    const std::optional<EmailPreviewMessage> review =
        planner_.cartNotice(event("t1", EmailCartEvent::needsReview(), 3), me_, 3);
    ASSERT_TRUE(review);
    EXPECT_EQ(review->kind, EmailPreviewKind::cartNeedsReview);
    EXPECT_EQ(planner_.cartNotice(event("t1", EmailCartEvent::needsReview(), 4), me_, 4),
              std::nullopt);

    // Cart e-mails do not use up the availability limit.
    ASSERT_TRUE(send(sites(1, 1, "x", 5), 5));
    ASSERT_TRUE(send(sites(2, 1, "y", 10), 10));
    // The availability e-mails at 7 and 12 have filled the limit of 2, yet this notice still goes
    // out. An attempt not seen before is free to start at 12, since the rule about equal times is
    // applied per attempt.
    EXPECT_TRUE(planner_.cartNotice(event("t2", EmailCartEvent::needsReview(), 12), me_, 12));
}

// Times must be finite, the event seen no later than now, and both the event and a verified hold
// must end after now. Attempt IDs may have 1 to 256 characters. Most rows share the attempt "t",
// so a refused event that left a trace could block the accepted one at the end.
TEST_F(EmailPreviewPlannerTest, CartEventsOutsideTheirTermsAreIgnored) {
    const EmailOpeningCandidate stay = opening(0, {"a"}, 0);
    const struct {
        std::string attempt;
        EmailCartEvent::Evidence evidence;
        double observedAt, expiresAt, now;
    } refused[] = {
        {"t", EmailCartEvent::verifiedHold(10), 5, 30, 10},  // hold lapsed at now
        {"t", EmailCartEvent::verifiedHold(NaN), 5, 30, 10},
        {"t", EmailCartEvent::verifiedHold(Inf), 5, 30, 10},
        {"", EmailCartEvent::needsReview(), 5, 30, 10},
        {std::string(257, 'x'), EmailCartEvent::needsReview(), 5, 30, 10},
        {"t", EmailCartEvent::needsReview(), 11, 30, 10},  // observed after now
        {"t", EmailCartEvent::needsReview(), 5, 10, 10},   // expired at now
        {"t", EmailCartEvent::needsReview(), NaN, 30, 10},
        {"t", EmailCartEvent::needsReview(), 5, Inf, 10},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(planner_.cartNotice(EmailCartEvent{r.attempt, stay, r.evidence, r.observedAt,
                                                     r.expiresAt, std::nullopt},
                                      me_, r.now),
                  std::nullopt)
            << r.attempt.size() << " " << r.observedAt;
    }
    // None of them was recorded: the attempt still gets its e-mail.
    EXPECT_TRUE(planner_.cartNotice(
        EmailCartEvent{"t", stay, EmailCartEvent::verifiedHold(11), 10, 30, std::nullopt}, me_,
        10));
    EXPECT_TRUE(
        planner_.cartNotice(EmailCartEvent{std::string(256, 'x'), stay,
                                           EmailCartEvent::needsReview(), 10, 30, std::nullopt},
                            me_, 10));
}

TEST_F(EmailPreviewPlannerTest, ContextsCompareTrimmedAndRecipientsIgnoreCase) {
    planner_.observe(sites(0, 1, "a", 0), me_, 0);
    const EmailPlanningContext same(" acct\n", "  CAMPER@Example.TEST ", "watch-1");
    EXPECT_EQ(same, me_);
    // Beginning an equal context again is harmless: the group started at 0 stays and keeps its due
    // time of 2.
    EXPECT_TRUE(planner_.begin(same, 1));
    // The pending group survived: it was the same context.
    EXPECT_TRUE(planner_.flush(me_, 2));

    // A watch ID is taken as it is.
    EXPECT_NE(EmailPlanningContext("acct", "camper@example.test", " watch-1"), me_);
    // The bytes are the UTF-8 forms of E acute and O umlaut, so lower-casing has to go beyond
    // ASCII. A hex escape runs on through following hex digits; the letters after these are none,
    // so new test text must not put A to F there without splitting the literal.
    EXPECT_EQ(EmailPlanningContext("a", "\xc3\x89MILE@\xc3\x96RN.SE", "w").recipientID(),
              "\xc3\xa9mile@\xc3\xb6rn.se");
}

// The account is trimmed before the check, so " \n" counts as empty. An ID of 320 characters is
// accepted and one of 321 is not. A refusal leaves the current context and its pending group as
// they were.
TEST_F(EmailPreviewPlannerTest, BeginRefusesOverlongOrEmptyIDsAndChangesNothing) {
    planner_.observe(sites(0, 1, "a", 0), me_, 0);
    EXPECT_FALSE(planner_.begin(EmailPlanningContext("acct", "r", std::string(321, 'w')), 1));
    EXPECT_FALSE(planner_.begin(EmailPlanningContext(" \n", "r", "w"), 1));
    EXPECT_FALSE(planner_.begin(EmailPlanningContext("a", "r", ""), 1));
    EXPECT_EQ(planner_.context(), me_);
    EXPECT_TRUE(planner_.flush(me_, 2));

    const EmailPlanningContext longest("acct", "r", std::string(320, 'w'));
    EXPECT_TRUE(planner_.begin(longest, 3));
    EXPECT_EQ(planner_.context(), longest);
}

TEST_F(EmailPreviewPlannerTest, AnotherContextDropsThePendingGroupWithoutAnEmail) {
    planner_.observe(sites(0, 3, "a", 0), me_, 0);
    const EmailPlanningContext other("acct", "camper@example.test", "watch-2");
    // Calls for a context the planner is not working for do nothing.
    EXPECT_EQ(planner_.flush(other, 2), std::nullopt);
    EXPECT_EQ(planner_.observe(sites(5, 1, "a", 1), other, 1), std::nullopt);

    EXPECT_TRUE(planner_.begin(other, 1));
    // The group for me_ was due at 2, so at 3 it would have been returned to one of these two
    // calls if it still existed.
    EXPECT_EQ(planner_.flush(other, 3), std::nullopt);
    EXPECT_EQ(planner_.flush(me_, 3), std::nullopt);

    // The rate history belongs to the recipient and outlives the context that made it.
    planner_.observe(sites(0, 1, "a", 4), other, 4);
    // Site 0 was already seen under the first context, but it is e-mailed here: what was pending
    // there does not count as handled under the new one.
    ASSERT_TRUE(planner_.flush(other, 6));
    ASSERT_TRUE(planner_.begin(me_, 7));
    // The recipient was sent "a" for 2 nights at 6 under the other watch, so another 2 nights is
    // no improvement at 9. The 3 nights on the next line are, and they make the second e-mail of
    // the window.
    EXPECT_EQ(send(sites(1, 1, "a", 7), 7), std::nullopt);  // no longer than what was sent
    EXPECT_TRUE(send(sites(1, 1, "a", 10, 3), 10));
}

TEST_F(EmailPreviewPlannerTest, ATimeGoingBackClearsThePlannerUntilBeginAgain) {
    planner_.observe(sites(0, 1, "a", 10), me_, 10);
    EXPECT_EQ(planner_.observe(sites(1, 1, "a", 5), me_, 5), std::nullopt);
    EXPECT_EQ(planner_.context(), std::nullopt);
    // Without a context this call does not move the last accepted time, which stays at 10;
    // otherwise begin at 10 below would be refused.
    EXPECT_EQ(planner_.flush(me_, 20), std::nullopt);
    // Beginning again needs a time not before the last one accepted.
    EXPECT_FALSE(planner_.begin(me_, 9));
    EXPECT_TRUE(planner_.begin(me_, 10));
    EXPECT_EQ(planner_.flush(me_, 20), std::nullopt);  // the group was dropped

    // A time that is not a number cannot be put in order with the others, and it clears the
    // planner just as a step back does.
    EXPECT_EQ(planner_.observe(sites(1, 1, "a", 20), me_, NaN), std::nullopt);
    EXPECT_EQ(planner_.context(), std::nullopt);
}

// Recipients r1 to r31 are e-mailed at 3i + 2, that is from 5 to 95, and each begin at 3i comes 1
// s after the previous flush. With me_ at 102 the window holds 32, so a recipient not among them
// is turned away.
TEST_F(EmailPreviewPlannerTest, NoMoreThan32RecipientsInTheRateWindow) {
    for (int i = 1; i < 32; ++i) {
        const EmailPlanningContext c("acct", "r" + std::to_string(i), "w");
        ASSERT_TRUE(planner_.begin(c, 3 * i));
        planner_.observe(sites(0, 1, "a", 3 * i), c, 3 * i);
        ASSERT_TRUE(planner_.flush(c, 3 * i + 2));
    }
    ASSERT_TRUE(planner_.begin(me_, 100));
    ASSERT_TRUE(send(sites(0, 1, "a", 100), 100));  // the 32nd recipient

    const EmailPlanningContext newcomer("acct", "r99", "w");
    EXPECT_FALSE(planner_.begin(newcomer, 110));
    EXPECT_EQ(planner_.context(), me_);
    // A recipient already in the window is still welcome.
    EXPECT_TRUE(planner_.begin(EmailPlanningContext("acct", "r5", "w"), 110));
    // Once the first e-mail (sent at 5) leaves the window there is room again.
    EXPECT_FALSE(planner_.begin(newcomer, 304.9));
    EXPECT_TRUE(planner_.begin(newcomer, 305));
}

TEST_F(EmailPreviewPlannerTest, CancelledSearchesLeaveThePendingGroupAndLaterObservations) {
    planner_.observe({opening(0, {"a", "b"}, 0), opening(1, {"a"}, 0)}, me_, 0);
    // Site 1 was wanted by "a" alone and leaves the group, while site 0 stays for "b". That is why
    // the message counts one opening.
    planner_.cancelSearch("a", me_, 1);
    std::optional<EmailPreviewMessage> message = planner_.flush(me_, 2);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 1);
    EXPECT_EQ(message->searchIDs, std::vector<std::string>{"b"});

    // Later sightings for the cancelled search are ignored, and a group left without searches
    // disappears together with its due time.
    planner_.observe({opening(5, {"a"}, 3), opening(2, {"e"}, 3)}, me_, 3);
    planner_.cancelSearch("e", me_, 4);
    // The group holding "e" would have been due at 5. Had that time survived the cancel, site 3
    // would go out early instead of waiting its own 2 s from 10.
    planner_.observe({opening(3, {"c"}, 10, 3)}, me_, 10);
    EXPECT_EQ(planner_.flush(me_, 11.9), std::nullopt);  // due at 12, not at 5
    message = planner_.flush(me_, 12);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 1);
    EXPECT_EQ(message->searchIDs, std::vector<std::string>{"c"});
}

// A close has to match the site, the dates and the episode. It takes the opening out of the
// pending group and also bars that key from later sightings, so a stay that opens up again must
// come with a new episode.
TEST_F(EmailPreviewPlannerTest, ClosingAnEpisodeDropsOnlyThatKey) {
    planner_.observe({opening(0, {"a"}, 0, 2, "old")}, me_, 0);
    planner_.close(key(0, 2, "other"), me_, 1);  // another episode: stays
    planner_.close(key(1), me_, 1);
    ASSERT_TRUE(planner_.flush(me_, 2));

    planner_.observe({opening(4, {"x"}, 3, 3)}, me_, 3);
    planner_.close(key(4, 3), me_, 4);
    planner_.observe({opening(4, {"x"}, 4.5, 3)}, me_, 4.5);  // closed: ignored
    EXPECT_EQ(planner_.flush(me_, 10), std::nullopt);
    // The same stay in a new episode is welcome.
    planner_.observe({opening(4, {"x"}, 11, 3, "e2")}, me_, 11);
    EXPECT_TRUE(planner_.flush(me_, 13));
}

TEST_F(EmailPreviewPlannerTest, CancelForgetsTheEpisodeAndTheContext) {
    planner_.observe(sites(0, 1, "a", 0), me_, 0);
    // The account and watch match but the recipient does not, so nothing is cancelled. Unlike the
    // other calls, cancel takes no time.
    planner_.cancel(EmailPlanningContext("acct", "someone@else", "watch-1"));
    EXPECT_EQ(planner_.context(), me_);
    planner_.cancel(me_);
    EXPECT_EQ(planner_.context(), std::nullopt);
    EXPECT_TRUE(planner_.begin(me_, 2));
    // The group from 0 would be due at exactly this moment, so getting nothing shows that
    // cancelling removed it for good.
    EXPECT_EQ(planner_.flush(me_, 2), std::nullopt);
}

// The campsites run from 1 to 1001 so that the keys differ, and the last one falls outside the
// limit. The extra candidate is left out without affecting the rest.
TEST_F(EmailPreviewPlannerTest, AtMost1000CandidatesAreLookedAtPerObserve) {
    std::vector<EmailOpeningCandidate> many;
    for (int i = 0; i < 1001; ++i) {
        many.push_back(EmailOpeningCandidate(
            *EmailOpeningKey::make("1", std::to_string(i + 1), "2027-07-30", "2027-08-01", "e"),
            "c", "s", {{"a", ""}}, 0, 60, std::nullopt));
    }
    planner_.observe(many, me_, 0);
    const std::optional<EmailPreviewMessage> message = planner_.flush(me_, 2);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->openingCount, 1000);

    // 1000 keys are now considered, so new keys are refused while known ones still count.
    EmailPreviewPlanner fresh(EmailPreviewPolicy(2, 10, 300, 5));
    ASSERT_TRUE(fresh.begin(me_, 0));
    fresh.observe(many, me_, 0);
    ASSERT_TRUE(fresh.flush(me_, 2));
    // many.back() is campsite 1001, the one candidate the first observe did not look at. It is
    // still valid here, as it expires at 60.
    fresh.observe({many.back()}, me_, 3);
    EXPECT_EQ(fresh.flush(me_, 5), std::nullopt);
}

// Cancels and closes are remembered up to 1000 each, and repeating a known one takes no room. One
// more ends the context instead of being dropped, since a forgotten cancel would let e-mails for
// that search go out. Repeated calls at one time are fine; only going back clears the planner.
TEST_F(EmailPreviewPlannerTest, CapacityOverflowOfCancelsOrClosesCancelsTheContext) {
    for (int i = 0; i < 1000; ++i) {
        planner_.cancelSearch("s" + std::to_string(i), me_, 1);
    }
    planner_.cancelSearch("s5", me_, 1);  // already known: fine
    EXPECT_EQ(planner_.context(), me_);
    planner_.cancelSearch("one-more", me_, 1);
    EXPECT_EQ(planner_.context(), std::nullopt);

    ASSERT_TRUE(planner_.begin(me_, 2));
    for (int i = 0; i < 1000; ++i) {
        // A full 1000 closes fit after begin, so the cancels made before it take up no room here.
        planner_.close(key(i), me_, 2);
    }
    EXPECT_EQ(planner_.context(), me_);
    planner_.close(key(2000), me_, 2);
    EXPECT_EQ(planner_.context(), std::nullopt);
}

}  // namespace
}  // namespace tarnbell
