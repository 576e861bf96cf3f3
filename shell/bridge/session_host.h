#pragma once

// The hub as the sign-in session watcher's host, and the launch step that puts the watcher, its
// host and the account commands in place around the hub and its booking side.

#include <functional>
#include <memory>
#include <string>

#include "shell/browser/session_watcher.h"

namespace tarnbell {

class AccountCommands;
class BookingOwnership;
class BridgeAPI;

// The hub's answers to the session watcher: its booking page and attempt, the watch, the relay,
// disarming when sign-in is no longer confirmed and recovering a failed booking page. Holds the
// hub, its booking side and the watcher weakly; without the hub it answers as with no booking
// window.
class BridgeSessionHost : public SessionWatcherHost {
  public:
    BridgeSessionHost(std::weak_ptr<BridgeAPI> hub, std::weak_ptr<BookingOwnership> booking);

    void setWatcher(std::weak_ptr<SessionWatcher> watcher) { watcher_ = std::move(watcher); }

    std::shared_ptr<PageDriver> page() override;
    double bookingLastUsed() override;
    AttemptToken currentToken() override;
    bool bookingBusy() override;
    bool watchIsRunning() override;
    bool openBooking(const std::string& url, bool reveal) override;
    void bookLog(const std::string& text, LogKind kind) override;
    UIChannel& channel() override;
    // Both arming switches off, with a note, when either was on. Main thread.
    void sessionBecameUnavailable() override;
    // Main thread, the caller waiting: no recovery while an attempt is current, a grab is
    // active, the account is changing or the user used the window in the last 180 s.
    bool recoverSessionPage() override;

  private:
    std::weak_ptr<BridgeAPI> hub_;
    std::weak_ptr<BookingOwnership> booking_;
    std::weak_ptr<SessionWatcher> watcher_;
};

// What the launch step installed; the hub holds the watcher and the account commands (which keep
// the host), so this may be dropped.
struct SessionWiring {
    std::shared_ptr<SessionWatcher> watcher;
    std::shared_ptr<BridgeSessionHost> host;
    // What the watcher sees: `host`, or what the options made around it.
    std::shared_ptr<SessionWatcherHost> watcherHost;
    std::shared_ptr<AccountCommands> commands;
};

// Makes the session watcher (log-in fills 2.5 s apart, the password read from the Keychain)
// with the hub as its host, attaches it and the account commands to the hub, and installs the
// booking side's hooks: sign-in repair for the grab, sleep, wake and the account-change test.
// Main thread, at launch; the caller starts the watcher.
struct SessionWatcherOptions {
    // The stored password; Keychain::read when empty.
    SessionWatcher::PasswordReader readPassword;
    // What the watcher sees of the hub, made around the hub's own host; the hub's host itself
    // when empty. Tests record through it.
    std::function<std::shared_ptr<SessionWatcherHost>(std::shared_ptr<BridgeSessionHost>)> wrapHost;
};
SessionWiring installSessionWatcher(const std::shared_ptr<BridgeAPI>& hub,
                                    const std::shared_ptr<BookingOwnership>& booking,
                                    SessionWatcherOptions options = {});

// The pause before each log-in form fill.
inline constexpr double LOGIN_RETRY_DELAY_SECONDS = 2.5;

}  // namespace tarnbell
