// The account popover's model: validation, the three account commands' replies and the
// sign-in states during an account change.

#include <gtest/gtest.h>

#include <vector>

#include "shell/account/account_popover_model.h"

namespace tarnbell {
namespace {

// Drives AccountSheetModel without a view or a real bridge, through the two functions it is built
// with: one that sends a command and one that tells the time. A command is recorded in `sent` and
// answered with the reply at the front of `answers`, so a test queues one reply for every command
// it expects before it calls save, signIn or changeAccount. The result is then read back from the
// model's status, fields and saved account. Time stands still unless a test moves `now`.
struct Sent {
    std::string method;
    QVariantList arguments;
};

class AccountModel : public ::testing::Test {
  protected:
    double now = 1000;
    std::vector<Sent> sent;
    std::vector<BridgeCallResult> answers;
    AccountSheetModel model{[this](const std::string& method, const QVariantList& arguments) {
                                sent.push_back({method, arguments});
                                BridgeCallResult next = answers.front();
                                answers.erase(answers.begin());
                                return next;
                            },
                            [this] { return now; }};

    static BridgeCallResult reply(QVariantMap map) { return BridgeCallResult{map}; }
};

TEST_F(AccountModel, SavingValidatesAndReusesTheStoredPassword) {
    // Spaces alone count as no address. The password is missing too, but the address is checked
    // first.
    model.setEmail("   ");
    EXPECT_FALSE(model.save());
    EXPECT_EQ(model.status(), "Enter your email address.");
    model.setEmail("me@example.org");
    EXPECT_FALSE(model.save());
    EXPECT_EQ(model.status(), "Enter the password for this account.");
    EXPECT_TRUE(sent.empty());

    model.seed("me@example.org", true);
    // Differs from the seeded address in case and surrounding whitespace alone, so the stored
    // password still applies and save succeeds without sending a command.
    model.setEmail("  ME@Example.org \n");
    EXPECT_TRUE(model.canReuseSavedPassword());
    EXPECT_TRUE(model.save());
    EXPECT_TRUE(sent.empty());

    // The saved address in other letters with a new password: no account change.
    model.setPassword(" secret ");
    answers = {reply({{"ok", true}})};
    EXPECT_TRUE(model.save());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "save_credentials");
    // The address is trimmed but keeps its typed case; the password goes out untouched, because
    // its spaces may belong to it.
    EXPECT_EQ(sent[0].arguments, (QVariantList{QString("ME@Example.org"), QString(" secret ")}));
    EXPECT_FALSE(model.changingAccount());
    EXPECT_EQ(model.password(), "");
    EXPECT_EQ(model.savedEmail(), "ME@Example.org");
    EXPECT_EQ(model.status(), "Saved.");
    EXPECT_EQ(model.status().find("secret"), std::string::npos);
}

TEST_F(AccountModel, FailuresShowTheHubsTextOrTheActionsOwn) {
    model.setEmail("new@example.org");
    model.setPassword("pw");
    struct Case {
        BridgeCallResult answer;
        std::string status;
    };
    // A missing error, an empty one and a result without any reply all fall back to the action's
    // own text.
    const std::vector<Case> cases = {
        {reply({{"ok", false}}), "Couldn't save."},
        {reply({{"ok", false}, {"error", ""}}), "Couldn't save."},
        {reply({{"ok", false},
                {"error", "Finish or close the current booking before changing sign-in."}}),
         "Finish or close the current booking before changing sign-in."},
        {BridgeCallResult{BridgePayloadError::unknownMethod("save_credentials")},
         "no such method: save_credentials"},
        {BridgeCallResult{}, "Couldn't save."},
    };
    for (const Case& c : cases) {
        answers = {c.answer};
        EXPECT_FALSE(model.save());
        EXPECT_EQ(model.status(), c.status);
        // The typed password survives a failure, so the next pass can save again without setting
        // it.
        EXPECT_EQ(model.password(), "pw");
    }
    // The number 1 is not accepted as true: "ok" must be a real boolean.
    answers = {reply({{"ok", 1}})};
    model.signIn();
    EXPECT_EQ(model.status(), "Couldn't start sign-in. Try again.");
    EXPECT_FALSE(model.attemptedAt());
    answers = {reply({{"ok", false}})};
    model.changeAccount();
    EXPECT_EQ(model.status(), "Couldn't change account. Try again.");
    EXPECT_EQ(model.email(), "new@example.org");
}

// Replies that refuse in form but made the change (settings kept for this session only, a
// forgotten account whose password the keyring kept): the popover follows the change, with the
// hub's text as its note.
TEST_F(AccountModel, AChangeKeptForThisSessionIsTheSuccessItIs) {
    const std::string kept =
        "Your changes could not be saved. They are kept for this session. Check available "
        "storage and try again.";
    model.seed("old@example.org", true);
    model.setEmail("new@example.org");
    model.setPassword("pw");
    // The same shape of reply as the refusals in the test above; its text is what makes it count
    // as done.
    answers = {reply({{"ok", false}, {"error", QString::fromStdString(kept)}})};
    EXPECT_TRUE(model.save());
    EXPECT_EQ(model.status(), kept);
    EXPECT_EQ(model.savedEmail(), "new@example.org");
    EXPECT_TRUE(model.hasPassword());
    EXPECT_EQ(model.password(), "");
    // The saved address went from old@ to new@, unlike a mere change of letter case, which is no
    // account change.
    EXPECT_TRUE(model.changingAccount());

    for (const std::string& text :
         {kept, std::string("The account was forgotten, but its password could not be removed "
                            "from the keyring.")}) {
        // Seeded again because a change of account clears the saved address and password.
        model.seed("new@example.org", true);
        answers = {reply({{"ok", false}, {"error", QString::fromStdString(text)}})};
        model.changeAccount();
        EXPECT_EQ(model.status(), text);
        EXPECT_EQ(model.savedEmail(), "");
        EXPECT_FALSE(model.hasPassword());
        EXPECT_TRUE(model.changingAccount());
    }
}

TEST_F(AccountModel, AnAccountChangeIgnoresThePreviousSessionsSignIn) {
    model.seed("old@example.org", true);
    answers = {reply({{"ok", true}})};
    model.changeAccount();
    EXPECT_TRUE(model.changingAccount());
    EXPECT_EQ(model.savedEmail(), "");
    EXPECT_FALSE(model.hasPassword());
    model.authChanged("in");  // still the old session
    EXPECT_TRUE(model.changingAccount());
    // An "in" counts once an "out" has been seen since the change began.
    model.authChanged("out");
    model.authChanged("in");
    EXPECT_FALSE(model.changingAccount());

    // A new account: saved, sign-in started, confirmed by "in".
    model.setEmail("new@example.org");
    model.setPassword("pw");
    // The first reply answers save, the second signIn.
    answers = {reply({{"ok", true}}), reply({{"ok", true}})};
    ASSERT_TRUE(model.save());
    EXPECT_TRUE(model.changingAccount());
    model.signIn();
    EXPECT_EQ(model.status(), "");
    EXPECT_EQ(model.attemptedAt(), now);
    model.authChanged("out");
    // The attempt began at 1000: at 1044 it still stands, at 1045, exactly 45 seconds on, it is
    // dropped.
    now += 44;
    model.expireStaleAttempt("out");
    EXPECT_TRUE(model.attemptedAt());
    now += 1;
    model.expireStaleAttempt("out");
    EXPECT_FALSE(model.attemptedAt());
    EXPECT_EQ(model.status(), AccountSheetModel::STALE_ATTEMPT_TEXT);
    // Dropping the attempt does not undo the "out" seen earlier, so a late "in" still completes
    // the change and clears the stale text.
    model.authChanged("in");  // a reset was seen since the change began
    EXPECT_FALSE(model.changingAccount());
    EXPECT_EQ(model.status(), "");
}

}  // namespace
}  // namespace tarnbell
