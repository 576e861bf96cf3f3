// The account popover on the offscreen platform with real typing and clicks: which section
// shows, when Sign In is enabled, the commands that reach a recording bridge, the texts of their
// failures, and the wait for a sign-in the site never confirms.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "shell/account/views/account_popover_view.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/popover_snapshot.h"

namespace tarnbell {
namespace {

using testing::pumpFor;
using testing::pumpUntil;

// Works the popover through its widgets, over a real AccountSheetModel whose commands end in the
// fixture's answer(). Keys and clicks change the model, its commands are recorded in `sent`, and
// the outcome is read back from the widgets. News of the session comes in through setAuthState.
// Two kinds of time are involved: the model reads `now`, which tests move by hand, while the
// view's confirmation wait runs in the event loop, so an attempt is given up after both have
// passed.
struct Sent {
    std::string method;
    QVariantList arguments;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// GoogleTest prints a failed comparison through this; it gives the number of arguments, which
// keeps the password out of the test output.
void PrintTo(const Sent& sent, std::ostream* out) {
    *out << sent.method << "(" << sent.arguments.size() << " arguments)";
}

class AccountPopover : public ::testing::Test {
  protected:
    AccountPopover() {
        // A short wait, so that the tests need not sit through the real one.
        view.setConfirmationWait(40);
        view.show();
    }

    // Answers in order; once they run out, every command succeeds.
    BridgeCallResult answer(const std::string& method, const QVariantList& arguments) {
        sent.push_back({method, arguments});
        // Lets a test queue replies just for the commands whose outcome matters to it.
        if (answers.empty()) {
            return BridgeCallResult{QVariantMap{{"ok", true}}};
        }
        BridgeCallResult next = answers.front();
        answers.pop_front();
        return next;
    }
    void type(QLineEdit* field, const QString& text) {
        // Clearing the field first means that an empty `text` leaves it empty, since keyClicks
        // then types nothing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    void clickSignIn() { QTest::mouseClick(view.signInButton(), Qt::LeftButton); }

    double now = 5000;
    std::vector<Sent> sent;
    std::deque<BridgeCallResult> answers;
    AccountSheetModel model{[this](const std::string& method, const QVariantList& arguments) {
                                return answer(method, arguments);
                            },
                            [this] { return now; }};
    // Declared after the model it is built on, so it is also destroyed before it.
    AccountPopoverView view{model, "out", QColor("#1F2E47"), QColor("#C9682E")};
};

TEST_F(AccountPopover, SigningInSavesTheAccountStartsTheSignInAndShowsTheAccountOnceConfirmed) {
    ASSERT_FALSE(view.showsSignedIn());
    EXPECT_FALSE(view.signInButton()->isEnabled());
    type(view.emailField(), QStringLiteral("  Ann@Example.org "));
    EXPECT_FALSE(view.signInButton()->isEnabled()) << "no password yet";
    type(view.passwordField(), QStringLiteral("pw 1"));
    // The model holds the address as typed; the spaces go when it is sent, as the first command
    // below shows.
    EXPECT_EQ(model.email(), "  Ann@Example.org ");
    EXPECT_EQ(model.password(), "pw 1");
    ASSERT_TRUE(view.signInButton()->isEnabled());
    testing::snapshotPopover(view, "account-form");

    clickSignIn();
    // One click sends both commands, the save first. No replies are queued, so both succeed.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Sent{"save_credentials", {"Ann@Example.org", "pw 1"}}));
    EXPECT_EQ(sent[1], (Sent{"sign_in", {}}));
    EXPECT_TRUE(view.hintShown());
    EXPECT_FALSE(view.statusShown()) << "\"Saved.\" gives way once the sign-in starts";
    EXPECT_FALSE(view.signInButton()->isEnabled()) << "one attempt at a time";
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    EXPECT_EQ(view.passwordField()->placeholderText(), "Password (saved)");
    testing::snapshotPopover(view, "account-pending");

    // The view was built in state "out", so this "in" confirms the new account without another
    // "out" before it.
    view.setAuthState("in");
    ASSERT_TRUE(view.showsSignedIn());
    EXPECT_FALSE(view.hintShown());
    bool savedShown = false;
    // isVisibleTo leaves out labels in a hidden section, which findChildren returns as well.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        savedShown |=
            label->isVisibleTo(&view) && label->text() == "Saved sign-in: Ann@Example.org";
    }
    EXPECT_TRUE(savedShown);
    testing::snapshotPopover(view, "account-signed-in");
    // A light ink stands on the dark sheet of the watching window.
    AccountPopoverView dark(model, "in", QColor(235, 235, 245), QColor("#E8A15C"));
    EXPECT_TRUE(dark.showsSignedIn());
    // Lightness runs from 0 to 255. The ink's is 240, so the sheet must fall in the darker half.
    EXPECT_LT(dark.palette().color(QPalette::Window).lightness(), 128);
    testing::snapshotPopover(dark, "account-signed-in-dark", QColor(20, 24, 40));

    // The auth state is still "in" here; the pending account change is what brings the form back.
    QTest::mouseClick(view.changeAccountButton(), Qt::LeftButton);
    EXPECT_EQ(sent.back(), (Sent{"forget_credentials", {}}));
    EXPECT_FALSE(view.showsSignedIn()) << "the form shows while the old session still reads in";
    EXPECT_TRUE(view.emailField()->text().isEmpty());
    EXPECT_EQ(view.passwordField()->placeholderText(), "Password");
}

// Return in the form submits it as Sign In does, from either field, and only when Sign In
// could be pressed.
TEST_F(AccountPopover, ReturnSubmitsTheFormWhenItIsComplete) {
    type(view.emailField(), QStringLiteral("ann@example.org"));
    QTest::keyClick(view.emailField(), Qt::Key_Return);
    EXPECT_TRUE(sent.empty()) << "no password yet";

    type(view.passwordField(), QStringLiteral("pw"));
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Sent{"save_credentials", {"ann@example.org", "pw"}}));
    EXPECT_EQ(sent[1], (Sent{"sign_in", {}}));
    // Key_Enter is the keypad's key, a different code from Key_Return, and it is held back by the
    // pending attempt as well.
    QTest::keyClick(view.emailField(), Qt::Key_Enter);
    EXPECT_EQ(sent.size(), 2u) << "one attempt at a time";
}

TEST_F(AccountPopover, SignInIsEnabledOnlyForACompleteFormAndSendsNothingOtherwise) {
    // Seeding the model after the view was built must reach the fields too.
    model.seed("ann@example.org", true);
    // The saved address, any letter case, with its stored password: no password needed.
    EXPECT_EQ(view.emailField()->text(), "ann@example.org");
    EXPECT_EQ(view.passwordField()->placeholderText(), "Password (saved)");
    type(view.emailField(), QStringLiteral(" ANN@example.org  "));
    EXPECT_TRUE(view.signInButton()->isEnabled());

    struct Case {
        QString email;
        QString password;
        bool enabled;
        const char* placeholder;
    };
    // The placeholder depends on whether the typed address matches the saved one, not on the
    // password: bob@ reads "Password" even with one typed, while Ann@ matches ann@ and needs none.
    const std::vector<Case> cases = {
        {"   ", "", false, "Password"},
        {"   ", "secret", false, "Password"},
        {"bob@example.org", "", false, "Password"},
        {"bob@example.org", "secret", true, "Password"},
        {"Ann@Example.org", "", true, "Password (saved)"},
    };
    for (const Case& c : cases) {
        type(view.emailField(), c.email);
        type(view.passwordField(), c.password);
        EXPECT_EQ(view.signInButton()->isEnabled(), c.enabled) << c.email.toStdString();
        EXPECT_EQ(view.passwordField()->placeholderText(), c.placeholder);
    }
    type(view.emailField(), QStringLiteral("  "));
    clickSignIn();
    EXPECT_TRUE(sent.empty()) << "a disabled Sign In sends nothing";

    // The stored password is reused: straight to "sign_in".
    type(view.emailField(), QStringLiteral("ann@example.org"));
    type(view.passwordField(), QString());
    clickSignIn();
    // Nothing about the account changed, so the save step sends no command of its own.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "sign_in");
}

TEST_F(AccountPopover, FailedCommandsShowTheirTextsInTheStatusLineUntilTheNextSuccess) {
    type(view.emailField(), QStringLiteral("ann@example.org"));
    type(view.passwordField(), QStringLiteral("pw"));
    struct Case {
        BridgeCallResult reply;
        QString status;
    };
    const std::vector<Case> cases = {
        {BridgeCallResult{QVariantMap{{"ok", false}}}, "Couldn't save."},
        {BridgeCallResult{QVariantMap{{"ok", false}, {"error", ""}}}, "Couldn't save."},
        {BridgeCallResult{
             QVariantMap{{"ok", false}, {"error", "The password could not be stored."}}},
         "The password could not be stored."},
        {BridgeCallResult{}, "Couldn't save."},
    };
    for (const Case& c : cases) {
        // Just the save has a failing reply queued. A sign_in sent after it would get the default
        // success and show up as sent.back().
        answers = {c.reply};
        clickSignIn();
        ASSERT_TRUE(view.statusShown());
        EXPECT_EQ(view.statusLine()->text(), c.status);
        EXPECT_EQ(sent.back().method, "save_credentials") << "no sign-in after a failed save";
        EXPECT_EQ(view.passwordField()->text(), "pw") << "what the user typed stays";
    }
    testing::snapshotPopover(view, "account-error");

    // Saved, but the sign-in could not start: the button is free again.
    answers = {BridgeCallResult{QVariantMap{{"ok", true}}},
               BridgeCallResult{QVariantMap{{"ok", false}}}};
    clickSignIn();
    EXPECT_EQ(view.statusLine()->text(), "Couldn't start sign-in. Try again.");
    EXPECT_FALSE(view.hintShown());
    // The save went through, so the stored password keeps the form complete although the attempt
    // failed.
    EXPECT_TRUE(view.signInButton()->isEnabled());
    for (const char* text : {"pw", "pw 1"}) {
        EXPECT_EQ(view.statusLine()->text().toStdString().find(text), std::string::npos)
            << "the password never reaches a text";
    }
}

TEST_F(AccountPopover, ASignInTheSiteNeverConfirmsIsDroppedAfterTheWaitWhileOpenOnly) {
    model.seed("ann@example.org", true);
    clickSignIn();
    ASSERT_TRUE(model.attemptedAt());
    // Closed during the wait: nothing happens while it is closed.
    view.hide();
    // The model's clock is now past the limit, so being closed is all that keeps the attempt alive
    // while events are pumped.
    now += AccountSheetModel::STALE_ATTEMPT_SECONDS;
    pumpFor(150);
    EXPECT_TRUE(model.attemptedAt());
    EXPECT_TRUE(model.status().empty());

    // Reopened: a fresh wait, then the attempt is given up with its sentence.
    view.show();
    // `now` already passed the limit while the popover was closed, so the attempt goes as soon as
    // the view's new wait runs out.
    ASSERT_TRUE(pumpUntil([&] { return !model.attemptedAt(); }));
    EXPECT_EQ(view.statusLine()->text(), AccountSheetModel::STALE_ATTEMPT_TEXT);
    EXPECT_FALSE(view.hintShown());
    EXPECT_TRUE(view.signInButton()->isEnabled());

    // A confirmation inside the wait ends it quietly.
    clickSignIn();
    view.setAuthState("in");
    // Twice the limit passes, so an attempt still standing after the confirmation would be dropped
    // here and leave its sentence in the status.
    now += 2 * AccountSheetModel::STALE_ATTEMPT_SECONDS;
    pumpFor(150);
    EXPECT_TRUE(view.showsSignedIn());
    EXPECT_TRUE(model.status().empty());
}

}  // namespace
}  // namespace tarnbell
