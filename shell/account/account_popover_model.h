#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "shell/bridge/bridge_call.h"

namespace tarnbell {

// What the account popover holds: the typed e-mail and password, the saved account, an account
// change under way and the pending sign-in attempt, and its status line. It reaches the hub only
// through the bridge call; the password lives in its field alone and is never put in a status.
// Main thread. Writes of an equal value notify no one.
class AccountSheetModel : public QObject {
    Q_OBJECT

  public:
    using Clock = std::function<double()>;

    static constexpr const char* STALE_ATTEMPT_TEXT =
        "Recreation.gov didn't confirm the sign-in. Check the window it opened.";
    static constexpr double STALE_ATTEMPT_SECONDS = 45;

    AccountSheetModel(BridgeCall call, Clock clock, QObject* parent = nullptr);

    // Seeds the saved account once the window is attached.
    void seed(const std::string& savedEmail, bool hasPassword);

    const std::string& email() const { return email_; }
    const std::string& password() const { return password_; }
    bool hasPassword() const { return hasPassword_; }
    const std::string& savedEmail() const { return savedEmail_; }
    bool changingAccount() const { return changingAccount_; }
    const std::string& status() const { return status_; }
    const std::optional<double>& attemptedAt() const { return attemptedAt_; }

    void setEmail(const std::string& value) { write(email_, value); }
    void setPassword(const std::string& value) { write(password_, value); }

    // The saved password may be used: one is stored and the typed address is the saved one.
    bool canReuseSavedPassword() const;
    // Validates and stores the credentials when needed; true when sign-in may go on.
    bool save();
    void signIn();
    void changeAccount();
    // The booking browser's sign-in state: "in", "out" or "unknown".
    void authChanged(const std::string& state);
    // The popover's check of an attempt that was never confirmed.
    void expireStaleAttempt(const std::string& state);

  Q_SIGNALS:
    void changed();

  private:
    template <typename T>
    void write(T& field, T value) {
        if (field != value) {
            field = std::move(value);
            Q_EMIT changed();
        }
    }
    // Success, or the failure's text (the fallback when the reply says nothing usable).
    std::optional<std::string> failure(const BridgeCallResult& result, const char* fallback) const;

    BridgeCall call_;
    Clock clock_;
    std::string email_;
    std::string password_;
    bool hasPassword_ = false;
    std::string savedEmail_;
    bool changingAccount_ = false;
    bool observedSessionReset_ = false;
    std::string status_;
    std::optional<double> attemptedAt_;
};

}  // namespace tarnbell
