#pragma once

#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/locks.h"
#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "core/grab/chain_pool.h"
#include "core/grab/grab_driver.h"
#include "core/grab/hold_timers.h"
#include "core/grab/nights_held.h"
#include "core/model/monitor_delegate.h"
#include "core/model/session_watching.h"
#include "core/model/settings.h"
#include "core/openings/keep_awake.h"
#include "shell/bridge/app_ui_channel.h"
#include "shell/bridge/booking_decision.h"
#include "shell/bridge/booking_side.h"
#include "shell/bridge/booking_state.h"
#include "shell/bridge/bridge_request.h"
#include "shell/bridge/off_main_wait.h"
#include "shell/bridge/watch_session.h"

namespace tarnbell {

class CampgroundCommands;
class CheckoutHost;
class WatchCommands;
class WatchRelay;

// The one object that joins the interface, the watch, the grab driver and the booking browser.
// One per process, made on the main thread (make()) and kept for the life of the process.
//
// Threads: the interface's commands (call) run on the main thread; the watch calls its
// delegate answers on its worker thread; the booking side and the session watcher call in from
// their own threads. Shared state sits in Locked boxes; the booking state's book lock guards the
// booking attempt (kept by the booking side), the authorisation to book, the cart status and the
// reservation evidence. Lock order: the book lock, then the held-nights store, then the settings
// store. Nothing waits for the main thread while holding the book lock.
class BridgeAPI : public std::enable_shared_from_this<BridgeAPI> {
  public:
    using CartStatusObserver = std::function<void(const CartStatusSnapshot&)>;

    // Main thread.
    static std::shared_ptr<BridgeAPI> make();
    ~BridgeAPI();
    BridgeAPI(const BridgeAPI&) = delete;
    BridgeAPI& operator=(const BridgeAPI&) = delete;

    // ---- Launch wiring (main thread, before other threads run) ----

    // The booking browser's side; the hub's grab driver and hold timers are rebuilt on it as
    // their host, the timers waiting on the given queue.
    void attachBookingSide(std::shared_ptr<BookingSide> side,
                           std::shared_ptr<TimerQueue> timerQueue = TimerQueue::shared());
    std::shared_ptr<BookingSide> bookingSide() const { return bookingSide_.get(); }
    void attachAccountSide(std::shared_ptr<AccountSide> side) { accountSide_.set(std::move(side)); }
    // The sign-in session watcher (`auth`); absent until attached.
    void attachSessionWatcher(std::shared_ptr<SessionWatching> watcher) {
        auth_.set(std::move(watcher));
    }
    std::shared_ptr<SessionWatching> auth() const { return auth_.get(); }
    // The window-side channel the relay delivers to (the interface's HubFace); replaces any
    // earlier one. Any thread.
    void attachNativeChannel(std::shared_ptr<UIChannel> channel);

    void setMakeWatch(WatchFactory factory) { makeWatch_ = std::move(factory); }
    const WatchFactory& makeWatch() const { return makeWatch_; }
    void setActivityEnabled(bool enabled) { activityEnabled_ = enabled; }
    bool activityEnabled() const { return activityEnabled_; }
    // The observer of every published cart status, called on the main thread; replaces any
    // earlier one. Any thread.
    void setOnCartStatusChange(CartStatusObserver observer) {
        cartStatusObserver_.set(std::move(observer));
    }
    CartStatusObserver onCartStatusChange() const { return cartStatusObserver_.get(); }

    // ---- Owned services ----

    NightsHeld& nightsHeld() { return nightsHeld_; }
    ChainPool& chainPool() { return chainPool_; }
    Awake& awake() { return awake_; }
    // Copies: a booking side attached meanwhile replaces both while other threads use them.
    std::shared_ptr<GrabDriver> grabDriver() const { return grabDriver_.get(); }
    std::shared_ptr<HoldTimers> holdTimers() const { return holdTimers_.get(); }
    // The relay, seen as the interface channel.
    AppUIChannel& channel() { return *appChannel_; }

    // ---- Booking state shared with the booking side ----

    // The book lock, the authorisation to book, the window's use, the grab's busy deadline, the
    // last grab and the quitting mark; the booking side holds it too.
    BookingState& bookingState() { return *bookingState_; }
    const std::shared_ptr<BookingState>& sharedBookingState() const { return bookingState_; }
    // The current watch; a stopped watch stays until the next start replaces it.
    std::shared_ptr<WatchSession> currentWatch() const;

    // ---- The hub as a whole ----

    // The held watch's isRunning(); false with none.
    bool watchIsRunning() const;
    // The held watch's settings (running or stopped), else the stored ones.
    Settings liveSettings();
    Settings currentSettings() { return liveSettings(); }
    // Hands changed settings to the held watch, running or stopped.
    void handToWatch(const Settings& settings);
    // Automatic add-to-cart and automatic checkout off in the stored settings and in the held
    // watch; then "armed" false and "crazy" false. Any thread.
    void disarmBothSwitches();
    // The same, with the reason posted as an activity line first.
    void disarm(const std::string& reason);

    // ---- Main-thread hops; each carries the caller's run context ----

    // Inline on the main thread; otherwise posted without waiting. Neither hop needs a hub.
    static void runOnMain(std::function<void()> work);
    // Inline on the main thread; otherwise run there while the caller waits. None when the
    // main queue refused the work.
    template <typename F>
    static auto runOnMainSync(F&& work) {
        auto context = RunContext::current();
        return runOnMainAndWait(
            [context, &work]() -> decltype(auto) { return context->withValue(work); });
    }
    // Slow work of a command, waited for off the main thread (see OffMainWait); none when no
    // answer came in time.
    std::optional<std::optional<std::string>> waitOffMain(
        std::function<std::optional<std::string>()> work, double atLeastSeconds = 0) {
        return offMain_.run(std::move(work), atLeastSeconds);
    }
    OffMainWait& offMain() { return offMain_; }
    // The usual bound of those waits; tests shorten it.
    void setOffMainWaitSeconds(double seconds) { offMain_.setWaitSeconds(seconds); }

    // ---- The relay's senders ----

    // A "log" message stamped now.
    void bookLog(const std::string& text, LogKind kind);
    // "watch_carted" for a site of the named campground.
    void noteCarted(const std::string& site, const std::string& campground, double seconds);
    bool pushToPage(const PageMessage& message) { return appChannel_->push(message); }
    void postToPage(const PageMessage& message) { appChannel_->post(message); }

    // ---- Cart status ----

    // The booking side's current cart status; revision 0 and no attempt without one. Any thread.
    CartStatusSnapshot cartStatusSnapshot() const;
    // Hands the booking window of the attempt's cart to the user; false without a booking side
    // or when the attempt's window cannot be handed over. Main thread.
    bool openExistingCart(const std::string& attemptID);

    // ---- Commands ----

    // Runs a checked request's handler and checks its reply. A refused reply comes back as
    // the error; the handler's effects stay.
    BridgeResult<BridgeReply> call(const BridgeRequest& request);
    // Parses, runs and converts: the interface's entry point.
    BridgeResult<QVariantMap> call(const std::string& method, const QVariantList& arguments);

    // The watch's commands and the watch they hold; the tray calls them directly.
    WatchCommands& watchCommands() { return *watchCommands_; }

    // ---- The watch and the grab's hand-over ----

    // The watch's delegate; it keeps the hub alive while the watch uses it.
    std::weak_ptr<MonitorDelegate> watchDelegate();
    WatchRelay& watchRelay() { return *watchRelay_; }
    // The grabbed site was taken: the next fresh backup goes through the booking decision.
    void tryNextOpening(const std::optional<std::string>& missedSite);
    // The host of an automatic checkout.
    CheckoutHost& checkoutHost() { return *checkoutHost_; }
    // Hands a carted grab to the checkout runner, if one is installed.
    void runAutoCheckout(PageDriver& page, bool rehearseOnly);
    // Keeps the watch paused while a grab is active.
    void grabHeartbeat();
    // Opens the address (when given) in the booking window; without a booking side, the
    // unavailable note and false.
    bool openBookingPage(const std::optional<std::string>& url, bool reveal);

  private:
    struct Passkey {};

  public:
    explicit BridgeAPI(Passkey);

  private:
    // Set at launch.
    WatchFactory makeWatch_;
    bool activityEnabled_ = false;
    Locked<std::shared_ptr<BookingSide>> bookingSide_;
    Locked<std::shared_ptr<AccountSide>> accountSide_;
    Locked<std::shared_ptr<SessionWatching>> auth_;
    Locked<CartStatusObserver> cartStatusObserver_;

    std::shared_ptr<BookingState> bookingState_ = std::make_shared<BookingState>();
    NightsHeld nightsHeld_;
    ChainPool chainPool_;
    // The booking decision over this hub (its note throttles and warm-up memory are its own).
    class DecisionHost;
    std::unique_ptr<DecisionHost> decisionHost_;
    std::unique_ptr<BookingDecision> decision_;
    Awake awake_;
    Locked<std::shared_ptr<HoldTimers>> holdTimers_;
    Locked<std::shared_ptr<GrabDriver>> grabDriver_;
    std::shared_ptr<AppUIChannel> appChannel_;

    std::unique_ptr<WatchRelay> watchRelay_;
    std::unique_ptr<WatchCommands> watchCommands_;
    std::unique_ptr<CampgroundCommands> campgroundCommands_;
    std::unique_ptr<CheckoutHost> checkoutHost_;
    // Last, so that it goes first: the off-main work still running ends before what it uses.
    OffMainWait offMain_;
};

}  // namespace tarnbell
