// The main window view: its phases from the model, the header's controls and banners, the frames
// the controls publish, and the popover flags.

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>

#include "shell/compose/views/compose_view.h"
#include "shell/scenery/hanging_figures.h"
#include "shell/scenery/vista_crossfade.h"
#include "shell/window/views/plain_button.h"
#include "shell/window/views/watch_view.h"
#include "shell/window/views/window_environment.h"
#include "shell/window/views/window_header.h"
#include "shell/window/views/window_popover.h"
#include "tests/shell/window/views/window_fixture.h"
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {
namespace {

// Changes the shared window model, or clicks a real control, and then reads the result from the
// view: its phase, which parts are visible, and the frames its controls publish. Controls are
// looked up by exact accessible name among those visible in the window, so a null result also
// serves as proof that a control is not shown. Time comes from the fixture's "now", which the
// tests move by hand. Where layout or published frames matter, the tests settle the window before
// reading them.
template <typename T = QAbstractButton>
T* buttonNamed(QWidget* root, const QString& accessibleName) {
    for (T* button : root->findChildren<T*>()) {
        if (button->accessibleName() == accessibleName && button->isVisibleTo(root))
            return button;
    }
    return nullptr;
}

// Gives the names alone, as a set, so a test can compare the whole header at once: a control too
// many fails just as a missing one does, and order plays no part.
std::set<QString> chromeNames(const MainWindowView& view) {
    std::set<QString> names;
    for (const auto& [name, frame] : view.environment().chromeFrames())
        names.insert(name);
    return names;
}

using WindowView = WindowFixture;

// The landscape stores whether motion is reduced and the figures whether it is allowed, so the two
// flags have opposite senses. Both directions are tried, since a view that read the setting only
// when it was built would pass the first checks alone.
TEST_F(WindowView, ReduceMotionTurnedOnLaterReachesTheLandscapeAndTheFigures) {
    ASSERT_FALSE(view->vista()->model().reduceMotion());
    ASSERT_TRUE(view->figures()->motionAllowed());
    view->setReduceMotion(true);
    EXPECT_TRUE(view->vista()->model().reduceMotion());
    EXPECT_FALSE(view->figures()->motionAllowed());
    view->setReduceMotion(false);
    EXPECT_FALSE(view->vista()->model().reduceMotion());
    EXPECT_TRUE(view->figures()->motionAllowed());
}

TEST_F(WindowView, ThePhaseFollowsTheWatchAndItsCards) {
    // The spy starts after the window is built, so the initial compose phase is not counted. The
    // three signals expected at the end are watching, openings and compose.
    QSignalSpy phases(view.get(), &MainWindowView::phaseChanged);
    EXPECT_EQ(view->phase(), WindowPhase::compose);
    EXPECT_FALSE(view->dark()) << "the orange plate is light";
    EXPECT_TRUE(view->vista()->isVisible());
    EXPECT_FALSE(view->vista()->model().watching());
    EXPECT_TRUE(view->figures()->isVisible());
    EXPECT_TRUE(view->composeView()->isVisible());
    EXPECT_FALSE(view->watchView()->isVisible());

    // Cards while no watch runs leave the compose plate in place.
    model.updateCards({openingCard("Upper Pines", "12", "2026-07-03", "2026-07-04", 2)});
    EXPECT_EQ(view->phase(), WindowPhase::compose);
    EXPECT_EQ(phases.count(), 0);

    // The card has to go before the watch starts. A running watch with a card is in the openings
    // phase, and the watching phase would be skipped.
    model.updateCards({});
    model.setRunning(true);
    EXPECT_EQ(view->phase(), WindowPhase::watching);
    EXPECT_TRUE(view->dark()) << "dark while watching";
    EXPECT_TRUE(view->vista()->isVisible());
    EXPECT_TRUE(view->vista()->model().watching()) << "the night landscape";
    EXPECT_FALSE(view->figures()->isVisible()) << "the figures step aside while watching";
    EXPECT_FALSE(view->composeView()->isVisible());
    EXPECT_TRUE(view->watchView()->isVisible());
    EXPECT_EQ(static_cast<QWidget*>(view->watchView())->geometry(), view->rect())
        << "the sky fills the window";
    // A click on the empty middle of the column reaches the sky behind it.
    EXPECT_EQ(view->childAt(512, 300), view->watchView());

    model.updateCards({openingCard("Upper Pines", "12", "2026-07-03", "2026-07-04", 2)});
    EXPECT_EQ(view->phase(), WindowPhase::openings);
    EXPECT_FALSE(view->vista()->isVisible()) << "the backdrop shows behind the list";
    EXPECT_EQ(view->environment().vistaFrame(), QRectF()) << "no landscape, no frame";
    EXPECT_FALSE(view->watchView()->isVisible());

    model.setRunning(false);
    EXPECT_EQ(view->phase(), WindowPhase::compose);
    EXPECT_FALSE(view->dark());
    EXPECT_TRUE(view->vista()->isVisible());
    EXPECT_FALSE(view->vista()->model().watching());
    EXPECT_EQ(view->environment().vistaFrame(), QRectF(0, 0, 1024, 672));
    EXPECT_TRUE(view->figures()->isVisible());
    ASSERT_EQ(phases.count(), 3);
    // The third signal's first argument is the phase, so the signal carries the new phase and not
    // the one being left.
    EXPECT_EQ(phases.at(2).at(0).value<WindowPhase>(), WindowPhase::compose);

    // Tried back in the compose phase, where the plate decides the answer. While watching, the
    // window was dark although the plate was still the orange one.
    view->setComposePlate(QStringLiteral("mineral"));
    EXPECT_TRUE(view->dark()) << "the mineral plate is dark";
    view->setComposePlate(QStringLiteral("teal"));
    EXPECT_FALSE(view->dark()) << "any other text is the orange plate";
}

TEST_F(WindowView, TheNightLandscapeCelebratesOnceAWatchAndNeverOffScreen) {
    VistaCrossfade* vista = view->vista();
    model.setRunning(true);
    // The model is asked about a moment half a second ahead; the clock itself does not move.
    ASSERT_TRUE(vista->model().showsFireworks(now + 0.5)) << "a watch started in sight";
    // Five seconds on, the cue is due. Running it by hand spares the test a real wait, and the
    // counter shows that the sound played.
    now += 5;
    vista->runDueSoundCue();
    ASSERT_EQ(hawks, 1);

    // The last opening goes away: the landscape comes back at night, without a second show.
    model.updateCards({openingCard("Upper Pines", "12", "2026-07-03", "2026-07-04", 2)});
    ASSERT_EQ(view->phase(), WindowPhase::openings);
    now += 60;
    model.updateCards({});
    ASSERT_EQ(view->phase(), WindowPhase::watching);
    EXPECT_DOUBLE_EQ(vista->model().progress(now), 1) << "night at once";
    // Returning from the openings phase is not a new start: progress is already 1, there are no
    // fireworks, and no cue is left waiting that a later call could play.
    EXPECT_FALSE(vista->model().showsFireworks(now + 0.5));
    EXPECT_FALSE(vista->model().soundCueDue());
    now += 5;
    vista->runDueSoundCue();
    EXPECT_EQ(hawks, 1) << "the alert sound does not replay";
    model.setRunning(false);

    // A watch begun while the window was put away (a start at launch): opened hours later, the
    // window shows the night at once and stays silent.
    view->hide();
    // The watch starts while the window is hidden, and the clock then moves on by 10800 seconds
    // before anyone sees it.
    model.setRunning(true);
    now += 3 * 3600;
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing::HANG_MS));
    vista->runDueSoundCue();
    // A real wait, because a timer set off by showing the window would fire only once the event
    // loop runs. The hand-moved clock stands still meanwhile.
    QTest::qWait(600);
    EXPECT_EQ(hawks, 1);
    EXPECT_DOUBLE_EQ(vista->model().progress(now), 1);
    EXPECT_FALSE(vista->model().showsFireworks(now));
}

TEST_F(WindowView, TheFiguresStandBelowTheWindowsOwnTitleStrip) {
    constexpr int strip = 28;
    MainWindowView::Options options;
    // Both clocks read the fixture's "now". The second window is a local of this test, so it is
    // gone before the fixture that its clocks point back to.
    options.clocks = SceneClocks{[this] { return now; }, [this] { return now; }};
    options.resourceDirectory = QStringLiteral(TARNBELL_SOURCE_RESOURCES "/vista-layers");
    options.topInset = strip;
    MainWindowView framed(model, std::move(options));
    framed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&framed, testing::HANG_MS));
    settle();
    ASSERT_TRUE(framed.figures()->isVisible());
    // Kept as an offset from the top of the window, so that subtracting the strip gives a number
    // that can be compared with the fixture's own window.
    const int top = framed.figures()->geometry().top();
    // Their band starts at the strip's foot (the picture reaches 2 points above its band).
    EXPECT_GE(top, strip - 2) << "the figures stand clear of the strip";
    EXPECT_EQ(top - strip, view->figures()->geometry().top())
        << "as far below the strip as they stand below the top of a window without one";
}

// The signed-out banner needs two things at once, a state of "out" and a running watch, so each is
// set alone before both. The error banner depends only on the model's error text, and dismissing
// it has to clear that text, not merely hide the widget.
TEST_F(WindowView, BannersForASignedOutWatchAndAFailedActionWithDismiss) {
    SignedOutBanner* signedOut = view->signedOutBanner();
    ActionErrorBanner* error = view->actionErrorBanner();
    EXPECT_FALSE(signedOut->isVisible()) << "the state is not known yet";
    model.setAuthState("out");
    EXPECT_FALSE(signedOut->isVisible()) << "signed out, but no watch runs";
    model.setRunning(true);
    EXPECT_TRUE(signedOut->isVisible());
    EXPECT_NE(signedOut->findChild<QLabel*>()->text().indexOf("Not signed in to Recreation.gov"),
              -1);
    model.setAuthState("in");
    EXPECT_FALSE(signedOut->isVisible());

    EXPECT_FALSE(error->isVisible());
    // The trailing underscore is there because "long" is a keyword. The text is made too long for
    // one line of the window, which the height check relies on.
    const std::string long_ =
        "The booking could not start because the booking window did not answer in time. Please "
        "try again in a moment, or open the booking window yourself and book there.";
    model.setActionError(long_);
    settle();
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), long_);
    EXPECT_EQ(error->objectName(), "booking-action-error");
    EXPECT_GT(error->height(), 60) << "a long text wraps instead of being cut";
    EXPECT_LE(error->width(), view->width());
    // The watch is still running from above, so this brings the signed-out banner back and both
    // banners are up together.
    model.setAuthState("out");
    settle();
    EXPECT_TRUE(chromeNames(*view).count("banner") && chromeNames(*view).count("action-error"))
        << "the banners publish their frames while shown";
    model.setAuthState("in");
    settle();
    // A hidden banner has to withdraw its frame, or whatever reads the frames would go on keeping
    // clear of an empty place.
    EXPECT_FALSE(chromeNames(*view).count("banner"));
    model.setActionError(std::string("The booking window is unavailable. Please try again."));
    // The new text replaces the old one in the banner already shown, with no settling in between.
    EXPECT_EQ(error->text(), "The booking window is unavailable. Please try again.");

    PlainButton* dismiss = buttonNamed<PlainButton>(error, "Dismiss");
    ASSERT_NE(dismiss, nullptr);
    // The click is delivered before this call returns, so the model and the banner can be checked
    // at once.
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(model.actionError());
    EXPECT_FALSE(error->isVisible());
}

TEST_F(WindowView, HeaderControlsActThroughTheModelAndPublishTheirFrames) {
    settle();
    // The whole set is compared: with no watch running there must be no "stop" among the names.
    EXPECT_EQ(chromeNames(*view),
              (std::set<QString>{"wordmark", "email-preview", "cart-status", "sound", "signin"}));
    for (const auto& [name, frame] : view->environment().chromeFrames()) {
        EXPECT_GE(frame.top(), 0) << name.toStdString();
        // These are floating-point rectangles, whose bottom is top plus height, so a frame may end
        // exactly at 52.
        EXPECT_LE(frame.bottom(), 52) << name.toStdString() << " lies in the header";
    }
    // The figures stand clear of every control in their band.
    const QRectF figures = view->figures()->geometry();
    // Rectangles that only share an edge do not count as intersecting, so the figures may touch a
    // control's frame but not enter it.
    for (const QRectF& frame : view->environment().chromeRects())
        EXPECT_FALSE(figures.intersects(frame));

    int stops = 0;
    std::vector<bool> mutes;
    // The two actions only record their calls, which lets the test tell a request sent by a click
    // from a change in the model.
    model.setStopAction([&] { ++stops; });
    model.setMuteAction([&](bool silent) { mutes.push_back(silent); });

    QAbstractButton* sound = buttonNamed(view.get(), "Turn sounds off");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->toolTip(), "Sounds are on");
    QTest::mouseClick(sound, Qt::LeftButton);
    // Turning sounds off asks for silence, so the value passed on is true.
    EXPECT_EQ(mutes, std::vector<bool>{true});
    EXPECT_FALSE(model.silent()) << "the hub's message changes the model, not the toggle";
    // Stands in for the hub's reply. The same button object changes its name, so the pointer found
    // earlier stays good while a search for the old name would now find nothing.
    model.setSilent(true);
    EXPECT_EQ(sound->accessibleName(), "Turn sounds on");
    EXPECT_EQ(sound->toolTip(), "Sounds are off");

    EXPECT_EQ(buttonNamed(view.get(), "Stop"), nullptr) << "no watch runs";
    model.setRunning(true);
    model.setAuthState("in");
    model.setArmed(true);
    // Starting the watch, signing in and arming all change the header, and the set of frames below
    // is right only after the layout has caught up.
    settle();
    QAbstractButton* stop = buttonNamed(view.get(), "Stop");
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(chromeNames(*view),
              (std::set<QString>{"wordmark", "email-preview", "cart-status", "sound", "stop"}))
        << "signed in: no chip";
    EXPECT_EQ(buttonNamed(view.get(), "Sign in"), nullptr);

    // The cart button's title follows the cart status: an attempt asks for review, a confirmed
    // reservation says so, and none gives the plain title back.
    ASSERT_NE(buttonNamed(view.get(), "Cart"), nullptr);
    CartAttemptStatus attempt;
    attempt.attemptID = "A-1";
    attempt.phase = CartStatusPhase::inCart;
    model.applyCartStatus({1, attempt});
    // The lookup compares whole names, so "Cart" does not match the longer review title. A null
    // here proves that the title was replaced.
    EXPECT_EQ(buttonNamed(view.get(), "Cart"), nullptr);
    QAbstractButton* review = buttonNamed(view.get(), "Cart \u00B7 Review");
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->text(), "Cart \u00B7 Review");
    model.applyCartStatus({2, std::nullopt});
    EXPECT_NE(buttonNamed(view.get(), "Cart"), nullptr);
}

TEST_F(WindowView, ThePopoversOpenBelowTheirControlsAndCloseBackToTheirFlags) {
    // The content is made by a function that receives the parent. Passing that parent to the label
    // hands it the ownership, and the fixed size gives the popover something definite to fit.
    view->setPopoverContent(WindowPopoverKind::account, [](QWidget* parent) {
        auto* label = new QLabel(QStringLiteral("account"), parent);
        label->setFixedSize(200, 80);
        return label;
    });
    // Without content there is nothing to open.
    QTest::mouseClick(view->header()->emailPreviewButton(), Qt::LeftButton);
    EXPECT_FALSE(view->popoverShown(WindowPopoverKind::emailPreview));

    QAbstractButton* chip = buttonNamed(view.get(), "Sign in");
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(view->popoverShown(WindowPopoverKind::account));
    WindowPopover* popover = view->popover(WindowPopoverKind::account);
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    // Both sides of the comparison are in screen coordinates. A y equal to the chip's height is
    // the first row below it, so equal values mean that the popover hangs there without a gap.
    const QPoint chipBottom = chip->mapToGlobal(QPoint(chip->width() / 2, chip->height()));
    EXPECT_EQ(popover->geometry().top(), chipBottom.y()) << "it hangs from the chip";

    // The popover closes itself here, not through the view's setter, and the view's flag has to
    // follow. Were it left true, the view would believe a closed popover was still open.
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_FALSE(view->popoverShown(WindowPopoverKind::account));

    // The tray's "Account…" opens it from the placeholder once signed in.
    model.setAuthState("in");
    view->openAccount();
    EXPECT_TRUE(view->popoverShown(WindowPopoverKind::account));
    view->setPopoverShown(WindowPopoverKind::account, false);
    // Clearing the flag from code removes the popover as well: the view no longer has one to
    // return.
    EXPECT_EQ(view->popover(WindowPopoverKind::account), nullptr);
}

}  // namespace
}  // namespace tarnbell::testing
