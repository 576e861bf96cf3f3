// The main window model: watch state, status journal, cards and booking locks, the booking
// action's replies and banners.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include "shell/window/window_model.h"
#include "tests/shell/window/window_model_fixture.h"

namespace tarnbell {
namespace {

// Builds a card for one campsite with a booking key for each night. Only the site, the keys and
// the two ISO dates follow the arguments; the displayed dates stay July 4 to July 6 even when a
// test passes a single night.
Card card(const std::string& site, const std::vector<std::string>& nights) {
    Card c;
    c.campground = "Upper Pines";
    c.campgroundID = "232447";
    c.site = site;
    c.when = "Jul 4 → Jul 6";
    c.url = "https://x/camping/campsites/" + site;
    c.checkin = "July 4, 2027";
    c.checkout = "July 6, 2027";
    for (const std::string& n : nights) {
        // Site "12" on 2027-07-04 gives "232447|12|2027-07-04". Cards for different sites
        // therefore never share a key.
        c.keys.push_back("232447|" + site + "|" + n);
    }
    // The list must hold at least one night, because front() and back() are undefined on an empty
    // vector. Nights are passed in date order, so the last one becomes endISO.
    c.startISO = nights.front();
    c.endISO = nights.back();
    return c;
}

using WindowModelTest = testing::WindowModelFixture;

// Fills the model with a card, a carted note, a lock and an error, then checks which of them
// survive a stop and which survive the next start. The stop drops the lock and the error; the
// cards and the activity lines go only with the new start.
TEST_F(WindowModelTest, AStartClearsTheLastWatchAndAStopKeepsIt) {
    Card a = card("12", {"2027-07-04", "2027-07-05"});
    model.setRunning(true);
    model.updateCards({a});
    model.noteCarted("Upper Pines", "B12", 3);
    model.setBookingState(a.keys, true, std::string("Held elsewhere."));
    ASSERT_EQ(model.actionError(), "Held elsewhere.");
    model.setRunning(false);
    EXPECT_TRUE(model.lockedBookKeys().empty());
    EXPECT_FALSE(model.actionError());
    EXPECT_EQ(model.cards().size(), 1u);  // a stop keeps what was found
    size_t lines = model.activityFeed().lines().size();
    EXPECT_EQ(lines, 2u);

    // Moves the clock so that the new start time, 1800000100, can be told from the first one,
    // 1800000000.
    now += 100;
    model.setRunning(true);
    // A new watch offers no Book button for an opening it has not confirmed itself.
    EXPECT_TRUE(model.cards().empty());
    EXPECT_EQ(model.cardCount(), 0);
    EXPECT_TRUE(model.held().empty());
    EXPECT_TRUE(model.activityFeed().lines().empty());
    EXPECT_EQ(model.activityFeed().startedAt(), now);
    // The list is filled again first; with no cards in it, the second start could clear them
    // unnoticed.
    model.updateCards({a});
    forgetNotifications();
    model.setRunning(true);  // a second start changes nothing
    EXPECT_EQ(allNotifications(), 0);
    EXPECT_EQ(model.cards().size(), 1u);
    model.updateCards({a});  // an equal list notifies no one about the cards
    // Only the card and lock signals are checked here, since an equal list still announces
    // activityChanged.
    EXPECT_EQ(notifications(&WindowModel::cardsChanged), 0);
    EXPECT_EQ(notifications(&WindowModel::bookingLocksChanged), 0);
}

TEST_F(WindowModelTest, EachChangeIsAnnouncedOnceToItsOwnConcernOnly) {
    Card a = card("12", {"2027-07-04", "2027-07-05"});
    Card b = card("14", {"2027-07-04"});
    // An accepting action has to be in place before the Book press below. Without one, book()
    // raises an error and takes no lock.
    model.setBookAction(
        [](const BookRequest&) { return WindowModel::BookingSubmission::accepted(); });
    CartAttemptStatus attempt;
    attempt.attemptID = "A-1";
    using Heard = std::map<std::string, int>;
    struct Case {
        const char* what;
        std::function<void()> change;
        Heard heard;
    };
    // The cases run in order on one model, each starting from what the earlier ones left. The
    // final stop announces banners because "Try again." is still showing, and locks because the
    // press on card a is still in flight; moving or removing a case changes what later ones
    // expect.
    const std::vector<Case> cases = {
        {"a start",
         [&] { model.setRunning(true); },
         {{"runningChanged", 1}, {"activityChanged", 1}}},
        {"cards",
         [&] {
             model.updateCards({a, b});
         },
         {{"cardsChanged", 1}, {"activityChanged", 1}}},
        {"a Book press", [&] { model.book(a); }, {{"bookingLocksChanged", 1}}},
        {"the hub's lock of another card",
         [&] { model.setBookingState(b.keys, true, {}); },
         {{"bookingLocksChanged", 1}}},
        {"the same lock again", [&] { model.setBookingState(b.keys, true, {}); }, {}},
        {"the same cards again",
         [&] {
             model.updateCards({a, b});
         },
         {{"activityChanged", 1}}},
        {"a card gone takes its lock",
         [&] { model.updateCards({a}); },
         {{"cardsChanged", 1}, {"activityChanged", 1}, {"bookingLocksChanged", 1}}},
        {"other dates",
         [&] { model.updateNearby({b}, "2027-07-01..2027-07-20"); },
         {{"nearbyChanged", 1}, {"activityChanged", 1}}},
        {"a status", [&] { model.setStatus("ok", "Checking"); }, {{"statusChanged", 1}}},
        {"an error", [&] { model.setActionError("Try again."); }, {{"bannersChanged", 1}}},
        {"signed out", [&] { model.setAuthState("out"); }, {{"authStateChanged", 1}}},
        {"silent", [&] { model.setSilent(true); }, {{"switchesChanged", 1}}},
        {"a panel", [&] { model.openPanel(1, 5); }, {{"panelsChanged", 1}}},
        {"the same panel", [&] { model.openPanel(1, 6); }, {}},
        {"the drawer", [&] { model.toggleNearbyDrawer(5); }, {{"nearbyDrawerChanged", 1}}},
        {"a cart status",
         [&] {
             model.applyCartStatus({1, attempt});
         },
         {{"cartStatusChanged", 1}}},
        {"a stop",
         [&] { model.setRunning(false); },
         {{"runningChanged", 1}, {"bannersChanged", 1}, {"bookingLocksChanged", 1}}},
    };
    for (const Case& c : cases) {
        // The spies keep counting, so they are cleared before each change to leave only its own
        // signals.
        forgetNotifications();
        c.change();
        // Comparing whole maps catches a missing signal, a repeated one and one from an unrelated
        // concern alike.
        EXPECT_EQ(heard(), c.heard) << c.what;
    }
}

TEST_F(WindowModelTest, StatusTextsGoToTheJournalNewestFirstAtMostTwoHundred) {
    // An empty text still sets the tone but adds no journal entry.
    model.setStatus("busy", "");
    EXPECT_EQ(model.tone(), "busy");
    EXPECT_TRUE(model.journal().empty());
    // 201 texts are one more than the journal holds: "Status 0" drops out, leaving "Status 200" at
    // the front and "Status 1" at the back.
    for (int i = 0; i < 201; ++i) {
        model.setStatus("ok", "Status " + std::to_string(i));
    }
    ASSERT_EQ(model.journal().size(), 200u);
    EXPECT_EQ(model.journal().front().text, "Status 200");
    EXPECT_EQ(model.journal().back().text, "Status 1");
    // 1800000000 is 2027-01-15 08:00 UTC, midnight in Los Angeles.
    EXPECT_EQ(model.milestoneTime(), "12:00 AM");
}

TEST_F(WindowModelTest, BookingLocksAndTheirReplies) {
    Card a = card("12", {"2027-07-04", "2027-07-05"});
    // The lock key is the card's night keys joined with "|", so it stands for the whole stay
    // rather than for one night.
    std::string key = WindowModel::lockKey(a.keys);
    EXPECT_EQ(key, "232447|12|2027-07-04|232447|12|2027-07-05");

    // No book action is set yet, so the press ends in an error and leaves no lock behind.
    model.book(a);
    EXPECT_EQ(model.actionError(), WindowModel::BOOKING_UNAVAILABLE);
    EXPECT_TRUE(model.lockedBookKeys().empty());

    std::vector<BookRequest> requests;
    WindowModel::BookingSubmission answer = WindowModel::BookingSubmission::accepted();
    // The action captures `answer` by reference, so assigning it later changes the reply without
    // installing a new action.
    model.setBookAction([&](const BookRequest& request) {
        requests.push_back(request);
        return answer;
    });
    model.book(a);
    EXPECT_FALSE(model.actionError());
    EXPECT_EQ(model.lockedBookKeys(), std::set<std::string>{key});
    model.book(a);  // in flight: no second request
    // Stops the test here if the count is wrong, because the next check reads requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (BookRequest{"232447", "Upper Pines", "12", "July 4, 2027",
                                        "July 6, 2027", 0, "https://x/camping/campsites/12", a.keys,
                                        "Upper Pines · site 12 · Jul 4 → Jul 6"}));
    // A lock whose card is still among the other dates survives an empty card list.
    model.updateNearby({a}, "2027-07-01..2027-07-20");
    model.updateCards({});
    EXPECT_EQ(model.lockedBookKeys().size(), 1u);
    // Releasing the lock also makes the next press possible; while it is held, book(a) sends
    // nothing and the rejection would never be reached.
    model.setBookingState(a.keys, false, std::nullopt);
    EXPECT_TRUE(model.lockedBookKeys().empty());

    answer = WindowModel::BookingSubmission::rejected("A booking is already open.");
    // A rejected submission keeps no lock and shows the given reason word for word.
    model.book(a);
    EXPECT_TRUE(model.lockedBookKeys().empty());
    EXPECT_EQ(model.actionError(), "A booking is already open.");
}

TEST_F(WindowModelTest, CartSnapshotsAreKeptByRevisionAndOpenTheirCartOnlyWhenAllowed) {
    CartAttemptStatus attempt;
    attempt.attemptID = "A-1";
    // Being in the cart is not enough to open it: canOpenCart is still unset, and the first
    // openCart() below does nothing.
    attempt.phase = CartStatusPhase::inCart;
    model.applyCartStatus({3, attempt});
    ASSERT_EQ(model.cartStatus().revision, 3u);
    // A late, older snapshot (the catch-up read after a publication) never undoes a newer one.
    model.applyCartStatus({2, std::nullopt});
    EXPECT_EQ(model.cartStatus().revision, 3u);
    // The older snapshot carried no attempt, so a surviving attempt shows that its content was
    // ignored along with its revision.
    EXPECT_TRUE(model.cartStatus().attempt);
    // The same snapshot again notifies no one.
    const int before = notifications(&WindowModel::cartStatusChanged);
    model.applyCartStatus({3, attempt});
    EXPECT_EQ(notifications(&WindowModel::cartStatusChanged), before);

    std::vector<std::string> asked;
    bool answer = false;
    model.setOpenCartAction([&](const std::string& id) {
        asked.push_back(id);
        return answer;
    });
    // A cart that may not be opened asks nothing and shows nothing.
    model.openCart();
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(model.actionError());

    attempt.canOpenCart = true;
    // Revision 4 is above the 3 already held, so the snapshot with the permission is taken.
    model.applyCartStatus({4, attempt});
    model.openCart();
    EXPECT_EQ(asked, std::vector<std::string>{"A-1"});
    // The action was asked but answered false, which the user sees as an error. A later true
    // answer clears it.
    EXPECT_EQ(model.actionError(), WindowModel::CART_UNAVAILABLE);
    answer = true;
    model.openCart();
    EXPECT_FALSE(model.actionError());

    // A missing action gives the same error as one that answers false.
    model.setOpenCartAction(nullptr);
    model.openCart();
    EXPECT_EQ(model.actionError(), WindowModel::CART_UNAVAILABLE);

    model.applyCartStatus({5, std::nullopt});
    // Clears the error left by the missing action, so the last check sees only what the next call
    // does. The action is still null there, so the absence of an error shows that a missing
    // attempt is checked first.
    model.dismissError();
    model.openCart();
    EXPECT_FALSE(model.actionError()) << "no attempt, nothing to open";
}

// The delay depends on the clock reading alone, so the same moment gives the same delay. Something
// found one second later can arrive sooner: 1 + 0.317 = 1.317 s after the reference, against
// 2.4695 s.
TEST_F(WindowModelTest, ArrivalTimesAreStaggeredByTheClock) {
    const double reference = 978307200;
    EXPECT_NEAR(model.arrivalTime(reference) - reference, 2.4695, 1e-6);
    EXPECT_NEAR(model.arrivalTime(reference + 1) - (reference + 1), 0.317, 1e-6);
    // The fractional step spreads 136 samples over fractions of a second as well as whole seconds.
    // The lower bound is inclusive and the upper one exclusive.
    for (double t = 0; t < 50; t += 0.37) {
        double delay = model.arrivalTime(now + t) - (now + t);
        EXPECT_GE(delay, 0.3);
        EXPECT_LT(delay, 2.8);
    }
}

// Each launch is compared with the one directly before it, position by position; an older order
// may come back.
TEST(PlanetLaunchOrder, NeverRepeatsASlotAtTheSamePosition) {
    PlanetLaunch first = PlanetLaunch::next(std::nullopt);
    ASSERT_EQ(first.flightTimes.size(), 6u);
    for (int i = 0; i < 200; ++i) {
        PlanetLaunch next = PlanetLaunch::next(first);
        // Sorts a copy, because the positions in starOrder are still needed below. The sorted copy
        // shows that each of the six slots appears exactly once.
        std::vector<int> sorted = next.starOrder;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        for (size_t p = 0; p < 6; ++p) {
            EXPECT_NE(next.starOrder[p], first.starOrder[p]);
            EXPECT_GE(next.flightTimes[p], 0.72);
            EXPECT_LE(next.flightTimes[p], 1.35);
        }
        // Makes this launch the predecessor of the next, so the rule is tested along a chain of
        // 200 orders and not against one fixed start.
        first = next;
    }
    // A source that always shuffles back to the same order ends in a rotation.
    PlanetLaunch identity{{0, 1, 2, 3, 4, 5}, {}};
    // The constant source makes the outcome repeatable. Rotating six distinct slots by one to five
    // places leaves none where it was, so the rule holds without further luck from the shuffle.
    PlanetLaunch rotated = PlanetLaunch::next(identity, [] { return uint64_t(0); });
    for (size_t p = 0; p < 6; ++p) {
        EXPECT_NE(rotated.starOrder[p], static_cast<int>(p));
    }
}

}  // namespace
}  // namespace tarnbell
