// "sign_in", "save_credentials" and "forget_credentials" through the hub, with the real booking
// window and keyring: what each refuses and why, what an account change does to arming, the
// session watcher and the browser's session, and what a failed write leaves behind.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/model/settings_store.h"
#include "tests/shell/session/session_desk.h"

namespace tarnbell {
namespace {

using testing::EMAIL;
using testing::OK;
using testing::OTHER_EMAIL;
using testing::OTHER_PASSWORD;
using testing::PASSWORD;
using testing::pumpUntil;
using testing::SessionDesk;
using testing::text;

QVariantMap refused(const std::string& error) {
    return QVariantMap{{"ok", false}, {"error", QString::fromStdString(error)}};
}

std::optional<std::string> storedPassword(SessionDesk& desk, const std::string& email) {
    return desk.inside([&] { return Keychain::read(email); });
}

void arm(SessionDesk& desk) {
    desk.inside([] {
        SettingsStore::shared()->mutate([](Settings& settings) {
            settings.autoOpen = true;
            settings.autoCheckout = true;
        });
    });
}

TEST(AccountCommands, WhatIsTypedIsCheckedBeforeAnythingChanges) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    arm(desk);
    const int epoch = desk.sessionEpoch();
    const QVariant none = QVariant::fromValue(nullptr);

    struct Case {
        const char* name;
        QVariant email;
        QVariant password;
        QVariantMap reply;
    };
    const Case cases[] = {
        {"white space for an e-mail", text(" \t\n "), text(PASSWORD),
         refused("Enter your email address.")},
        {"no e-mail", none, text(PASSWORD), refused("Enter your email address.")},
        {"another account without a password", text(OTHER_EMAIL), none,
         refused("Enter the password for this account.")},
        {"an empty password", text(EMAIL), text(""),
         refused("Enter the password for this account.")},
        // The saved address in other letter case, nothing typed: the stored password serves.
        {"the saved account, nothing new", text(" Camper@Example.COM\n"), none, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desk.save(c.email, c.password), c.reply);
        EXPECT_EQ(desk.stored().accountEmail, EMAIL);
        EXPECT_TRUE(desk.stored().autoOpen);
        EXPECT_EQ(desk.sessionEpoch(), epoch);
        EXPECT_FALSE(desk.watcher->sessionChanging());
        EXPECT_FALSE(desk.f.window->isResettingSession());
        EXPECT_EQ(storedPassword(desk, EMAIL), PASSWORD);
    }
    // Without a stored password the saved account needs one typed.
    desk.inside([] { Keychain::forget(); });
    EXPECT_EQ(desk.save(text(EMAIL), none), refused("Enter the password for this account."));

    // The same account with a new password: stored, and nothing else touched.
    EXPECT_EQ(desk.save(text(EMAIL), text(OTHER_PASSWORD)), OK);
    EXPECT_EQ(storedPassword(desk, EMAIL), OTHER_PASSWORD);
    EXPECT_TRUE(desk.stored().autoOpen);
    EXPECT_EQ(desk.sessionEpoch(), epoch);
    EXPECT_FALSE(desk.f.window->isResettingSession());
    testing::expectSecretNowhere(PASSWORD, desk.everythingSaid());
    testing::expectSecretNowhere(OTHER_PASSWORD, desk.everythingSaid());
}

TEST(AccountCommands, NoAccountActionWhileABookingOwnsTheWindow) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    arm(desk);
    const std::string busy = "Finish or close the current booking before changing sign-in.";
    auto tryAll = [&](const char* why) {
        SCOPED_TRACE(why);
        EXPECT_EQ(desk.save(text(OTHER_EMAIL), text(OTHER_PASSWORD)), refused(busy));
        EXPECT_EQ(desk.call("forget_credentials"), refused(busy));
        EXPECT_EQ(desk.call("sign_in"), refused(busy));
        EXPECT_EQ(desk.stored().accountEmail, EMAIL);
        EXPECT_TRUE(desk.stored().autoOpen) << "a refusal leaves arming alone";
        EXPECT_EQ(storedPassword(desk, EMAIL), PASSWORD);
        EXPECT_FALSE(storedPassword(desk, OTHER_EMAIL));
        EXPECT_FALSE(desk.watcher->sessionChanging());
    };

    // A booking attempt the user started by hand.
    BookArguments book;
    book.url = desk.f.site.campsiteURL("70412");
    book.keys = {"232447|70412|2030-06-14"};
    // Used just now: an attempt without dates lapses only after the window went unused.
    desk.hub->bookingState().noteWindowUsed(testing::ManualClock::START);
    ASSERT_EQ(desk.inside([&] { return desk.booking->handleBook(book); }), OK);
    ASSERT_TRUE(desk.inside([&] { return desk.booking->currentToken(); }));
    tryAll("an attempt is current");
    desk.inside([&] { desk.booking->clearCurrent(desk.booking->currentToken()); });

    // A grab still driving the page.
    desk.hub->bookingState().keepGrabActiveUntil(testing::ManualClock::START + 30);
    tryAll("a grab is active");
    desk.hub->bookingState().endGrabActivity();
}

TEST(AccountCommands, ForgettingWipesTheSessionAndRefusesAnotherChangeUntilItIsDone) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    ASSERT_EQ(desk.signInByCheck(true), AuthState::signedIn);
    arm(desk);
    const int epoch = desk.sessionEpoch();

    ASSERT_EQ(desk.call("forget_credentials"), OK);
    ASSERT_TRUE(desk.f.window->isResettingSession());
    EXPECT_TRUE(desk.watcher->sessionChanging());
    EXPECT_EQ(desk.sessionEpoch(), epoch + 1);
    EXPECT_EQ(desk.watcher->state(), AuthState::unknown);
    EXPECT_FALSE(desk.stored().autoOpen);
    EXPECT_FALSE(desk.stored().autoCheckout);

    // While the wipe runs: no other change; a sign-in waits for it.
    const std::string wiping =
        "The previous account is still signing out. Try Sign In again in a moment.";
    EXPECT_EQ(desk.call("forget_credentials"), refused(wiping));
    EXPECT_EQ(desk.save(text(OTHER_EMAIL), text(OTHER_PASSWORD)), refused(wiping));
    EXPECT_EQ(desk.call("sign_in"), OK);
    EXPECT_EQ(desk.f.window->afterSessionReset.size(), 1u);

    // The wipe leaves the log-in page, signed out, with the account and its password gone; the
    // sign-in that waited for it then checks and tells the user that nobody is signed in.
    ASSERT_TRUE(desk.changeSettled());
    EXPECT_EQ(desk.stored().accountEmail, "");
    EXPECT_FALSE(storedPassword(desk, EMAIL));
    EXPECT_EQ(desk.pageSays(), "out") << "the site's session cookie went with the wipe";
    EXPECT_FALSE(desk.booking->cartStatusSnapshot().attempt);
    ASSERT_TRUE(desk.advanceWait(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS));
    ASSERT_TRUE(pumpUntil([&] { return desk.banners->banners().size() == 1; }));
    EXPECT_EQ(desk.banners->banners()[0].body,
              "You are signed out. Use the Sign in button in the app.");
    EXPECT_EQ(desk.watcher->state(), AuthState::signedOut);
}

TEST(AccountCommands, AKeychainThatCannotBeWrittenChangesNoAccount) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    const int epoch = desk.sessionEpoch();
    Keychain::installStore(std::make_shared<NoSecretStore>());
    EXPECT_EQ(desk.save(text(OTHER_EMAIL), text(OTHER_PASSWORD)),
              refused("Could not write to the keyring. Your sign-in was not changed."));
    EXPECT_EQ(desk.stored().accountEmail, EMAIL);
    EXPECT_FALSE(desk.watcher->sessionChanging());
    EXPECT_EQ(desk.sessionEpoch(), epoch + 1) << "checks begun under the old account stop";
    EXPECT_EQ(desk.watcher->state(), AuthState::unknown);
    EXPECT_FALSE(desk.f.window->isResettingSession()) << "the session was not wiped";
}

// Settings that cannot be written: the whole change (e-mail and password) stays in force for
// this session, as the reply says, so nothing the user typed is lost.
TEST(AccountCommands, AnAccountChangeTheSettingsCannotHoldIsKeptForTheSession) {
    SessionDesk desk(testing::siteWithAccount(OTHER_EMAIL, OTHER_PASSWORD));
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    std::filesystem::remove(desk.f.folder.path("settings.json"));
    std::filesystem::create_directories(desk.f.folder.path("settings.json"));

    EXPECT_EQ(desk.save(text(OTHER_EMAIL), text(OTHER_PASSWORD)),
              refused(SettingsStore::NOT_A_FILE_ERROR_TEXT));
    EXPECT_EQ(desk.stored().accountEmail, OTHER_EMAIL);
    EXPECT_EQ(storedPassword(desk, OTHER_EMAIL), OTHER_PASSWORD);
    // The account changed for this session: the old session is wiped and the new one signs in.
    ASSERT_TRUE(desk.changeSettled());
    EXPECT_EQ(desk.signInByCheck(true), AuthState::signedIn);
    ASSERT_FALSE(desk.f.site.signInRequests().empty());
    EXPECT_EQ(desk.f.site.signInRequests().back().email, OTHER_EMAIL);
    EXPECT_TRUE(desk.f.site.signInRequests().back().accepted);
}

// The same for forgetting: the account goes for this session, its password and browser session
// with it, and the reply says the settings could not hold it.
TEST(AccountCommands, ForgettingTheSettingsCannotHoldIsKeptForTheSession) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    std::filesystem::remove(desk.f.folder.path("settings.json"));
    std::filesystem::create_directories(desk.f.folder.path("settings.json"));

    EXPECT_EQ(desk.call("forget_credentials"), refused(SettingsStore::NOT_A_FILE_ERROR_TEXT));
    EXPECT_EQ(desk.stored().accountEmail, "");
    EXPECT_FALSE(storedPassword(desk, EMAIL));
    ASSERT_TRUE(desk.changeSettled());
    EXPECT_EQ(desk.watcher->state(), AuthState::signedOut);
}

// A keyring that takes its time (an unlock prompt answered late) or cannot delete: the reply is
// the keyring's own answer, never "not changed" for a password written a moment later, nor
// "ok" for a password still stored.
class SlowKeyring : public SecretStore {
  public:
    SlowKeyring(double answerSeconds, double boundSeconds)
        : answerSeconds_(answerSeconds), boundSeconds_(boundSeconds) {}
    KeychainLookup read(const std::string&, const std::string&) override {
        return KeychainLookup::missing();
    }
    bool write(const std::string&, const std::string& account, const std::string&) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(answerSeconds_));
        written.set(account);
        return true;
    }
    bool deleteService(const std::string&) override { return deletes; }
    bool hasItem(const std::string&, const std::string&) override { return false; }
    double callBoundSeconds() const override { return boundSeconds_; }

    std::atomic<bool> deletes{true};
    Locked<std::string> written;

  private:
    double answerSeconds_;
    double boundSeconds_;
};

TEST(AccountCommands, AKeyringUnlockedLateStillAnswersTheSave) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    desk.hub->setOffMainWaitSeconds(0.2);  // the hub's usual wait, shortened
    auto keyring = std::make_shared<SlowKeyring>(0.8, 3);
    Keychain::installStore(keyring);
    EXPECT_EQ(desk.save(text(OTHER_EMAIL), text(OTHER_PASSWORD)), OK);
    EXPECT_EQ(keyring->written.get(), OTHER_EMAIL);
    EXPECT_EQ(desk.stored().accountEmail, OTHER_EMAIL);
    ASSERT_TRUE(desk.changeSettled());

    // A keyring that outlasts even its own bound: the reply does not say nothing changed.
    auto silent = std::make_shared<SlowKeyring>(2.5, 0.2);
    Keychain::installStore(silent);
    EXPECT_EQ(desk.save(text(EMAIL), text(PASSWORD)),
              refused("The keyring did not answer in time. Unlock it, then save again."));
    EXPECT_EQ(desk.stored().accountEmail, OTHER_EMAIL);
    // The late write still lands, before the desk and its keyring go.
    EXPECT_TRUE(pumpUntil([&] { return silent->written.get() == EMAIL; }));
}

TEST(AccountCommands, APasswordTheKeyringKeepsIsNotReportedForgotten) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.changeSettled());
    auto keyring = std::make_shared<SlowKeyring>(0, 10);
    keyring->deletes = false;
    Keychain::installStore(keyring);
    EXPECT_EQ(desk.call("forget_credentials"),
              refused("The account was forgotten, but its password could not be removed from "
                      "the keyring."));
    EXPECT_EQ(desk.stored().accountEmail, "") << "the rest of the forgetting still happens";
    ASSERT_TRUE(desk.changeSettled());
}

TEST(AccountCommands, SignInWithoutABookingWindowSaysSo) {
    SessionDesk desk;
    desk.booking->adopt(nullptr);
    EXPECT_EQ(desk.call("sign_in"), refused("Couldn't open the Recreation.gov window. Try again."));
    desk.booking->adopt(desk.f.window.get());
}

TEST(AccountCommands, ClosingTheBookingWindowDuringTheWipeStillEndsTheChange) {
    SessionDesk desk;
    ASSERT_EQ(desk.save(text(EMAIL), text(PASSWORD)), OK);
    ASSERT_TRUE(desk.f.window->isResettingSession());
    ASSERT_TRUE(desk.watcher->sessionChanging());
    // The user closes the booking window before the wipe is done, and the window goes.
    desk.inside([&] { desk.booking->bookingClosed(); });
    desk.f.window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pumpUntil([&] { return !desk.watcher->sessionChanging(); }))
        << "sign-in checks, grabs and bookings would wait for a relaunch";
    EXPECT_EQ(desk.watcher->state(), AuthState::signedOut);
    EXPECT_FALSE(desk.booking->cartStatusSnapshot().attempt);
}

}  // namespace
}  // namespace tarnbell
