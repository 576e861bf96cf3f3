#include "shell/bridge/account_commands.h"

#include <QPointer>

#include "core/base/text.h"
#include "core/grab/keychain.h"
#include "core/model/settings_store.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/session_host.h"
#include "shell/browser/session_watcher.h"
#include "shell/browser/shell_constants.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

QVariantMap okReply() {
    return QVariantMap{{"ok", true}};
}

QVariantMap errorReply(const std::string& error) {
    return QVariantMap{{"ok", false}, {"error", QString::fromStdString(error)}};
}

std::string foldedCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The secret store may be another process that takes its time: the main thread keeps serving
// while a helper thread asks (user input held back), for as long as the store's `calls` may take
// (an unlock prompt answered late included), so the store's own answer is the one replied.
// None when no answer came in time.
std::optional<bool> askKeychain(BridgeAPI& hub, int calls, std::function<bool()> work) {
    constexpr double MARGIN_SECONDS = 1;
    const double bound = calls * Keychain::callBoundSeconds() + MARGIN_SECONDS;
    auto answer = hub.waitOffMain(
        [work = std::move(work)]() -> std::optional<std::string> {
            return work() ? std::optional<std::string>("yes") : std::nullopt;
        },
        bound);
    if (!answer) {
        return std::nullopt;
    }
    return answer->has_value();
}

// Stores the account's e-mail and hands the settings to the running watch, written or not.
SettingsStore::UpdateResult storeAccountEmail(BridgeAPI& hub, const std::string& email) {
    auto result = SettingsStore::shared()->mutateWithResult(
        [&](Settings& settings) { settings.accountEmail = email; });
    if (auto watch = hub.currentWatch()) {
        watch->setSettings(result.settings);
    }
    return result;
}

}  // namespace

AccountCommands::AccountCommands(std::weak_ptr<BridgeAPI> hub,
                                 std::weak_ptr<BookingOwnership> booking,
                                 std::shared_ptr<SessionWatcher> watcher,
                                 std::shared_ptr<SessionWatcherHost> host)
    : hub_(std::move(hub)),
      booking_(std::move(booking)),
      watcher_(std::move(watcher)),
      host_(std::move(host)) {}

std::optional<std::string> AccountCommands::accountChangeRefusal(bool ignoringReset) {
    auto hub = hub_.lock();
    auto booking = booking_.lock();
    if (booking && booking->currentToken()) {
        return std::string(BOOKING_CURRENT);
    }
    if (hub && hub->bookingState().grabActive(Clock::now())) {
        return std::string(BOOKING_CURRENT);
    }
    if (ignoringReset) {
        return std::nullopt;
    }
    const QPointer<WebWindow> window = booking ? booking->bookingWindow() : QPointer<WebWindow>();
    if (window && window->isResettingSession()) {
        return std::string(STILL_SIGNING_OUT);
    }
    return std::nullopt;
}

QVariantMap AccountCommands::handleSignIn() {
    if (auto refusal = accountChangeRefusal(true)) {
        return errorReply(*refusal);
    }
    auto booking = booking_.lock();
    if (!booking || !booking->openBookingPage(std::nullopt, true).ok) {
        return errorReply(WINDOW_UNAVAILABLE);
    }
    std::weak_ptr<SessionWatcher> weak = watcher_;
    auto request = [weak] {
        auto watcher = weak.lock();
        if (!watcher) {
            return;
        }
        const std::string email = SettingsStore::shared()->load().accountEmail;
        // On the repair thread: the secret store is never waited for on the main thread. A
        // password the store refused earlier is asked for again, then the forced check signs in
        // with it (or tells the user that the account is signed out when none is stored).
        watcher->checkSoon("session-repair", true, [email] { Keychain::retryDeniedRead(email); });
    };
    const QPointer<WebWindow> window = booking->bookingWindow();
    if (window && window->isResettingSession()) {
        window->afterSessionReset.push_back(RunContext::current()->bind(request));
    } else {
        request();
    }
    return okReply();
}

QVariantMap AccountCommands::handleSaveCredentials(const SaveCredentialsArguments& arguments) {
    auto hub = hub_.lock();
    if (!hub) {
        return errorReply(KEYCHAIN_FAILED);
    }
    const std::string email(trimWhitespaceAndNewlines(arguments.email.value_or("")));
    const Settings before = SettingsStore::shared()->load();
    const bool changes = foldedCase(before.accountEmail) != foldedCase(email);
    if (email.empty()) {
        return errorReply(ENTER_EMAIL);
    }
    if (!arguments.password) {
        if (changes) {
            return errorReply(ENTER_PASSWORD);
        }
        // Nothing new typed: fine when a password is already stored for this account.
        const std::string saved = before.accountEmail;
        const auto stored = askKeychain(*hub, 2, [saved] { return Keychain::hasPassword(saved); });
        return stored.value_or(false) ? okReply() : errorReply(ENTER_PASSWORD);
    }
    if (arguments.password->empty()) {
        return errorReply(ENTER_PASSWORD);
    }
    if (auto refusal = accountChangeRefusal(false)) {
        return errorReply(*refusal);
    }
    if (changes) {
        hub->disarmBothSwitches();
        if (watcher_) {
            watcher_->beginAccountChange();
        }
    }
    const std::string password = *arguments.password;
    const auto saved =
        askKeychain(*hub, 1, [email, password] { return Keychain::save(email, password); });
    if (!saved.value_or(false)) {
        if (changes && watcher_) {
            watcher_->endAccountChange(AuthState::unknown);
        }
        return errorReply(saved ? KEYCHAIN_FAILED : KEYCHAIN_NO_ANSWER);
    }
    if (watcher_) {
        watcher_->credentialsChanged();
    }
    const auto result = storeAccountEmail(*hub, email);
    // Settings that could not be written stay in force for this session with the new password,
    // so the account did change: nothing the user typed is lost, and the reply says the change
    // is kept for this session only.
    if (changes) {
        restartAccountSession();
    }
    if (!result.persisted) {
        return errorReply(*result.error());
    }
    return okReply();
}

QVariantMap AccountCommands::handleForgetCredentials() {
    auto hub = hub_.lock();
    if (!hub) {
        return errorReply(SettingsStore::SAVE_ERROR_TEXT);
    }
    if (auto refusal = accountChangeRefusal(false)) {
        return errorReply(*refusal);
    }
    hub->disarmBothSwitches();
    if (watcher_) {
        watcher_->beginAccountChange();
    }
    const auto result = storeAccountEmail(*hub, std::string());
    // As with a save: settings that could not be written keep the forgotten account for this
    // session, so the password and the browser's session go as asked.
    // The current and the former service: two calls of the store.
    const auto deleted = askKeychain(*hub, 2, [] { return Keychain::forget(); });
    restartAccountSession();
    // A password left behind is the more serious news: the user means it to be gone.
    if (!deleted.value_or(false)) {
        return errorReply(PASSWORD_NOT_DELETED);
    }
    if (!result.persisted) {
        return errorReply(*result.error());
    }
    return okReply();
}

void AccountCommands::restartAccountSession() {
    auto booking = booking_.lock();
    std::weak_ptr<BridgeAPI> weakHub = hub_;
    std::weak_ptr<BookingOwnership> weakBooking = booking_;
    std::weak_ptr<SessionWatcher> weakWatcher = watcher_;
    auto finish = [weakHub, weakBooking, weakWatcher] {
        if (!weakHub.lock()) {
            return;
        }
        if (auto side = weakBooking.lock()) {
            side->resetAccountBookingEvidence();
        }
        if (auto watcher = weakWatcher.lock()) {
            watcher->endAccountChange(AuthState::signedOut);
        }
    };
    const QPointer<WebWindow> window = booking ? booking->bookingWindow() : QPointer<WebWindow>();
    if (!window) {
        finish();
        return;
    }
    const QPointer<WebWindow> weakWindow = window;
    auto completion = RunContext::current()->bind([finish, weakWindow, weakHub] {
        finish();
        if (weakHub.lock() && weakWindow && !weakWindow->isDestroyed()) {
            weakWindow->load(QUrl(QString::fromStdString(Shell::recGovLogin())));
        }
    });
    if (window->isResettingSession()) {
        // A wipe already running covers this change too; finish when it does.
        window->afterSessionReset.push_back(completion);
        return;
    }
    window->resetAccountSession(completion);
}

}  // namespace tarnbell
