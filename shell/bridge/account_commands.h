#pragma once

// The account commands: "sign_in" brings the booking window forward and has the session watcher
// sign in now; "save_credentials" stores the e-mail in the settings and the password in the
// keyring; "forget_credentials" removes both. Changing the account (another e-mail, or
// forgetting it) disarms automatic add-to-cart, wipes the booking browser's website data and
// forgets every booking of the previous account, so nothing of one account is acted on under
// another.
//
// Main thread. The password goes only to the keyring; no reply, note or message carries it.

#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/booking_side.h"

namespace tarnbell {

class BookingOwnership;
class BridgeAPI;
class SessionWatcher;
class SessionWatcherHost;

class AccountCommands : public AccountSide {
  public:
    static constexpr const char* BOOKING_CURRENT =
        "Finish or close the current booking before changing sign-in.";
    static constexpr const char* STILL_SIGNING_OUT =
        "The previous account is still signing out. Try Sign In again in a moment.";
    static constexpr const char* WINDOW_UNAVAILABLE =
        "Couldn't open the Recreation.gov window. Try again.";
    static constexpr const char* ENTER_EMAIL = "Enter your email address.";
    static constexpr const char* ENTER_PASSWORD = "Enter the password for this account.";
    static constexpr const char* KEYCHAIN_FAILED =
        "Could not write to the keyring. Your sign-in was not changed.";
    // The keyring gave no answer at all, even in the time an unlock prompt may take: the
    // password may still be written once it is unlocked, so nothing is said to be unchanged.
    static constexpr const char* KEYCHAIN_NO_ANSWER =
        "The keyring did not answer in time. Unlock it, then save again.";
    static constexpr const char* PASSWORD_NOT_DELETED =
        "The account was forgotten, but its password could not be removed from the keyring.";

    // The watcher may be none (no checks, no sign-in); the host is kept for the hub's life.
    AccountCommands(std::weak_ptr<BridgeAPI> hub, std::weak_ptr<BookingOwnership> booking,
                    std::shared_ptr<SessionWatcher> watcher,
                    std::shared_ptr<SessionWatcherHost> host = nullptr);

    // Why an account action may not go ahead now, or none. With `ignoringReset` a wipe of the
    // previous account's session still running is no reason.
    std::optional<std::string> accountChangeRefusal(bool ignoringReset);

    QVariantMap handleSignIn() override;
    QVariantMap handleSaveCredentials(const SaveCredentialsArguments& arguments) override;
    QVariantMap handleForgetCredentials() override;

    // Wipes the booking browser's website data after an account change, then forgets the
    // previous account's bookings, ends the change (signed out) and shows the sign-in page.
    void restartAccountSession();

  private:
    std::weak_ptr<BridgeAPI> hub_;
    std::weak_ptr<BookingOwnership> booking_;
    std::shared_ptr<SessionWatcher> watcher_;
    std::shared_ptr<SessionWatcherHost> host_;
};

}  // namespace tarnbell
