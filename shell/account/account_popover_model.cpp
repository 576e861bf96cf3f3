/*
 * Holds the account form's state and moves it along: credentials, sign-in requests and forgetting
 * an account go out through one bridge function, and the replies become field writes that emit
 * changed() when a value differs. save() must succeed before signIn(), which records the attempt's
 * time only if the request was accepted. The attempt then ends when authChanged() hears "in" or
 * expireStaleAttempt() finds it too old. During an account change, "in" is believed only after a
 * session reset or a new attempt.
 */
#include "shell/account/account_popover_model.h"

#include <QString>

#include "shell/bridge/account_commands.h"

namespace tarnbell {

namespace {

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// Ignores case but not surrounding spaces, so typed text has to be trimmed first.
bool sameAddress(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A refusal that still made the change: settings the disk could not hold are kept for this
// session, and a forgotten account whose password the keyring kept is forgotten all the same.
// The popover follows the change and shows the text as a note.
bool changeStands(const std::string& text) {
    return text.find("They are kept for this session.") != std::string::npos ||
           text == AccountCommands::PASSWORD_NOT_DELETED;
}

}  // namespace

AccountSheetModel::AccountSheetModel(BridgeCall call, Clock clock, QObject* parent)
    : QObject(parent), call_(std::move(call)), clock_(std::move(clock)) {}

void AccountSheetModel::seed(const std::string& savedEmail, bool hasPassword) {
    write(email_, savedEmail);
    write(savedEmail_, savedEmail);
    write(hasPassword_, hasPassword);
}

bool AccountSheetModel::canReuseSavedPassword() const {
    return hasPassword_ && sameAddress(trimmed(email_), savedEmail_);
}

std::optional<std::string> AccountSheetModel::failure(const BridgeCallResult& result,
                                                      const char* fallback) const {
    if (const BridgePayloadError* error = result.error()) {
        return error->description();
    }
    // A refusal with text of its own is passed on word for word, because save() and
    // changeAccount() search that text through changeStands().
    const QVariantMap* reply = result.reply();
    if (replyAccepted(reply)) {
        return std::nullopt;
    }
    // An empty text would leave an empty status line: the fallback says something.
    if (std::optional<std::string> error = replyError(reply); error && !error->empty()) {
        return error;
    }
    return std::string(fallback);
}

bool AccountSheetModel::save() {
    std::string address = trimmed(email_);
    if (address.empty()) {
        write(status_, std::string("Enter your email address."));
        return false;
    }
    // An empty password field beside the saved address means the stored password: nothing is sent
    // and sign-in may go on. A typed password is sent even when the address is unchanged.
    if (password_.empty() && canReuseSavedPassword()) {
        return true;
    }
    if (password_.empty()) {
        write(status_, std::string("Enter the password for this account."));
        return false;
    }
    BridgeCallResult result = call_ ? call_("save_credentials", {QString::fromStdString(address),
                                                                 QString::fromStdString(password_)})
                                    : BridgeCallResult{};
    std::string note = "Saved.";
    if (auto text = failure(result, "Couldn't save.")) {
        if (!changeStands(*text)) {
            write(status_, *text);
            return false;
        }
        note = *text;
    }
    write(status_, note);
    // Compared before savedEmail_ is overwritten below, after which the two would be equal. A new
    // address starts an account change, because the browser may still hold the old account's
    // session.
    if (!sameAddress(address, savedEmail_)) {
        write(changingAccount_, true);
        observedSessionReset_ = false;
    }
    write(email_, address);
    write(savedEmail_, address);
    write(hasPassword_, true);
    write(password_, std::string());
    return true;
}

void AccountSheetModel::signIn() {
    // Cleared before the call, so a refused request leaves no attempt pending and the user can try
    // again.
    write(attemptedAt_, std::optional<double>());
    BridgeCallResult result = call_ ? call_("sign_in", {}) : BridgeCallResult{};
    if (auto text = failure(result, "Couldn't start sign-in. Try again.")) {
        write(status_, *text);
        return;
    }
    write(status_, std::string());
    // Unlike the bridge function, the clock is called without a check and must be set.
    write(attemptedAt_, std::optional<double>(clock_()));
}

void AccountSheetModel::changeAccount() {
    BridgeCallResult result = call_ ? call_("forget_credentials", {}) : BridgeCallResult{};
    std::string note;
    if (auto text = failure(result, "Couldn't change account. Try again.")) {
        if (!changeStands(*text)) {
            write(status_, *text);
            return;
        }
        note = *text;
    }
    write(changingAccount_, true);
    // Starts afresh, so a reset seen during an earlier change cannot vouch for this one.
    observedSessionReset_ = false;
    write(attemptedAt_, std::optional<double>());
    write(email_, std::string());
    write(savedEmail_, std::string());
    write(password_, std::string());
    write(hasPassword_, false);
    write(status_, note);
}

void AccountSheetModel::authChanged(const std::string& state) {
    if (state != "in") {
        // "unknown" counts as a reset just as "out" does. A pending attempt is kept, since these
        // states are normal until the sign-in completes.
        if (changingAccount_) {
            observedSessionReset_ = true;
        }
        return;
    }
    // Still the previous account's session: no reset seen and no new sign-in started.
    if (changingAccount_ && !attemptedAt_ && !observedSessionReset_) {
        return;
    }
    write(changingAccount_, false);
    write(attemptedAt_, std::optional<double>());
    write(status_, std::string());
}

void AccountSheetModel::expireStaleAttempt(const std::string& state) {
    // The limit is inclusive: an attempt made at 100 is still pending at 144.9 and expires at 145.
    if (attemptedAt_ && state != "in" && clock_() - *attemptedAt_ >= STALE_ATTEMPT_SECONDS) {
        write(attemptedAt_, std::optional<double>());
        write(status_, std::string(STALE_ATTEMPT_TEXT));
    }
}

}  // namespace tarnbell
