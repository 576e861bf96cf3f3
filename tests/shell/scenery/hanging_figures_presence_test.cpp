/*
 * Pins the seeded random sequence behind the figures' moves and absences, and the rules for
 * returning, staying busy and sending change signals. Times are plain numbers passed in by the
 * caller, so no test has to wait. Each random choice advances the sequence, so the known values
 * hold only while the calls keep their order.
 */
#include "shell/scenery/hanging_figures_presence.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace tarnbell {
namespace {

TEST(HangingFiguresPresence, SeedZeroGivesItsKnownSequence) {
    HangingFiguresPresence presence(0);
    EXPECT_EQ(presence.randomState(), 0x9E79C912D29ACB68ULL);
    // The constructor has already chosen a position, before any call to nextPosition().
    EXPECT_DOUBLE_EQ(presence.position(), 0.0711748491153178);
    EXPECT_FALSE(presence.isAway());
    EXPECT_FALSE(presence.returnDeadline());
    EXPECT_FALSE(presence.isBusy());

    presence.nextPosition();
    EXPECT_DOUBLE_EQ(presence.position(), 0.4513704703525153);

    presence.goAway(1000, false);
    EXPECT_TRUE(presence.isAway());
    EXPECT_NEAR(*presence.returnDeadline() - 1000, 130.6095854118408, 1e-9);
}

TEST(HangingFiguresPresence, AnAnimatedDepartureAddsItsOwnLength) {
    HangingFiguresPresence presence(0);
    presence.nextPosition();
    // The calls match those of the seed zero test up to here, so the random part is the same and
    // the difference is the departure's length: 131.0296 - 130.6096 = 0.42 seconds.
    presence.goAway(1000, true);
    EXPECT_NEAR(*presence.returnDeadline() - 1000, 131.0295854118408, 1e-9);
}

TEST(HangingFiguresPresence, OtherSeedsStartWhereExpected) {
    EXPECT_DOUBLE_EQ(HangingFiguresPresence(1).position(), 0.7417650651126169);
    EXPECT_DOUBLE_EQ(HangingFiguresPresence(0x0123456789ABCDEFULL).position(), 0.9355770939873366);
}

TEST(HangingFiguresPresence, MovesStayOnTheWrappedBandAndKeepTheirDistance) {
    HangingFiguresPresence presence(42);
    for (int i = 0; i < 500; ++i) {
        const double before = presence.position();
        presence.nextPosition();
        const double after = presence.position();
        ASSERT_GE(after, 0);
        ASSERT_LT(after, 1);
        double step = after - before;
        // Position 1 wraps round to 0, so a negative step crossed the end: from 0.9 to 0.2 is
        // -0.7, a forward step of 0.3.
        if (step < 0)
            step += 1;
        ASSERT_GE(step, 0.12 - 1e-12);
        // The upper limit is 1 - 0.12, which keeps the same distance when measured backwards round
        // the wrap. The 1e-12 allows for rounding.
        ASSERT_LE(step, 0.88 + 1e-12);
    }
}

TEST(HangingFiguresPresence, AbsencesLastTenToOneHundredEightySecondsOverASeededRun) {
    HangingFiguresPresence presence(7);
    for (int i = 0; i < 300; ++i) {
        // The figures are still away from the previous round, yet each call must set a fresh
        // deadline counted from 50.
        presence.goAway(50, false);
        const double away = *presence.returnDeadline() - 50;
        ASSERT_GE(away, 10);
        ASSERT_LT(away, 180);
    }
}

TEST(HangingFiguresPresence, ReturnsOnlyWhenAwayPresentedAndDue) {
    HangingFiguresPresence presence(3);
    // Setting a deadline does not make the figures away; the two are independent, and a return
    // needs both.
    presence.setReturnDeadline(100);
    EXPECT_FALSE(presence.shouldReturn(200, true)) << "not away";
    presence.setIsAway(true);
    EXPECT_FALSE(presence.shouldReturn(99.999, true));
    // The deadline itself counts as due.
    EXPECT_TRUE(presence.shouldReturn(100, true));
    EXPECT_FALSE(presence.shouldReturn(500, false));
    presence.setReturnDeadline(std::nullopt);
    // Away without a deadline never falls due, however late it is.
    EXPECT_FALSE(presence.shouldReturn(500, true));
}

TEST(HangingFiguresPresence, BusyWindowsOnlyGrowAndClearOnceOver) {
    HangingFiguresPresence presence(3);
    QSignalSpy spy(&presence, &HangingFiguresPresence::busyUntilChanged);
    presence.markBusy(10, 1.8);
    EXPECT_EQ(spy.count(), 1);
    // This window would end at 11.15, before the current 11.8, so it is ignored. The next one ends
    // at 12.25 and extends it.
    presence.markBusy(10, 1.15);
    EXPECT_EQ(*presence.busyUntil(), 11.8);
    EXPECT_EQ(spy.count(), 1) << "an unchanged window notifies nobody";
    presence.markBusy(11, 1.25);
    EXPECT_EQ(*presence.busyUntil(), 12.25);
    presence.clearBusyIfExpired(12.2499);
    EXPECT_TRUE(presence.isBusy());
    presence.clearBusyIfExpired(12.25);
    EXPECT_FALSE(presence.isBusy());
    // One signal each for the first window, the extension and the clearing; the early clear at
    // 12.2499 sent none.
    EXPECT_EQ(spy.count(), 3);
}

TEST(HangingFiguresPresence, WritingTheCurrentValueNotifiesNobody) {
    HangingFiguresPresence presence(3);
    QSignalSpy away(&presence, &HangingFiguresPresence::isAwayChanged);
    QSignalSpy deadline(&presence, &HangingFiguresPresence::returnDeadlineChanged);
    presence.setIsAway(false);
    presence.setReturnDeadline(std::nullopt);
    presence.setBusyUntil(std::nullopt);
    EXPECT_EQ(away.count(), 0);
    EXPECT_EQ(deadline.count(), 0);
    presence.setReturnDeadline(5);
    // Only the first write of 5 changes the value, so the second adds no signal.
    presence.setReturnDeadline(5);
    EXPECT_EQ(deadline.count(), 1);
}

}  // namespace
}  // namespace tarnbell
