/*
 * Drives the hanging figures through taps, absences and returns on a clock that stands still until
 * a test moves it. A tap or a spin trigger acts at once and takes its times from that clock; work
 * that falls due later is run by setting the clock and then asking for it. The tests hold the
 * presence object the figures were given, so they read busy and away times from it and the target
 * and poses from the widget. A return takes two runs of due work, the first at or after the
 * deadline and the second at least 0.04 s later.
 */
#include "shell/scenery/hanging_figures.h"
#include "tests/support/hang_limit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace tarnbell {
namespace {

// The figures hung in a small window, on a clock the test moves by hand.
class BoysFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.resize(400, 120);
        boys_ =
            new HangingFigures(ComposePlate::orange, &presence_, &window_, [this] { return now_; });
        boys_->move(150, 0);
        window_.show();
        // The figures come back only while their window is seen, so no test starts before they
        // know it is visible.
        EXPECT_TRUE(QTest::qWaitFor([this] { return boys_->windowVisible(); }, testing::HANG_MS));
    }

    // Clicks the middle of the 56 x 52 widget. The clock does not move, so two taps in a row
    // happen at the same moment.
    void tap() { QTest::mouseClick(boys_, Qt::LeftButton, {}, QPoint(28, 26)); }
    // The clock is set first, so that the due work is judged at the new time.
    void at(double time) {
        now_ = time;
        boys_->runDueWork();
    }

    double now_ = 1000;
    // Declared before window_, so it is destroyed after it: the figures in that window hold its
    // address.
    HangingFiguresPresence presence_{0};
    QWidget window_;
    // Not deleted here: window_ is the parent widget and deletes its children.
    HangingFigures* boys_ = nullptr;
};

TEST_F(BoysFixture, ThreeTapsFlexSpinAndSendThemAway) {
    ASSERT_EQ(boys_->reportedFrame(), QRectF(150, 0, 56, 52)) << "idle figures are a target";

    tap();
    EXPECT_EQ(*presence_.busyUntil(), 1001.25);
    EXPECT_FALSE(boys_->reportedFrame()) << "no target while flexing";
    EXPECT_NEAR(boys_->flexPose(1000.14).width, 1.08, 1e-9);
    EXPECT_NEAR(boys_->flexPose(1000.40).height, 1.07, 1e-9);
    EXPECT_NEAR(boys_->flexPose(1001.25).drop, 0, 1e-9);

    // Half way through the flex, which runs 1.25 s from 1000. The spin lasts 1.15 s from here, so
    // the busy time moves on from 1001.25 to 1001.65.
    at(1000.5);
    tap();
    EXPECT_EQ(*presence_.busyUntil(), 1001.65) << "the spin's window outlasts the flex's";
    EXPECT_NEAR(boys_->spinPose(1000.5 + 0.67).angle, 28, 1e-9) << "388 degrees";
    EXPECT_NEAR(boys_->spinPose(1000.5 + 0.89).angle, 346, 1e-9);
    EXPECT_NEAR(boys_->spinPose(1000.5 + 1.15).angle, 0, 1e-9) << "a whole turn";

    at(1002);
    EXPECT_FALSE(presence_.isBusy());
    EXPECT_TRUE(boys_->reportedFrame());
    const double position = presence_.position();
    tap();
    EXPECT_TRUE(presence_.isAway());
    // The rise out of sight takes 0.42 s and comes on top of a wait of 10 to 180 s, which gives
    // the bounds below.
    const double away = *presence_.returnDeadline() - 1002;
    EXPECT_GE(away, 10.42);
    EXPECT_LT(away, 180.42);
    EXPECT_FALSE(boys_->reportedFrame());
    // 0.21 s is half of the 0.42 s rise, and 0.5 squared is a quarter of the way.
    EXPECT_NEAR(boys_->offset(1002.21), HangingFigures::AWAY_OFFSET / 4, 1e-9) << "ease-in rise";
    EXPECT_NEAR(boys_->offset(1002.42), HangingFigures::AWAY_OFFSET, 1e-9);

    // Taps while away are not counted: the first tap after the return flexes again.
    tap();
    EXPECT_EQ(boys_->completedTaps(), 0);

    const double deadline = *presence_.returnDeadline();
    at(deadline - 0.01);
    EXPECT_TRUE(presence_.isAway());
    // The first run at the deadline only picks the new position; the next one starts the way down,
    // so the move is never seen.
    at(deadline);
    EXPECT_TRUE(presence_.isAway()) << "moved while still out of sight";
    EXPECT_NE(presence_.position(), position);
    at(deadline + 0.04);
    EXPECT_FALSE(presence_.isAway());
    EXPECT_FALSE(presence_.returnDeadline());
    // Added in the same order as the clock was set, so that the exact comparison meets the same
    // rounding.
    EXPECT_EQ(*presence_.busyUntil(), deadline + 0.04 + 1.8);
    // Half of the 1.8 s arrival has passed; a quarter of the offset is left, so the slide slows
    // towards its end.
    EXPECT_NEAR(boys_->offset(deadline + 0.04 + 0.9), HangingFigures::AWAY_OFFSET / 4, 1e-9);
    at(deadline + 2);
    EXPECT_TRUE(boys_->reportedFrame());
    tap();
    EXPECT_TRUE(boys_->flexPose(deadline + 2.14).width > 1);
}

TEST_F(BoysFixture, UnderReduceMotionOnlyTheThirdTapDoesAnything) {
    boys_->setMotionAllowed(false);
    EXPECT_FALSE(boys_->reportedFrame()) << "no target under Reduce Motion";
    tap();
    tap();
    EXPECT_FALSE(presence_.isBusy());
    EXPECT_FALSE(presence_.isAway());
    tap();
    EXPECT_TRUE(presence_.isAway());
    // Without the rise the wait stands alone: 10 to 180 s, with no 0.42 s added.
    const double away = *presence_.returnDeadline() - now_;
    EXPECT_GE(away, 10);
    EXPECT_LT(away, 180);
    EXPECT_EQ(boys_->offset(now_), HangingFigures::AWAY_OFFSET) << "gone at once";
    at(*presence_.returnDeadline() + 0.04);
    at(now_ + 0.04);
    EXPECT_FALSE(presence_.isAway());
    EXPECT_FALSE(presence_.isBusy()) << "no arrival window without motion";
}

TEST_F(BoysFixture, TheyComeBackOnlyWhilePresentedAndSeen) {
    tap();
    tap();
    at(1002);
    tap();
    const double deadline = *presence_.returnDeadline();
    boys_->setPresented(false);
    // Two runs, as a real return needs; with one run the figures would still be away whether or
    // not they were presented.
    at(deadline + 50);
    at(deadline + 51);
    EXPECT_TRUE(presence_.isAway()) << "a watch keeps them away however long it runs";
    boys_->setPresented(true);
    window_.hide();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boys_->windowVisible(); }, testing::HANG_MS));
    at(deadline + 60);
    at(deadline + 61);
    EXPECT_TRUE(presence_.isAway()) << "a hidden window keeps them away";
    window_.showMinimized();
    // Qt counts a minimised window as visible, so this cannot tell whether the figures have
    // noticed; the short wait lets the window's state events reach them.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_.isVisible(); }, testing::HANG_MS));
    QTest::qWait(50);
    at(deadline + 62);
    at(deadline + 63);
    EXPECT_TRUE(presence_.isAway()) << "so does a minimised one";
    window_.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([this] { return boys_->windowVisible(); }, testing::HANG_MS));
    at(deadline + 70);
    at(deadline + 70.04);
    EXPECT_FALSE(presence_.isAway());
}

TEST_F(BoysFixture, SpinTriggersSpinAndHoldTheTargetBack) {
    QSignalSpy reports(boys_, &HangingFigures::reportedFrameChanged);
    boys_->setSkitSpinTrigger(1);
    EXPECT_EQ(*presence_.busyUntil(), 1001.15);
    EXPECT_EQ(reports.count(), 1);
    EXPECT_FALSE(boys_->reportedFrame());
    EXPECT_GT(boys_->spinPose(1000.5).angle, 0);
    // The end of the spin belongs to the idle time: the target is back at exactly 1001.15.
    at(1001.15);
    EXPECT_TRUE(boys_->reportedFrame());

    // While away a spin only makes them busy.
    tap();
    tap();
    at(1005);
    tap();
    const double deadline = *presence_.returnDeadline();
    boys_->setSpinTrigger(4);
    EXPECT_EQ(*presence_.busyUntil(), 1006.15);
    EXPECT_EQ(*presence_.returnDeadline(), deadline);
    EXPECT_TRUE(presence_.isAway());

    boys_->setSkitTargetEnabled(false);
    at(deadline + 3);
    at(deadline + 3.04);
    // The arrival ends by deadline + 4.84, so the figures are idle here and only the disabled
    // target holds the frame back.
    at(deadline + 10);
    EXPECT_FALSE(presence_.isAway());
    EXPECT_FALSE(boys_->reportedFrame()) << "no target while a watch runs";
}

TEST_F(BoysFixture, BeingPresentedAgainMovesThemWithoutSliding) {
    const double before = presence_.position();
    boys_->setPresented(false);
    EXPECT_EQ(presence_.position(), before);
    boys_->setPresented(true);
    EXPECT_NE(presence_.position(), before);
}

TEST(HangingFigures, WithoutAStageTheyKeepAPresenceOfTheirOwn) {
    HangingFigures a(ComposePlate::mineral);
    HangingFigures b(ComposePlate::mineral);
    EXPECT_NE(&a.presence(), &b.presence());
    EXPECT_EQ(a.size(), QSize(56, 52));
}

}  // namespace
}  // namespace tarnbell
