// The booking state's rules: which authorisations still hold after a stop or a quit, the
// hands-off window after the user's use of the booking window, the grab's busy deadline, and the
// last grab's facts changed in place.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/bridge/booking_state.h"

namespace tarnbell {
namespace {

constexpr double T = 1'000'000;

bool authorized(BookingState& state, BookingState::Authorization authorization) {
    const BookingState::Held held = state.hold();
    return state.isAuthorized(held, authorization);
}

void revoke(BookingState& state) {
    const BookingState::Held held = state.hold();
    state.revokeAuthorizations(held);
}

TEST(BookingState, AStopVoidsEveryEarlierAuthorisationAndNoLaterOne) {
    BookingState state;
    const auto first = state.authorize();
    const auto second = state.authorize();
    EXPECT_TRUE(authorized(state, first));
    EXPECT_TRUE(authorized(state, second)) << "taking one does not void another";

    revoke(state);
    EXPECT_FALSE(authorized(state, first));
    EXPECT_FALSE(authorized(state, second));
    const auto afterStop = state.authorize();
    EXPECT_TRUE(authorized(state, afterStop));

    revoke(state);
    revoke(state);
    EXPECT_FALSE(authorized(state, afterStop)) << "a stale one stays stale after more stops";
    EXPECT_TRUE(authorized(state, state.authorize()));
}

TEST(BookingState, QuittingVoidsEveryAuthorisationEarlierOrLater) {
    BookingState state;
    const auto before = state.authorize();
    EXPECT_FALSE(state.quitting());
    state.markQuitting();
    EXPECT_TRUE(state.quitting());
    EXPECT_FALSE(authorized(state, before));
    EXPECT_FALSE(authorized(state, state.authorize()));
    revoke(state);
    EXPECT_FALSE(authorized(state, state.authorize())) << "a stop does not undo the quit";
}

// The decision's pattern: the authorisation read and the re-check under the lock. A stop made
// while another thread holds the lock waits for it, so a check made under that hold still sees
// the authorisation, and the next one does not.
TEST(BookingState, AStopWaitsForAHoldAndTakesEffectAfterIt) {
    BookingState state;
    const auto authorization = state.authorize();
    std::atomic<bool> stopped{false};
    std::thread stopper;
    {
        const BookingState::Held held = state.hold();
        stopper = std::thread([&] {
            revoke(state);
            stopped = true;
        });
        EXPECT_TRUE(state.isAuthorized(held, authorization));
        EXPECT_FALSE(stopped.load()) << "the stop waits for the hold";
    }
    stopper.join();
    EXPECT_FALSE(authorized(state, authorization));
}

TEST(BookingState, TheWindowCountsAsUsedForLessThanTheGivenTime) {
    BookingState state;
    EXPECT_EQ(state.windowLastUsed(), 0);
    EXPECT_FALSE(state.windowUsedWithin(180, T)) << "a window never used";

    state.noteWindowUsed(T);
    EXPECT_EQ(state.windowLastUsed(), T);
    struct Case {
        double later;
        bool used;
    };
    for (const Case& c : {Case{0, true}, Case{179.5, true}, Case{180, false}, Case{500, false}}) {
        EXPECT_EQ(state.windowUsedWithin(180, T + c.later), c.used) << c.later << " s later";
    }
    state.noteWindowUsed(T + 500);
    EXPECT_TRUE(state.windowUsedWithin(180, T + 600)) << "the latest use counts";
}

TEST(BookingState, AGrabIsActiveUntilItsDeadlineOrItsEnd) {
    BookingState state;
    EXPECT_FALSE(state.grabActive(T)) << "no grab yet";
    state.keepGrabActiveUntil(T + 4);
    EXPECT_TRUE(state.grabActive(T));
    EXPECT_TRUE(state.grabActive(T + 3.9));
    EXPECT_FALSE(state.grabActive(T + 4)) << "the deadline itself is past";
    state.keepGrabActiveUntil(T + 8);
    EXPECT_TRUE(state.grabActive(T + 4)) << "a heartbeat moves it on";
    state.endGrabActivity();
    EXPECT_FALSE(state.grabActive(T));
}

TEST(BookingState, TheLastGrabIsSetReadAndChangedInPlace) {
    BookingState state;
    EXPECT_FALSE(state.lastGrab());
    state.modifyLastGrab([](std::optional<GrabFacts>& facts) { EXPECT_FALSE(facts); });
    state.setLastGrab(GrabFacts{"label", "url", "July 4, 2027", "July 6, 2027", "12", 0, "1"});
    state.modifyLastGrab([](std::optional<GrabFacts>& facts) {
        ASSERT_TRUE(facts);
        facts->site = "14";
    });
    ASSERT_TRUE(state.lastGrab());
    EXPECT_EQ(state.lastGrab()->site, "14");
    EXPECT_EQ(state.lastGrab()->checkin, "July 4, 2027");
    state.setLastGrab(std::nullopt);
    EXPECT_FALSE(state.lastGrab());
}

}  // namespace
}  // namespace tarnbell
