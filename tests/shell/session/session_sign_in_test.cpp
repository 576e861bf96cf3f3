// Keeping the booking browser signed in, through the real booking window on the imitation site
// with the password in a real keyring: signed out by the site and signed back in, a password the
// site refuses, a sleep in the middle of a sign-in and an account change in the middle of a check.

#include "tests/shell/session/session_desk.h"

namespace tarnbell {
namespace {

using testing::EMAIL;
using testing::OK;
using testing::OTHER_EMAIL;
using testing::OTHER_PASSWORD;
using testing::PASSWORD;
using testing::pumpFor;
using testing::pumpUntil;
using testing::SessionDesk;
using testing::text;

TEST(SessionSignIn, SignedOutByTheSiteTheBrowserSignsBackInWithTheStoredPassword) {
    SessionDesk desk;
    // Saving the account wipes the browser's session and leaves it signed out on the log-in page.
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    EXPECT_EQ(desk.watcher->state(), AuthState::signedOut);
    EXPECT_EQ(desk.sessionEpoch(), 1);
    // Stopping the previous account's automation keeps the watcher's hands off the window for
    // a while; the site signs the browser out later.
    desk.handsOffPassed();

    EXPECT_EQ(desk.signInByCheck(false), AuthState::signedIn);
    EXPECT_EQ(desk.watcher->state(), AuthState::signedIn);
    ASSERT_EQ(desk.f.site.signInRequests().size(), 1u);
    EXPECT_TRUE(desk.f.site.signInRequests()[0].accepted) << "the password reached the form intact";

    // The site ends the session; the page shows it, the next check signs in again.
    desk.f.site.expireSessions();
    ASSERT_TRUE(pumpUntil([&] { return desk.pageSays() == "out"; }));
    EXPECT_EQ(desk.signInByCheck(false), AuthState::signedIn);
    ASSERT_EQ(desk.f.site.signInRequests().size(), 2u);
    EXPECT_TRUE(desk.f.site.signInRequests()[1].accepted);
    EXPECT_EQ(desk.recorder->announced(), (std::vector<std::string>{"out", "in", "out", "in"}));
    int backIn = 0;
    for (const auto& message : desk.recorder->messages()) {
        backIn += message.get("text") ==
                  std::optional<JSONValue>(JSONValue(std::string("Signed back in automatically.")));
    }
    EXPECT_EQ(backIn, 2);
    EXPECT_TRUE(desk.banners->banners().empty());
    testing::expectSecretNowhere(PASSWORD, desk.everythingSaid());
}

TEST(SessionSignIn, APasswordTheSiteRefusesIsSubmittedOnceAndToldOnce) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(OTHER_PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    desk.handsOffPassed();

    desk.startCheck(false);
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS));
    ASSERT_TRUE(desk.advanceWait(LOGIN_RETRY_DELAY_SECONDS));
    // The site answers on its log-in page; 8 s later the page still reads signed out.
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::AFTER_SIGN_IN_SECONDS, [&] {
        return desk.f.site.signInRequests().size() == 1 &&
               desk.f.text("document.querySelector('.sign-in-error').hidden ? 'no' : 'yes'") ==
                   "yes";
    }));
    EXPECT_EQ(desk.finishCheck(), AuthState::signedOut);
    // The confirmation 20 s later tells the user, once.
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::CONFIRM_SECONDS));
    ASSERT_TRUE(pumpUntil([&] { return desk.banners->banners().size() == 1; }));
    EXPECT_EQ(desk.banners->banners()[0].body,
              "Automatic sign-in did not finish. Open the booking window and sign in there.");

    // Later checks neither submit the refused password again nor tell again.
    for (int round = 0; round < 2; ++round) {
        desk.startCheck(false);
        ASSERT_TRUE(desk.advanceWait(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS));
        EXPECT_EQ(desk.finishCheck(), AuthState::signedOut);
    }
    EXPECT_EQ(desk.f.site.signInRequests().size(), 1u);
    EXPECT_FALSE(desk.f.site.signInRequests()[0].accepted);
    EXPECT_EQ(desk.banners->banners().size(), 1u);
    EXPECT_EQ(desk.watcher->state(), AuthState::signedOut);
    testing::expectSecretNowhere(OTHER_PASSWORD, desk.everythingSaid());
}

TEST(SessionSignIn, ASleepInTheMiddleOfASignInStopsItAndTheWakeChecksAgain) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    desk.handsOffPassed();
    // The watcher's own thread; the change's nudge starts its first check at once.
    desk.inside([&] { desk.watcher->start(); });
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS));
    // The log-in page is loading for the sign-in when the computer goes to sleep.
    ASSERT_TRUE(pumpUntil([&] {
        const auto sleeps = desk.clock->sleeps();
        return desk.clock->sleepers() == 1 && sleeps.back() == LOGIN_RETRY_DELAY_SECONDS;
    }));
    desk.f.sleep.announce(true);
    EXPECT_EQ(desk.watcher->state(), AuthState::unknown);
    EXPECT_TRUE(desk.watcher->sleeping());
    desk.clock->advance(LOGIN_RETRY_DELAY_SECONDS);
    // The sign-in stopped at its next step: no form was filled, and the check ends unreadable.
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::AFTER_SIGN_IN_SECONDS));
    ASSERT_TRUE(pumpUntil([&] {
        const auto sleeps = desk.clock->sleeps();
        return desk.clock->sleepers() == 1 && sleeps.back() == AUTH_RETRY_UNKNOWN_SECONDS;
    }));
    EXPECT_TRUE(desk.f.site.signInRequests().empty());
    EXPECT_EQ(desk.watcher->state(), AuthState::unknown);

    // The wake checks at once, without waiting out the 25 s, and signs in.
    desk.f.sleep.announce(false);
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS));
    ASSERT_TRUE(desk.advanceWait(LOGIN_RETRY_DELAY_SECONDS));
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::AFTER_SIGN_IN_SECONDS, [&] {
        return desk.f.site.hasSession() && desk.f.window->pageIsReady() && desk.path() == "/";
    }));
    ASSERT_TRUE(pumpUntil([&] { return desk.watcher->state() == AuthState::signedIn; }));
    EXPECT_EQ(desk.f.site.signInRequests().size(), 1u);
}

TEST(SessionSignIn, AnAccountChangeInTheMiddleOfACheckDiscardsItsReading) {
    ImitationBookingSite::Script slow = testing::siteWithAccount(OTHER_EMAIL, OTHER_PASSWORD);
    slow.appScriptDelayMs = 3000;
    SessionDesk desk(slow);
    desk.f.window->load(QUrl(QString::fromStdString(desk.f.site.campsiteURL("70412"))));
    // The check waits for the slow page to finish loading.
    desk.startCheck(false);
    ASSERT_TRUE(pumpUntil([&] { return !desk.f.site.pagesServed().empty(); }));
    pumpFor(300);
    EXPECT_FALSE(desk.f.window->pageIsReady());

    desk.f.site.edit([](ImitationBookingSite::Script& s) { s.appScriptDelayMs = 120; });
    ASSERT_EQ(desk.save(text(OTHER_EMAIL), text(OTHER_PASSWORD)), OK);
    EXPECT_TRUE(desk.watcher->sessionChanging());
    EXPECT_EQ(desk.finishCheck(), AuthState::unknown);
    EXPECT_TRUE(desk.f.site.signInRequests().empty());

    // The wipe ends the change signed out, on the log-in page, with nothing of a booking left;
    // the next check signs the new account in.
    ASSERT_TRUE(desk.changeSettled());
    EXPECT_EQ(desk.watcher->state(), AuthState::signedOut);
    EXPECT_FALSE(desk.booking->cartStatusSnapshot().attempt);
    // The user's Sign In, as the account popover asks for it after a change.
    EXPECT_EQ(desk.signInByCheck(true), AuthState::signedIn);
    ASSERT_EQ(desk.f.site.signInRequests().size(), 1u);
    EXPECT_EQ(desk.f.site.signInRequests()[0].email, OTHER_EMAIL);
    testing::expectSecretNowhere(OTHER_PASSWORD, desk.everythingSaid());
}

}  // namespace
}  // namespace tarnbell
