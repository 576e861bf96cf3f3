/*
 * Answers the session watcher's questions from the hub and the booking side, and wires the watcher
 * to both at launch. Each answer locks the weak pointers it needs for the length of the call and
 * falls back to a neutral value when one is gone. Opening and recovering a page go through
 * runOnMainSync, so the caller waits for the result. The installer builds the host first, then the
 * watcher on top of it, then the account commands, and last sets the booking side's hooks.
 */
#include "shell/bridge/session_host.h"

#include "core/base/day.h"
#include "core/grab/keychain.h"
#include "core/model/page_message.h"
#include "core/openings/alert_seams.h"
#include "shell/bridge/account_commands.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/shell_constants.h"

namespace tarnbell {

namespace {

// Where messages go once the hub is gone: nowhere, and every push says so.
class ClosedChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;
    bool push(const PageMessage::Wire&) override { return false; }
    void post(const PageMessage::Wire&) override {}
    bool setCards(const std::vector<Card>&, const std::string&) override { return false; }
    bool setNearby(const std::vector<Card>&, const std::string&, const std::string&, int64_t,
                   int64_t) override {
        return false;
    }
    bool setCacheDial(const std::vector<CacheDialUnit>&) override { return false; }
    bool setSearchLines(const std::vector<JSONValue>&) override { return false; }
};

}  // namespace

BridgeSessionHost::BridgeSessionHost(std::weak_ptr<BridgeAPI> hub,
                                     std::weak_ptr<BookingOwnership> booking)
    : hub_(std::move(hub)), booking_(std::move(booking)) {}

// The page belongs to the booking side, but it is given out only while the hub lives too.
std::shared_ptr<PageDriver> BridgeSessionHost::page() {
    auto booking = booking_.lock();
    return booking && hub_.lock() ? booking->page() : nullptr;
}

double BridgeSessionHost::bookingLastUsed() {
    auto hub = hub_.lock();
    return hub ? hub->bookingState().windowLastUsed() : 0;
}

AttemptToken BridgeSessionHost::currentToken() {
    auto booking = booking_.lock();
    return booking ? booking->currentToken() : nullptr;
}

bool BridgeSessionHost::bookingBusy() {
    auto hub = hub_.lock();
    return hub && hub->bookingState().grabActive(Clock::now());
}

bool BridgeSessionHost::watchIsRunning() {
    auto hub = hub_.lock();
    return hub && hub->watchIsRunning();
}

bool BridgeSessionHost::openBooking(const std::string& url, bool reveal) {
    auto booking = booking_.lock();
    if (!booking || !hub_.lock()) {
        return false;
    }
    // An empty result from the main-thread call counts as not opened, the same answer as when the
    // hub or the booking side is gone.
    return BridgeAPI::runOnMainSync([&] { return booking->openBookingPage(url, reveal).ok; })
        .value_or(false);
}

void BridgeSessionHost::bookLog(const std::string& text, LogKind kind) {
    if (auto hub = hub_.lock()) {
        hub->bookLog(text, kind);
    }
}

UIChannel& BridgeSessionHost::channel() {
    if (auto hub = hub_.lock()) {
        // The hub keeps its relay for its whole life, and the watcher's host goes with the hub.
        return hub->channel();
    }
    // Static, so the returned reference stays valid after this call and after the host itself is
    // gone.
    static ClosedChannel closed;
    return closed;
}

void BridgeSessionHost::sessionBecameUnavailable() {
    auto hub = hub_.lock();
    if (!hub) {
        return;
    }
    // Read before disarming, because the early return depends on the switches as they were. Once
    // both are off, a repeated call ends here and posts no second notice.
    const Settings settings = hub->liveSettings();
    if (!settings.autoOpen && !settings.autoCheckout) {
        return;
    }
    hub->disarmBothSwitches();
    const std::string why =
        "Automatic add-to-cart is disarmed while sign-in is unconfirmed. Arm it again after "
        "signing in.";
    hub->channel().post(PageMessage::log(why, LogKind::activity, clockStamp(Clock::now())));
    // The log line reaches no window: the user is told in the window's banner and on the
    // desktop, where a hidden watch is seen, rather than only seeing the armed ring go.
    hub->channel().post(PageMessage::bookingState({}, false, why));
    banner("Automatic add-to-cart is off", why);
}

bool BridgeSessionHost::recoverSessionPage() {
    auto hub = hub_.lock();
    auto booking = booking_.lock();
    if (!hub || !booking) {
        return false;
    }
    // The hub and booking locals keep both objects alive until the synchronous call returns, so
    // the lambdas can capture them by reference. The watcher is locked only when the test runs,
    // and a missing watcher counts as no account change.
    std::weak_ptr<SessionWatcher> weakWatcher = watcher_;
    return BridgeAPI::runOnMainSync([&] {
               // The conditions are passed as a test instead of being checked beforehand, so the
               // clock and the booking state are read when recoverFailedPage calls it, not when
               // this method was entered.
               return booking->recoverFailedPage([&] {
                   const double now = Clock::now();
                   auto watcher = weakWatcher.lock();
                   const BookingState& state = hub->bookingState();
                   return !state.grabActive(now) && !(watcher && watcher->sessionChanging()) &&
                          !state.windowUsedWithin(Shell::AUTH_HANDS_OFF_SECONDS, now);
               });
           })
        .value_or(false);
}

// The host must exist before the watcher, which takes it as a constructor argument, so the host
// learns of the watcher afterwards through setWatcher. That back reference is weak, which keeps
// the two from owning each other.
SessionWiring installSessionWatcher(const std::shared_ptr<BridgeAPI>& hub,
                                    const std::shared_ptr<BookingOwnership>& booking,
                                    SessionWatcherOptions options) {
    SessionWiring wiring;
    wiring.host = std::make_shared<BridgeSessionHost>(hub, booking);
    wiring.watcherHost = options.wrapHost ? options.wrapHost(wiring.host) : wiring.host;
    SessionWatcher::PasswordReader readPassword = std::move(options.readPassword);
    if (!readPassword) {
        readPassword = [](const std::string& email) { return Keychain::read(email); };
    }
    wiring.watcher = SessionWatcher::make(wiring.watcherHost, LOGIN_RETRY_DELAY_SECONDS,
                                          std::move(readPassword));
    // Set on the inner host even when wrapHost put another around it, since recoverSessionPage
    // reads the watcher there.
    wiring.host->setWatcher(wiring.watcher);
    wiring.commands =
        std::make_shared<AccountCommands>(hub, booking, wiring.watcher, wiring.watcherHost);
    hub->attachSessionWatcher(wiring.watcher);
    hub->attachAccountSide(wiring.commands);

    // The hooks stored in the booking side hold the watcher weakly, so they do not prolong its
    // life. Once it is gone, the first three do nothing and accountChanging answers false.
    std::weak_ptr<SessionWatcher> weak = wiring.watcher;
    // The grab's thread, when the page asks for a sign-in: the grab's own attempt signs in,
    // which a check would refuse while that attempt is current.
    booking->sessionRepairHook = [weak] {
        if (auto watcher = weak.lock()) {
            watcher->signInForAttempt();
        }
    };
    booking->sessionSleep = [weak] {
        if (auto watcher = weak.lock()) {
            watcher->prepareForSleep();
        }
    };
    booking->sessionWake = [weak] {
        if (auto watcher = weak.lock()) {
            watcher->resumeAfterWake();
        }
    };
    booking->accountChanging = [weak] {
        auto watcher = weak.lock();
        return watcher && watcher->sessionChanging();
    };
    return wiring;
}

}  // namespace tarnbell
