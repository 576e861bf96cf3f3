/*
 * Exercises a ledger that turns batches of campsite readings, one per campground month, into
 * episodes during which a whole stay was open. The helpers build a card, derive its stay key
 * through the same conversion the first tests check, and wrap the open nights of a month in a
 * sample. Each test then feeds batches with explicit times in seconds and reads back the active
 * and closed episodes. A ledger keeps its state from one batch to the next, so the order of the
 * calls and the spacing of their times are part of what a test asserts.
 */
#include "core/openings/availability_episode_ledger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnbell {
namespace {

using U = AvailabilityEpisodeUncertainty;
using A = AvailabilityEpisodeAttribution;
using Window = AvailabilityObservationWindow;

// The two month units used throughout. A stay over the nights of June 30 and July 1 touches both,
// so it depends on a reading of each.
const RecCacheUnit JUNE("1234", "2026-06");
const RecCacheUnit JULY("1234", "2026-07");

// The campground part is fixed to match JUNE, JULY and stayCard(). A key with another campground
// inside a sample makes that whole month count as unread.
std::string key(const std::string& campsite, const Day& night) {
    return "1234|" + campsite + "|" + night.iso();
}

// A card of `nights` nights from `first`, shaped as the card builder makes them.
Card stayCard(const std::string& campsite, Day first, int nights) {
    Card card;
    card.campground = "North Camp";
    card.campgroundID = "1234";
    card.nights = nights;
    card.startISO = first.iso();
    // The card's end is its last night, not the check-out day, hence nights - 1: two nights from
    // June 30 end on July 1.
    card.endISO = first.adding(nights - 1).iso();
    for (int i = 0; i < nights; ++i) {
        card.keys.push_back(key(campsite, first.adding(i)));
    }
    return card;
}

// If the card is refused, the check fails the test and an empty key is returned, so the optional
// is not read without a value.
AvailabilityStayKey stay(const std::string& campsite, Day first, int nights) {
    auto key = AvailabilityStayKey::fromCard(stayCard(campsite, first, nights));
    EXPECT_TRUE(key.has_value());
    return key.value_or(AvailabilityStayKey{});
}

// The defaults describe a fresh reading: age 0 and a new generation. An empty open set means the
// month was read and nothing was open, which is different from passing no sample for it.
AvailabilityUnitSample sample(const RecCacheUnit& unit, std::set<std::string> open, double at,
                              std::optional<double> age = 0.0, bool newGeneration = true) {
    return AvailabilityUnitSample{unit, std::move(open), at, age, newGeneration};
}

// Site 567 for June 5 and 6, and site 567 across the month end, June 30 and July 1.
const AvailabilityStayKey& juneStay() {
    static const AvailabilityStayKey s = stay("567", {2026, 6, 5}, 2);
    return s;
}
const AvailabilityStayKey& monthEndStay() {
    static const AvailabilityStayKey s = stay("567", {2026, 6, 30}, 2);
    return s;
}
// Every night of juneStay(), which is what an opening or a confirmation needs.
const std::set<std::string> JUNE_OPEN = {key("567", {2026, 6, 5}), key("567", {2026, 6, 6})};
// June 6 is missing, and one missing night is enough for juneStay() to count as unavailable.
const std::set<std::string> JUNE_5_ONLY = {key("567", {2026, 6, 5})};

// Puts the arguments that vary most first and gives the rest quiet defaults: no month reported
// unread, nothing in the user's own cart and no suspicion of it.
void observe(AvailabilityEpisodeLedger& ledger, const std::vector<AvailabilityStayKey>& stays,
             const std::vector<AvailabilityUnitSample>& samples, double now,
             const std::unordered_set<RecCacheUnit>& unknown = {},
             const std::unordered_set<std::string>& ownCart = {}, bool possibleOwnCart = false) {
    ledger.observe(stays, samples, unknown, ownCart, possibleOwnCart, now);
}

// Call it only when exactly one episode is active. The reference points into the ledger's own map,
// so tests fetch it again after each observe(), which may close the episode.
const AvailabilityEpisodeSnapshot& onlyActive(const AvailabilityEpisodeLedger& ledger) {
    EXPECT_EQ(ledger.active().size(), 1u);
    return ledger.active().begin()->second;
}

// The card's last night is July 1 while the key ends on July 2, so the key covers its start up to
// but not including its end. With one night in each month, units() has to name both.
TEST(AvailabilityStayKey, FromCards) {
    const auto key = AvailabilityStayKey::fromCard(stayCard("567", {2026, 6, 30}, 2));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->campgroundID, "1234");
    EXPECT_EQ(key->campsiteID, "567");
    EXPECT_EQ(key->start, Day(2026, 6, 30));
    EXPECT_EQ(key->end, Day(2026, 7, 2));  // the check-out day
    EXPECT_EQ(key->nightKeys,
              (std::set<std::string>{"1234|567|2026-06-30", "1234|567|2026-07-01"}));
    EXPECT_EQ(key->units(), (std::unordered_set<RecCacheUnit>{JUNE, JULY}));

    const auto one = AvailabilityStayKey::fromCard(stayCard("567", {2026, 6, 5}, 1));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->end, Day(2026, 6, 6));
}

// Each case spoils one aspect of a two-night card for June 5 and 6 that would otherwise be
// accepted, so a refusal can be put down to that one change.
TEST(AvailabilityStayKey, RefusesCardsThatAreNotWellFormedStays) {
    struct Case {
        const char* name;
        std::function<void(Card&)> spoil;
    };
    const Case cases[] = {
        {"a night listed twice",
         [](Card& c) {
             // There are still two keys for two nights, so a bare count would pass. The nights
             // have to be compared as distinct dates.
             c.keys = {c.keys[0], c.keys[0]};
         }},
        {"a night twice in place of another", [](Card& c) { c.keys[1] = c.keys[0]; }},
        {"nights disagree with the dates", [](Card& c) { c.nights = 3; }},
        {"one-digit month", [](Card& c) { c.startISO = "2026-6-05"; }},
        {"a day that does not exist", [](Card& c) { c.endISO = "2026-02-30"; }},
        {"last night before the first", [](Card& c) { c.endISO = "2026-06-04"; }},
        {"campground id with a letter", [](Card& c) { c.campgroundID = "12a4"; }},
        {"empty campground id", [](Card& c) { c.campgroundID = ""; }},
        {"no keys", [](Card& c) { c.keys.clear(); }},
        {"a key of four pieces", [](Card& c) { c.keys[0] = "1234|567|x|2026-06-05"; }},
        {"a campsite id that is not digits",
         [](Card& c) {
             // Both keys agree with each other and with the dates, which leaves the digits rule as
             // the only ground for refusal.
             c.keys = {"1234|56a|2026-06-05", "1234|56a|2026-06-06"};
         }},
        {"a missing night", [](Card& c) { c.keys.pop_back(); }},
        {"an extra night", [](Card& c) { c.keys.push_back("1234|567|2026-06-07"); }},
        {"a key of another campground", [](Card& c) { c.keys[1] = "999|567|2026-06-06"; }},
        {"a date with a time", [](Card& c) { c.startISO = "2026-06-05T00:00:00Z"; }},
    };
    for (const Case& c : cases) {
        // A new card for every case keeps the damage of one from reaching the next.
        Card card = stayCard("567", {2026, 6, 5}, 2);
        c.spoil(card);
        EXPECT_FALSE(AvailabilityStayKey::fromCard(card).has_value()) << c.name;
    }

    // Longest stay is 366 nights.
    EXPECT_TRUE(AvailabilityStayKey::fromCard(stayCard("567", {2026, 1, 1}, 366)).has_value());
    // The card is well formed in every other way, so its length alone gets it refused.
    EXPECT_FALSE(AvailabilityStayKey::fromCard(stayCard("567", {2026, 1, 1}, 367)).has_value());
}

// Raw values must survive a round trip. Parsing is exact: another letter case or a leading space
// gives no value instead of the nearest match.
TEST(AvailabilityEpisodeRawValues, RoundTrip) {
    for (auto u : {U::missingCoverage, U::cachedOrUnknownAge, U::longGap, U::clockReversal,
                   U::asynchronousCoverage}) {
        EXPECT_EQ(availabilityEpisodeUncertaintyFromRaw(rawValue(u)), u);
    }
    EXPECT_EQ(rawValue(U::cachedOrUnknownAge), "cachedOrUnknownAge");
    EXPECT_EQ(availabilityEpisodeUncertaintyFromRaw("longgap"), std::nullopt);
    EXPECT_EQ(rawValue(A::possiblyOwnCart), "possiblyOwnCart");
    EXPECT_EQ(availabilityEpisodeAttributionFromRaw("ownCart"), A::ownCart);
    EXPECT_EQ(availabilityEpisodeAttributionFromRaw(" ownCart"), std::nullopt);
}

// A capacity below 1 becomes 1. A gap that is zero, negative, infinite or not a number becomes 60,
// while a positive finite one such as 12.5 is kept.
TEST(AvailabilityEpisodeLedger, ConstructionClampsItsLimits) {
    EXPECT_EQ(AvailabilityEpisodeLedger(0, 60).capacity(), 1);
    EXPECT_EQ(AvailabilityEpisodeLedger(-5, 60).capacity(), 1);
    EXPECT_EQ(AvailabilityEpisodeLedger(1, std::nan("")).maximumGap(), 60);
    EXPECT_EQ(AvailabilityEpisodeLedger(1, -1).maximumGap(), 60);
    EXPECT_EQ(AvailabilityEpisodeLedger(1, 0).maximumGap(), 60);
    EXPECT_EQ(AvailabilityEpisodeLedger(1, double(INFINITY)).maximumGap(), 60);
    EXPECT_EQ(AvailabilityEpisodeLedger(7, 12.5).maximumGap(), 12.5);
}

// A batch whose time is not positive and finite is dropped whole: it leaves no episode, no batch
// time and no stored reading.
TEST(AvailabilityEpisodeLedger, InvalidNowChangesNothing) {
    // INFINITY is a float, and a braced list in a range-for needs one element type, so it is
    // converted to double.
    for (double now : {0.0, -1.0, double(INFINITY), -double(INFINITY), std::nan("")}) {
        AvailabilityEpisodeLedger ledger;
        observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, now);
        EXPECT_TRUE(ledger.snapshots().empty()) << now;
        EXPECT_EQ(ledger.lastBatchAt(), std::nullopt);
        EXPECT_EQ(ledger.unitRecordCount(), 0u);
    }
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    // With a valid time this reading, which has no open nights, would close the episode. That the
    // episode stays active shows that the samples were not looked at.
    observe(ledger, {juneStay()}, {sample(JUNE, {}, 200)}, std::nan(""));
    EXPECT_EQ(ledger.lastBatchAt(), 101);
    EXPECT_EQ(ledger.active().size(), 1u);
}

TEST(AvailabilityEpisodeLedger, OpensOnAFreshFullyOpenReading) {
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    const auto& episode = onlyActive(ledger);
    EXPECT_EQ(episode.id.size(), 36u);
    EXPECT_EQ(episode.stay, juneStay());
    // A window runs from the earliest to the latest reading time among the stay's months. With a
    // single month both ends are the same.
    EXPECT_EQ(episode.firstConfirmedOpen, (Window{100, 100}));
    EXPECT_EQ(episode.lastConfirmedOpen, (Window{100, 100}));
    // Nothing was read before the opening, so this side is simply empty. That alone is not
    // recorded as uncertainty.
    EXPECT_EQ(episode.precedingUnavailable, std::nullopt);
    EXPECT_EQ(episode.followingUnavailable, std::nullopt);
    EXPECT_TRUE(episode.uncertainty.empty());
    EXPECT_EQ(episode.lastGapObservedAt, std::nullopt);
    EXPECT_EQ(episode.attribution, A::unattributed);
    EXPECT_TRUE(episode.currentlyConfirmedOpen);
    EXPECT_EQ(ledger.lastBatchAt(), 101);

    // A stay only in the active map (not passed again) is still confirmed by fresh readings.
    observe(ledger, {}, {sample(JUNE, JUNE_OPEN, 130)}, 131);
    // Only the last window moves, from 100 to 130; the first stays where the episode opened.
    EXPECT_EQ(onlyActive(ledger).lastConfirmedOpen, (Window{130, 130}));
    EXPECT_EQ(onlyActive(ledger).firstConfirmedOpen, (Window{100, 100}));
    EXPECT_TRUE(onlyActive(ledger).currentlyConfirmedOpen);
}

// Opening takes two things in the same batch: every night open, and the stay among those passed
// in. The first batch lacks the one and the second lacks the other.
TEST(AvailabilityEpisodeLedger, NoEpisodeOpensFromAClosingReadingOrWithoutTheStay) {
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_5_ONLY, 100)}, 101);
    EXPECT_TRUE(ledger.snapshots().empty());
    // Open, but the stay is not among this batch's stays.
    observe(ledger, {}, {sample(JUNE, JUNE_OPEN, 130)}, 131);
    EXPECT_TRUE(ledger.snapshots().empty());
}

TEST(AvailabilityEpisodeLedger, WorkedEpisodeGivesItsContinuousDuration) {
    // Preceding reading at 100, first window (110, 120), last window (400, 410), following
    // window (430, 440): open for 280 to 340 s.
    AvailabilityEpisodeLedger ledger;
    const std::string june30 = key("567", {2026, 6, 30});
    const std::string july1 = key("567", {2026, 7, 1});
    // July 1 is open here but June 30 is not, so the stay is unavailable. The preceding window
    // then holds only June's time, 100, because July's reading at 95 showed no missing night.
    observe(ledger, {monthEndStay()}, {sample(JUNE, {}, 100), sample(JULY, {july1}, 95)}, 105);
    EXPECT_TRUE(ledger.snapshots().empty());

    observe(ledger, {monthEndStay()}, {sample(JUNE, {june30}, 110), sample(JULY, {july1}, 120)},
            125);
    EXPECT_EQ(onlyActive(ledger).precedingUnavailable, (Window{100, 100}));
    EXPECT_EQ(onlyActive(ledger).firstConfirmedOpen, (Window{110, 120}));
    EXPECT_TRUE(onlyActive(ledger).currentlyConfirmedOpen);

    // Nine batches 30 s apart, from 140 to 380, keep the silence short. A long gap would mark the
    // episode uncertain and leave it without a duration.
    for (double e = 140; e <= 380; e += 30) {
        observe(ledger, {monthEndStay()},
                {sample(JUNE, {june30}, e), sample(JULY, {july1}, e + 10)}, e + 15);
    }
    observe(ledger, {monthEndStay()}, {sample(JUNE, {june30}, 400), sample(JULY, {july1}, 410)},
            415);
    EXPECT_EQ(onlyActive(ledger).lastConfirmedOpen, (Window{400, 410}));
    EXPECT_EQ(onlyActive(ledger).estimatedContinuousDuration(), std::nullopt);  // still open

    // Both months lose their night, so the following window spans both readings. One of them would
    // have been enough to close the episode.
    observe(ledger, {monthEndStay()}, {sample(JUNE, {}, 430), sample(JULY, {}, 440)}, 445);
    EXPECT_TRUE(ledger.active().empty());
    ASSERT_EQ(ledger.closed().size(), 1u);
    const auto& episode = ledger.closed()[0];
    EXPECT_EQ(episode.followingUnavailable, (Window{430, 440}));
    EXPECT_TRUE(episode.uncertainty.empty());
    EXPECT_FALSE(episode.currentlyConfirmedOpen);
    // The lower bound is 400 - 120 = 280, from the end of the first open window to the start of
    // the last. The upper bound is 440 - 100 = 340, from the reading before the opening to the
    // latest one after the close.
    EXPECT_EQ(episode.estimatedContinuousDuration(), (SecondsRange{280, 340}));
}

// The snapshot is filled in by hand so that its windows can overlap or run backwards, which is
// what the clamping is for.
TEST(AvailabilityEpisodeLedger, ContinuousDurationNeedsACertainBracketedEpisode) {
    AvailabilityEpisodeSnapshot episode;
    episode.precedingUnavailable = Window{100, 100};
    episode.firstConfirmedOpen = {110, 120};
    episode.lastConfirmedOpen = {115, 118};
    // The lower bound is 115 - 120 = -5 and is raised to 0; the upper is 110 - 100 = 10.
    episode.followingUnavailable = Window{105, 110};
    // Bounds are raised: lower to 0, upper to the lower bound.
    EXPECT_EQ(episode.estimatedContinuousDuration(), (SecondsRange{0, 10}));
    episode.followingUnavailable = Window{90, 95};
    // Now the upper bound is 95 - 100 = -5. It is raised to the lower bound, so the range is not
    // left reversed.
    EXPECT_EQ(episode.estimatedContinuousDuration(), (SecondsRange{0, 0}));

    // Each copy starts again from the complete episode and breaks one condition: a reading on
    // either side, no uncertainty, and no link to the user's own cart.
    auto without = episode;
    without.precedingUnavailable.reset();
    EXPECT_EQ(without.estimatedContinuousDuration(), std::nullopt);
    without = episode;
    without.followingUnavailable.reset();
    EXPECT_EQ(without.estimatedContinuousDuration(), std::nullopt);
    without = episode;
    without.uncertainty.insert(U::longGap);
    EXPECT_EQ(without.estimatedContinuousDuration(), std::nullopt);
    without = episode;
    without.attribution = A::possiblyOwnCart;
    EXPECT_EQ(without.estimatedContinuousDuration(), std::nullopt);
}

// A batch earlier than the last one cannot be put in order with what is stored. Its samples are
// not applied, and the active episodes are marked because something may have been missed.
TEST(AvailabilityEpisodeLedger, ClockReversalMarksActiveEpisodesAndChangesNothingElse) {
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 190)}, 200);
    const auto other = stay("568", {2026, 6, 5}, 1);
    // From the past: a reading that would close the episode and one that would open another.
    observe(ledger, {juneStay(), other}, {sample(JUNE, {key("568", {2026, 6, 5})}, 140)}, 150);
    // The time stays at 200 instead of moving back to 150, so the next batch is still compared
    // with the latest moment seen.
    EXPECT_EQ(ledger.lastBatchAt(), 200);
    ASSERT_EQ(ledger.snapshots().size(), 1u);
    const auto& episode = onlyActive(ledger);
    EXPECT_EQ(episode.stay, juneStay());
    EXPECT_EQ(episode.uncertainty, std::set<U>{U::clockReversal});
    // The gap is recorded at the time of the reversed batch itself, even though that lies before
    // the last confirmation.
    EXPECT_EQ(episode.lastGapObservedAt, 150);
    EXPECT_FALSE(episode.currentlyConfirmedOpen);
    EXPECT_EQ(episode.lastConfirmedOpen, (Window{190, 190}));

    // The same moment as the last batch is not a reversal.
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 199)}, 200);
    // A marked episode can still be confirmed again. The reading at 199 counts because it is newer
    // than the stored one at 190.
    EXPECT_EQ(onlyActive(ledger).lastConfirmedOpen, (Window{199, 199}));
}

// Opening and confirming need every month of the stay, whereas closing needs only one month that
// shows a night gone.
TEST(AvailabilityEpisodeLedger, AStayAcrossTwoMonthsNeedsBothRead) {
    AvailabilityEpisodeLedger ledger;
    const std::string june30 = key("567", {2026, 6, 30});
    const std::string july1 = key("567", {2026, 7, 1});
    observe(ledger, {monthEndStay()}, {sample(JUNE, {june30}, 100)}, 101);
    EXPECT_TRUE(ledger.snapshots().empty());

    observe(ledger, {monthEndStay()}, {sample(JUNE, {june30}, 120), sample(JULY, {july1}, 121)},
            122);
    EXPECT_TRUE(onlyActive(ledger).currentlyConfirmedOpen);

    // Only one month read: neither confirmed nor closed.
    observe(ledger, {monthEndStay()}, {sample(JULY, {july1}, 140)}, 141);
    EXPECT_EQ(onlyActive(ledger).lastConfirmedOpen, (Window{120, 121}));
    EXPECT_FALSE(onlyActive(ledger).currentlyConfirmedOpen);
    // June was left out of the batch but not reported as unread, so this does not count as missing
    // coverage.
    EXPECT_TRUE(onlyActive(ledger).uncertainty.empty());

    // Either month showing its night gone closes it.
    observe(ledger, {monthEndStay()}, {sample(JUNE, {}, 160)}, 161);
    EXPECT_TRUE(ledger.active().empty());
    ASSERT_EQ(ledger.closed().size(), 1u);
    // Only June showed a missing night, so July's earlier reading plays no part in the window.
    EXPECT_EQ(ledger.closed()[0].followingUnavailable, (Window{160, 160}));
}

TEST(AvailabilityEpisodeLedger, CachedReadingsFlagAndLeaveACoverageGap) {
    AvailabilityEpisodeLedger ledger;
    const auto second = stay("568", {2026, 6, 10}, 1);
    const std::string night568 = key("568", {2026, 6, 10});
    // Campsite 568 is not open in this reading, so only juneStay() opens. The same reading later
    // serves as the last unavailable one before 568 opens.
    observe(ledger, {juneStay(), second}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    ASSERT_EQ(ledger.active().size(), 1u);

    // Aged 5 s, then of unknown age: the episode is flagged, never closed, and the second stay
    // never opens, though both readings would do it.
    for (std::optional<double> age : {std::optional<double>(5.0), std::optional<double>()}) {
        // Both passes use batch time 121. An equal time is not a reversal, so the only flag comes
        // from the age of the reading.
        observe(ledger, {juneStay(), second}, {sample(JUNE, {night568}, 120, age)}, 121);
        ASSERT_EQ(ledger.snapshots().size(), 1u);
        const auto& episode = onlyActive(ledger);
        EXPECT_EQ(episode.uncertainty, std::set<U>{U::cachedOrUnknownAge});
        EXPECT_EQ(episode.lastGapObservedAt, 121);
        EXPECT_FALSE(episode.currentlyConfirmedOpen);
    }

    // The month's stored reading was interrupted: the next stay to open there starts uncertain.
    observe(ledger, {juneStay(), second},
            {sample(JUNE, {night568, key("567", {2026, 6, 5}), key("567", {2026, 6, 6})}, 140)},
            141);
    ASSERT_EQ(ledger.active().size(), 2u);
    const auto& opened = ledger.active().at(second);
    EXPECT_EQ(opened.uncertainty, std::set<U>{U::missingCoverage});
    EXPECT_EQ(opened.lastGapObservedAt, 141);
    // The fresh reading at 100 is still the one before the opening. The 40 s from there to 140 add
    // no longGap, so the break in coverage is the only doubt.
    EXPECT_EQ(opened.precedingUnavailable, (Window{100, 100}));
}

// A sample with a bad key or a bad time is not used in part: its whole month counts as unread.
// Each sample here lacks the nights of juneStay(), so taken at its word it would close the episode
// instead of flagging it.
TEST(AvailabilityEpisodeLedger, UntrustworthySamplesMakeTheirMonthUnknown) {
    struct Case {
        const char* name;
        AvailabilityUnitSample sample;
    };
    // Shared with the cases so that the sample from the future lies exactly 1 s past the batch
    // time, 132 against 131.
    const double now = 131;
    const Case cases[] = {
        {"a night of another month", sample(JUNE, {key("567", {2026, 7, 1})}, 130)},
        {"a night of another campground", sample(JUNE, {"999|567|2026-06-05"}, 130)},
        {"a key that is not a night key", sample(JUNE, {"1234|567"}, 130)},
        {"a campsite that is not digits", sample(JUNE, {"1234|x|2026-06-05"}, 130)},
        {"a day that does not exist", sample(JUNE, {"1234|567|2026-06-31"}, 130)},
        {"observed after now", sample(JUNE, {}, now + 1)},
        {"observed at no time", sample(JUNE, {}, std::nan(""))},
        {"observed at zero", sample(JUNE, {}, 0)},
    };
    for (const Case& c : cases) {
        // Uncertainty stays on an episode, so a ledger shared between the cases would let one flag
        // hide a missing one later.
        AvailabilityEpisodeLedger ledger;
        observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
        observe(ledger, {juneStay()}, {c.sample}, now);
        const auto& episode = onlyActive(ledger);
        EXPECT_EQ(episode.uncertainty, std::set<U>{U::missingCoverage}) << c.name;
        EXPECT_FALSE(episode.currentlyConfirmedOpen) << c.name;
        EXPECT_EQ(episode.lastConfirmedOpen, (Window{100, 100})) << c.name;
    }

    // A month the caller counts as unread flags the same way.
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    // June is named as unread and no sample is given, unlike a month that is merely left out,
    // which raises no flag.
    observe(ledger, {juneStay()}, {}, 131, {JUNE});
    EXPECT_EQ(onlyActive(ledger).uncertainty, std::set<U>{U::missingCoverage});
}

// The batch times keep rising, so none of these calls is a clock reversal. What gets a reading
// ignored is its own time or its generation, and each ignored one would close the episode if it
// were applied.
TEST(AvailabilityEpisodeLedger, OldOrRepeatedReadingsAreIgnored) {
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    // Not newer than the stored reading, though its data differ.
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_5_ONLY, 100)}, 110);
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_5_ONLY, 90)}, 111);
    // Not a new generation.
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_5_ONLY, 105, 0.0, false)}, 112);
    const auto& episode = onlyActive(ledger);
    EXPECT_TRUE(episode.uncertainty.empty());
    EXPECT_EQ(episode.lastConfirmedOpen, (Window{100, 100}));

    // Within one batch the later sample of a unit replaces the earlier.
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_5_ONLY, 120), sample(JUNE, JUNE_OPEN, 121)},
            122);
    EXPECT_EQ(onlyActive(ledger).lastConfirmedOpen, (Window{121, 121}));
}

// Active episodes are judged in every batch, even when their stay is no longer passed in.
// Otherwise an episode would stay open for good once its card disappeared.
TEST(AvailabilityEpisodeLedger, AStayThatLeftTheBatchCanStillCloseAndGoStale) {
    AvailabilityEpisodeLedger ledger(256, 60);
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    // 50 s after the confirmation at 100, which is within the limit of 60. The empty batch does
    // not count as a confirmation.
    observe(ledger, {}, {}, 150);
    EXPECT_TRUE(onlyActive(ledger).uncertainty.empty());
    observe(ledger, {}, {}, 161);  // 61 s after the last confirmation
    // The silence is measured from the reading at 100, not from the batch at 150, which was only
    // 11 s ago.
    EXPECT_EQ(onlyActive(ledger).uncertainty, std::set<U>{U::longGap});
    EXPECT_EQ(onlyActive(ledger).lastGapObservedAt, 161);

    observe(ledger, {}, {sample(JUNE, JUNE_5_ONLY, 170)}, 171);
    EXPECT_TRUE(ledger.active().empty());
    ASSERT_EQ(ledger.closed().size(), 1u);
    EXPECT_EQ(ledger.closed()[0].followingUnavailable, (Window{170, 170}));
    // Nothing was read before this episode opened and it carries longGap; either one rules out a
    // duration.
    EXPECT_EQ(ledger.closed()[0].estimatedContinuousDuration(), std::nullopt);

    // The same stay opening again is a new episode.
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 200)}, 201);
    ASSERT_EQ(ledger.snapshots().size(), 2u);
    EXPECT_NE(onlyActive(ledger).id, ledger.closed()[0].id);
    // The reading that closed the first episode is also the unavailable side before the second.
    EXPECT_EQ(onlyActive(ledger).precedingUnavailable, (Window{170, 170}));
}

TEST(AvailabilityEpisodeLedger, OpeningAfterALongSilenceOrOutOfStepReadings) {
    // The reading before the opening is older than the gap allows.
    AvailabilityEpisodeLedger ledger(256, 60);
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_5_ONLY, 100)}, 101);
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 200)}, 201);
    // 200 - 100 = 100 s exceeds the limit of 60. The episode still opens, but the stay may have
    // opened and closed unseen in between.
    EXPECT_EQ(onlyActive(ledger).uncertainty, std::set<U>{U::longGap});
    EXPECT_EQ(onlyActive(ledger).precedingUnavailable, (Window{100, 100}));

    // Two months read far apart in one batch: the opening is not a confirmation.
    AvailabilityEpisodeLedger apart(256, 60);
    observe(apart, {monthEndStay()},
            {sample(JUNE, {key("567", {2026, 6, 30})}, 100),
             sample(JULY, {key("567", {2026, 7, 1})}, 170)},
            171);
    // The readings lie 170 - 100 = 70 s apart, over the limit of 60, so they do not show both
    // nights open at about the same time. The episode opens with the doubt recorded.
    EXPECT_EQ(onlyActive(apart).uncertainty, std::set<U>{U::asynchronousCoverage});
    EXPECT_FALSE(onlyActive(apart).currentlyConfirmedOpen);
}

// June 30 was already gone at 115, before July 1 was seen open at 120, so the earlier confirmation
// over (100, 120) is itself in doubt.
TEST(AvailabilityEpisodeLedger, ClosingReadingOlderThanTheLastConfirmation) {
    AvailabilityEpisodeLedger ledger(256, 60);
    const std::string june30 = key("567", {2026, 6, 30});
    const std::string july1 = key("567", {2026, 7, 1});
    observe(ledger, {monthEndStay()}, {sample(JUNE, {june30}, 100), sample(JULY, {july1}, 120)},
            121);
    // June read again at 115 with its night gone: newer than June's stored reading, yet older
    // than the last confirmation's latest reading (July at 120).
    observe(ledger, {monthEndStay()}, {sample(JUNE, {}, 115)}, 125);
    ASSERT_EQ(ledger.closed().size(), 1u);
    EXPECT_EQ(ledger.closed()[0].uncertainty, std::set<U>{U::asynchronousCoverage});
    // The time recorded is that of the batch, 125, not that of the reading, 115.
    EXPECT_EQ(ledger.closed()[0].lastGapObservedAt, 125);

    // Taken at the same moment as that latest reading: equality does not count.
    AvailabilityEpisodeLedger same(256, 60);
    observe(same, {monthEndStay()}, {sample(JUNE, {june30}, 100), sample(JULY, {july1}, 120)}, 121);
    observe(same, {monthEndStay()}, {sample(JUNE, {}, 120)}, 125);
    ASSERT_EQ(same.closed().size(), 1u);
    EXPECT_TRUE(same.closed()[0].uncertainty.empty());
    EXPECT_EQ(same.closed()[0].lastGapObservedAt, std::nullopt);
}

// Attribution climbs from unattributed through possiblyOwnCart to ownCart and does not come down.
// The later batches carry no samples, so the cart arguments alone drive it.
TEST(AvailabilityEpisodeLedger, OwnCartAttributionOnlyRises) {
    AvailabilityEpisodeLedger ledger;
    observe(ledger, {juneStay()}, {sample(JUNE, JUNE_OPEN, 100)}, 101);
    EXPECT_EQ(onlyActive(ledger).attribution, A::unattributed);
    observe(ledger, {juneStay()}, {}, 110, {}, {}, true);
    EXPECT_EQ(onlyActive(ledger).attribution, A::possiblyOwnCart);
    // One night of the stay in the user's cart is enough. The key that matches nothing is ignored.
    observe(ledger, {juneStay()}, {}, 120, {}, {key("567", {2026, 6, 6}), "other"}, false);
    EXPECT_EQ(onlyActive(ledger).attribution, A::ownCart);
    observe(ledger, {juneStay()}, {}, 130, {}, {}, true);
    EXPECT_EQ(onlyActive(ledger).attribution, A::ownCart);
    // June 7 lies outside the stay, so this batch gives no sign of the user's cart, yet the
    // earlier finding is kept.
    observe(ledger, {juneStay()}, {}, 140, {}, {"1234|567|2026-06-07"}, false);
    EXPECT_EQ(onlyActive(ledger).attribution, A::ownCart);
}

TEST(AvailabilityEpisodeLedger, SnapshotsAreLatestFirstAndCapacityTrims) {
    AvailabilityEpisodeLedger ledger(256, 60);
    const auto a = stay("501", {2026, 6, 1}, 1);
    const auto b = stay("502", {2026, 6, 1}, 1);
    const auto c = stay("503", {2026, 6, 1}, 1);
    const RecCacheUnit unit = JUNE;
    const std::string ka = key("501", {2026, 6, 1}), kb = key("502", {2026, 6, 1}),
                      kc = key("503", {2026, 6, 1});
    observe(ledger, {a}, {sample(unit, {ka}, 100)}, 101);
    observe(ledger, {a, b}, {sample(unit, {kb}, 110)}, 111);  // a closes, b opens
    observe(ledger, {b, c}, {sample(unit, {kb, kc}, 120)}, 121);
    const auto all = ledger.snapshots();
    ASSERT_EQ(all.size(), 3u);
    // The order follows the first confirmation, 120, 110, 100, whether the episode is active or
    // closed; the last one listed has already closed.
    EXPECT_EQ(all[0].stay, c);
    EXPECT_EQ(all[1].stay, b);
    EXPECT_EQ(all[2].stay, a);

    // With a capacity of 1, active and closed episodes share a single place, which goes to the
    // latest opened.
    AvailabilityEpisodeLedger one(1, 60);
    observe(one, {a}, {sample(unit, {ka}, 100)}, 101);
    observe(one, {a, b}, {sample(unit, {kb}, 110)}, 111);
    ASSERT_EQ(one.snapshots().size(), 1u);
    EXPECT_EQ(one.snapshots()[0].stay, b);
    EXPECT_TRUE(one.closed().empty());  // a closed and was trimmed away
    observe(one, {b}, {sample(unit, {}, 120)}, 121);
    ASSERT_EQ(one.closed().size(), 1u);  // b closed and, the latest opened, stays
    EXPECT_EQ(one.closed()[0].stay, b);

    // Unit records are bounded too: only the latest stays.
    observe(one, {}, {sample(JULY, {}, 130)}, 131);
    EXPECT_EQ(one.unitRecordCount(), 1u);
}

}  // namespace
}  // namespace tarnbell
