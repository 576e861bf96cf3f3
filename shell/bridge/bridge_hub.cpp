/*
 * Routes each interface command to the part that handles it, and gives the booking decision, the
 * watch and the grab one place to reach the others. A command is parsed, dispatched on its
 * argument type, and its reply checked before it goes back as a plain map; messages to the window
 * leave through appChannel_. The booking, account and session parts may be absent, so their users
 * copy the pointer first and have an answer for null. The hub has to come from make(), because
 * watchDelegate() needs it to be owned by a shared_ptr.
 */
#include "shell/bridge/bridge_hub.h"

#include "core/base/day.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_sound.h"
#include "shell/bridge/campground_commands.h"
#include "shell/bridge/checkout_host.h"
#include "shell/bridge/command_replies.h"
#include "shell/bridge/watch_commands.h"
#include "shell/bridge/watch_relay.h"

namespace tarnbell {

// ---- The hub ----

std::shared_ptr<BridgeAPI> BridgeAPI::make() {
    // The channel is joined here and not in the constructor, because no shared_ptr to the hub
    // exists until make_shared returns.
    auto hub = std::make_shared<BridgeAPI>(Passkey{});
    hub->appChannel_->setBridge(hub);
    return hub;
}

// The hub as the booking decision sees it.
class BridgeAPI::DecisionHost : public BookingDecisionHost {
  public:
    explicit DecisionHost(BridgeAPI& hub) : hub_(hub) {}

    // The Held reference is passed through so that the booking side works under the lock its
    // caller already has. The local copy of the side keeps it alive for the call even if another
    // is attached meanwhile. Without a side the answer is a default Attempt, and the method below
    // gives a null token.
    Attempt attemptLocked(const BookingState::Held& held) override {
        std::shared_ptr<BookingSide> side = hub_.bookingSide_.get();
        return side ? side->attemptLocked(held) : Attempt{};
    }
    AttemptToken beginAutomaticAttemptLocked(const BookingState::Held& held,
                                             const Card& card) override {
        std::shared_ptr<BookingSide> side = hub_.bookingSide_.get();
        return side ? side->beginAutomaticAttemptLocked(held, card) : nullptr;
    }
    // Strict test: a missing watcher, any state but signedIn, or a session in the middle of a
    // change all count as not ready.
    bool sessionReady() override {
        std::shared_ptr<SessionWatching> watcher = hub_.auth_.get();
        return watcher && watcher->state() == AuthState::signedIn && !watcher->sessionChanging();
    }
    // Nothing means that no settled state can be given, because the watcher is absent or the
    // session is changing. That differs from a watcher whose settled state is itself
    // AuthState::unknown.
    std::optional<AuthState> sessionState() override {
        std::shared_ptr<SessionWatching> watcher = hub_.auth_.get();
        if (!watcher || watcher->sessionChanging()) {
            return std::nullopt;
        }
        return watcher->state();
    }
    // Asks for a fresh reading and, unlike sessionState(), does not look at sessionChanging(). A
    // missing watcher reads as unknown.
    AuthState readSessionNow() override {
        std::shared_ptr<SessionWatching> watcher = hub_.auth_.get();
        return watcher ? watcher->readNow() : AuthState::unknown;
    }
    void nudgeSession() override {
        if (std::shared_ptr<SessionWatching> watcher = hub_.auth_.get()) {
            watcher->nudge();
        }
    }
    void tellWindow(const std::string& text) override {
        hub_.appChannel_->post(PageMessage::bookingState({}, false, text));
    }
    Settings settingsInForce() override { return hub_.liveSettings(); }
    // The result says whether a watch is held. A stopped watch is still held until the next start,
    // so true does not mean that one is running.
    bool tellWatch(const std::string& text, LogKind kind) override {
        std::shared_ptr<WatchSession> watch = hub_.currentWatch();
        if (watch) {
            watch->pushOnly(text, kind);
        }
        return watch != nullptr;
    }
    void note(const std::string& text, LogKind kind) override { hub_.bookLog(text, kind); }
    void loadHidden(const std::string& url) override { hub_.openBookingPage(url, false); }
    void startGrab(const GrabRequest& request) override { hub_.grabDriver()->grabHold(request); }

  private:
    BridgeAPI& hub_;
};

// Members are built in the order the header declares them, whatever the order here. That order
// matters: bookingState_, nightsHeld_, chainPool_ and decisionHost_ must exist before decision_,
// holdTimers_ before grabDriver_, and decision_ before watchRelay_. The first grab driver has an
// empty host, which attachBookingSide() replaces.
BridgeAPI::BridgeAPI(Passkey)
    : decisionHost_(std::make_unique<DecisionHost>(*this)),
      decision_(std::make_unique<BookingDecision>(*decisionHost_, *bookingState_, nightsHeld_,
                                                  chainPool_)),
      holdTimers_(std::make_shared<HoldTimers>()),
      grabDriver_(GrabDriver::make(std::weak_ptr<GrabHost>(), holdTimers_.get())),
      appChannel_(std::make_shared<AppUIChannel>()),
      watchRelay_(std::make_unique<WatchRelay>(*this, *decision_)),
      watchCommands_(std::make_unique<WatchCommands>(*this)),
      campgroundCommands_(std::make_unique<CampgroundCommands>(*this)),
      checkoutHost_(std::make_unique<CheckoutHost>(*this)) {}

// Defined here because the header only forward-declares the classes behind several unique_ptr
// members, and deleting them needs their full definitions.
BridgeAPI::~BridgeAPI() = default;

void BridgeAPI::attachBookingSide(std::shared_ptr<BookingSide> side,
                                  std::shared_ptr<TimerQueue> timerQueue) {
    // The timers and the driver get a weak host, so neither keeps the booking side alive;
    // bookingSide_ holds the hub's owning pointer.
    std::weak_ptr<GrabHost> host = std::static_pointer_cast<GrabHost>(side);
    bookingSide_.set(side);
    // The timers are made first because the new driver must share the same ones. Code that copied
    // the old timers or driver keeps valid objects until it lets go of its copy.
    auto timers = std::make_shared<HoldTimers>(host, std::move(timerQueue));
    holdTimers_.set(timers);
    grabDriver_.set(GrabDriver::make(host, timers));
}

void BridgeAPI::attachNativeChannel(std::shared_ptr<UIChannel> channel) {
    appChannel_->setDestination(std::move(channel));
}

std::shared_ptr<WatchSession> BridgeAPI::currentWatch() const {
    return watchCommands_->current();
}

bool BridgeAPI::watchIsRunning() const {
    return watchCommands_->isRunning();
}

std::weak_ptr<MonitorDelegate> BridgeAPI::watchDelegate() {
    // Shares the hub's ownership, as the hub itself did as the delegate.
    return std::shared_ptr<MonitorDelegate>(shared_from_this(), watchRelay_.get());
}

// The held watch wins over the store, even when it is stopped. The pointer is fetched once, so the
// watch cannot go away between the test and the read.
Settings BridgeAPI::liveSettings() {
    if (std::shared_ptr<WatchSession> watch = currentWatch()) {
        return watch->settings();
    }
    return SettingsStore::shared()->load();
}

void BridgeAPI::handToWatch(const Settings& settings) {
    if (std::shared_ptr<WatchSession> watch = currentWatch()) {
        watch->setSettings(settings);
    }
}

void BridgeAPI::disarmBothSwitches() {
    // The change is made inside the store's mutation, not by loading, editing and saving a copy,
    // which could overwrite a setting saved in between. The resulting settings then go to the
    // watch, so that it does not act on the old switches.
    auto result = SettingsStore::shared()->mutateWithResult([](Settings& settings) {
        settings.autoOpen = false;
        settings.autoCheckout = false;
    });
    handToWatch(result.settings);
    appChannel_->post(PageMessage::armed(false));
    appChannel_->post(PageMessage::autoCheckout(false));
}

void BridgeAPI::disarm(const std::string& reason) {
    auto result = SettingsStore::shared()->mutateWithResult([](Settings& settings) {
        settings.autoOpen = false;
        settings.autoCheckout = false;
    });
    handToWatch(result.settings);
    bookLog(reason, LogKind::activity);
    appChannel_->post(PageMessage::armed(false));
    appChannel_->post(PageMessage::autoCheckout(false));
}

// ---- Main-thread hops ----

void BridgeAPI::runOnMain(std::function<void()> work) {
    if (isMainThread()) {
        work();
        return;
    }
    // Posted work runs after the caller has moved on, so the context is captured now. The inline
    // path above already runs in it.
    postToMain(RunContext::current()->bind(std::move(work)));
}

// ---- Relay senders ----

void BridgeAPI::bookLog(const std::string& text, LogKind kind) {
    appChannel_->post(PageMessage::log(text, kind, clockStamp(Clock::now())));
}

void BridgeAPI::noteCarted(const std::string& site, const std::string& campground, double seconds) {
    // The message takes the campground before the site, the reverse of this method's parameters.
    // Both are strings, so a mix-up would still compile.
    appChannel_->post(PageMessage::watchCarted(campground, site, seconds));
}

// ---- Dispatch ----

BridgeResult<BridgeReply> BridgeAPI::call(const BridgeRequest& request) {
    // The visitor picks the handler by argument type at compile time. Its declared return type
    // lets handlers, fixed error replies and the empty map below share one result.
    QVariantMap raw = std::visit(
        [&](const auto& args) -> QVariantMap {
            using A = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<A, AddCampgroundArguments>) {
                return campgroundCommands_->add(args.campground);
            } else if constexpr (std::is_same_v<A, AddCatalogCampgroundArguments>) {
                return campgroundCommands_->addFromCatalog(args.campgroundID);
            } else if constexpr (std::is_same_v<A, RemoveCampgroundArguments>) {
                return campgroundCommands_->remove(args.name);
            } else if constexpr (std::is_same_v<A, BookArguments>) {
                if (auto side = bookingSide_.get()) {
                    return side->handleBook(args);
                }
                return replies::error(
                    "The booking window is unavailable. Reopen TarnbellUSA, then try again.");
            } else if constexpr (std::is_same_v<A, SaveCredentialsArguments>) {
                if (auto side = accountSide_.get()) {
                    return side->handleSaveCredentials(args);
                }
                return replies::error(
                    "Could not write to the keyring. Your sign-in was not changed.");
            } else if constexpr (std::is_same_v<A, SavePreferencesArguments>) {
                return watchCommands_->savePreferences(args.preferences.values);
            } else if constexpr (std::is_same_v<A, StartWatchingArguments>) {
                // A start from the window is announced like one from the tray, so that the tray
                // and every other listener learn that the watch runs.
                QVariantMap reply = watchCommands_->startWatching(args.settings.values);
                // Only a start that reports success is announced. This happens before the reply is
                // checked, so the announcement stands even if the check then refuses the reply.
                if (reply.value("ok").toBool()) {
                    watchCommands_->announceRunning();
                }
                return reply;
            } else {
                // Requests whose argument type has no branch above are told apart by the method
                // value instead.
                switch (request.method) {
                    case BridgeMethod::checkNow:
                        return watchCommands_->checkNow();
                    case BridgeMethod::getInitial:
                        return watchCommands_->initialState();
                    case BridgeMethod::previewSound:
                        // The preview plays whatever the user's "silent" setting says: it is
                        // how they hear it.
                        playSound();
                        return replies::ok(true);
                    case BridgeMethod::stopWatching:
                        return watchCommands_->stopWatching();
                    case BridgeMethod::signIn:
                        if (auto side = accountSide_.get()) {
                            return side->handleSignIn();
                        }
                        return replies::error(
                            "Couldn't open the Recreation.gov window. Try again.");
                    case BridgeMethod::forgetCredentials:
                        if (auto side = accountSide_.get()) {
                            return side->handleForgetCredentials();
                        }
                        return replies::error(SettingsStore::SAVE_ERROR_TEXT);
                    default:
                        return {};
                }
            }
        },
        request.arguments);
    // The check comes after the handler, so a refusal here undoes nothing the handler did.
    return BridgeReply::check(request.method, raw);
}

BridgeResult<QVariantMap> BridgeAPI::call(const std::string& method,
                                          const QVariantList& arguments) {
    // A request that fails to parse returns before any handler runs, so this error, unlike a
    // refused reply, means that nothing was changed.
    auto request = BridgeRequest::parse(method, arguments);
    if (!request.ok()) {
        return request.error();
    }
    auto reply = call(request.value());
    if (!reply.ok()) {
        return reply.error();
    }
    return reply.value().foundationValue();
}

// ---- Booking page ----

CartStatusSnapshot BridgeAPI::cartStatusSnapshot() const {
    std::shared_ptr<BookingSide> side = bookingSide_.get();
    return side ? side->cartStatusSnapshot() : CartStatusSnapshot{};
}

bool BridgeAPI::openExistingCart(const std::string& attemptID) {
    std::shared_ptr<BookingSide> side = bookingSide_.get();
    return side && side->openExistingCart(attemptID);
}

bool BridgeAPI::openBookingPage(const std::optional<std::string>& url, bool reveal) {
    if (std::shared_ptr<BookingSide> side = bookingSide_.get()) {
        // True means that the booking side was asked to open the page, not that the page has
        // loaded.
        side->openBooking(url, reveal);
        return true;
    }
    bookLog("Booking window is unavailable; reopen the app.", LogKind::activity);
    return false;
}

void BridgeAPI::tryNextOpening(const std::optional<std::string>& missedSite) {
    decision_->tryNextOpening(missedSite);
}

// ---- The grab's hand-over ----

void BridgeAPI::runAutoCheckout(PageDriver& page, bool rehearseOnly) {
    checkoutHost_->run(page, rehearseOnly);
}

void BridgeAPI::grabHeartbeat() {
    // The deadline counts from this call, so a long grab must call again before
    // BOOKING_HEARTBEAT_SECONDS have passed to stay marked as active.
    bookingState_->keepGrabActiveUntil(Clock::now() + BOOKING_HEARTBEAT_SECONDS);
}

}  // namespace tarnbell
