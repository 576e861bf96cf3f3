#pragma once

#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/base/locks.h"
#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "core/grab/chain_pool.h"
#include "core/grab/grab_driver.h"
#include "core/grab/hold_timers.h"
#include "core/grab/nights_held.h"
#include "core/model/auto_checkout.h"
#include "core/model/grab_facts.h"
#include "core/model/monitor_delegate.h"
#include "core/model/session_watching.h"
#include "core/model/settings.h"
#include "core/openings/keep_awake.h"
#include "core/service/rec_gov_fetcher.h"
#include "shell/bridge/app_ui_channel.h"
#include "shell/bridge/booking_decision.h"
#include "shell/bridge/booking_side.h"
#include "shell/bridge/booking_state.h"
#include "shell/bridge/bridge_request.h"
#include "shell/bridge/watch_session.h"

namespace tarnbell {

// The one object that joins the interface, the watch, the grab driver and the booking browser.
// One per process, made on the main thread (make()) and kept for the life of the process.
//
// Threads: the interface's commands (call) run on the main thread; the watch calls its
// delegate answers on its worker thread; the booking side and the session watcher call in from
// their own threads. Shared state sits in Locked boxes; the booking state's book lock guards the
// booking attempt (kept by the booking side), the authorisation to book, the cart status and the
// reservation evidence. Lock order: the book lock, then the held-nights store, then the settings
// store. Nothing waits for the main thread while holding the book lock.
class BridgeAPI : public MonitorDelegate,
                  public AutoCheckoutHost,
                  public std::enable_shared_from_this<BridgeAPI> {
  public:
    using PageMessageObserver = std::function<void(const PageMessage::Wire&)>;
    using CartStatusObserver = std::function<void(const CartStatusSnapshot&)>;
    // What a hop that waits for work off the main thread answers: none when 20 s passed first.
    template <typename T>
    using OffMainAnswer = std::optional<T>;

    // The longest a main-thread caller waits for work run off the main thread.
    static constexpr double OFF_MAIN_WAIT_SECONDS = 20;

    // Main thread.
    static std::shared_ptr<BridgeAPI> make();
    ~BridgeAPI() override;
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
    // The window-side channel the relay delivers to; replaces any earlier one. Any thread.
    void attachNativeChannel(std::shared_ptr<UIChannel> channel);

    void setMakeWatch(WatchFactory factory) { makeWatch_ = std::move(factory); }
    const WatchFactory& makeWatch() const { return makeWatch_; }
    void setActivityEnabled(bool enabled) { activityEnabled_ = enabled; }
    bool activityEnabled() const { return activityEnabled_; }
    // Called, on the sender's thread, for every message the relay passes.
    void setOnPageMessage(PageMessageObserver observer) { onPageMessage_ = std::move(observer); }
    const PageMessageObserver& onPageMessage() const { return onPageMessage_; }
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
    const std::shared_ptr<GrabDriver>& grabDriver() const { return grabDriver_; }
    const std::shared_ptr<HoldTimers>& holdTimers() const { return holdTimers_; }
    // The relay, seen as the interface channel.
    AppUIChannel& channel() { return *appChannel_; }

    // ---- Booking state shared with the booking side ----

    // The book lock, the authorisation to book, the window's use, the grab's busy deadline, the
    // last grab and the quitting mark; the booking side holds it too.
    BookingState& bookingState() { return *bookingState_; }
    const std::shared_ptr<BookingState>& sharedBookingState() const { return bookingState_; }
    // The current watch; a stopped watch stays until the next start replaces it.
    std::shared_ptr<WatchSession> currentWatch() const { return monitorBox_.get(); }

    // ---- The hub as a whole ----

    // The held watch's isRunning(); false with none.
    bool watchIsRunning() const;
    // The held watch's settings (running or stopped), else the stored ones.
    Settings liveSettings() override;
    Settings currentSettings() { return liveSettings(); }
    // Automatic add-to-cart and automatic checkout off in the stored settings and in the held
    // watch; then "armed" false and "crazy" false. Any thread.
    void disarmBothSwitches() override;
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
    // Off the main thread: runs the work inline. On the main thread: runs it on a worker
    // thread and keeps the event loop turning (user input held back, so the interface cannot
    // re-enter the hub) for at most 20 s, or `atLeastSeconds` when that is longer (work that is
    // known to take longer, such as a keyring's unlock prompt); none when no answer came in
    // time, and a late answer is dropped.
    OffMainAnswer<std::optional<std::string>> waitOffMain(
        std::function<std::optional<std::string>()> work, double atLeastSeconds = 0);
    // The usual bound of those waits (OFF_MAIN_WAIT_SECONDS); tests shorten it.
    void setOffMainWaitSeconds(double seconds) { offMainWaitSeconds_ = seconds; }
    // The campground's name from the reservation service, as waitOffMain runs it.
    OffMainAnswer<CampgroundLookupResult> lookupCampgroundNameOffMain(
        const std::string& campgroundID);

    // ---- The relay's senders ----

    // A "log" message stamped now.
    void bookLog(const std::string& text, LogKind kind) override;
    using AutoCheckoutHost::bookLog;
    // "watch_carted": the campground is the label up to its first " · ".
    void noteCarted(const std::string& site, const std::string& label, double seconds);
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

    QVariantMap handleCheckNow();
    QVariantMap handleStopWatching();
    QVariantMap handleStartWatching(const JSONValue::Object::Map& settings);
    // The watched searches and "running" true, to the window and the tray.
    void announceRunningWatch();
    QVariantMap handleSavePreferences(const JSONValue::Object::Map& patch);
    QVariantMap handleGetInitial();
    QVariantMap handlePreviewSound();
    QVariantMap handleAddCampground(const std::string& campground);
    QVariantMap handleAddCatalogCampground(const std::string& campgroundID);
    QVariantMap handleRemoveCampground(const std::string& name);
    // "start_watching" with the stored settings; on success the window is given the watched
    // searches and "running" true.
    QVariantMap startWatchingFromSavedSettings();

    // ---- Booking-page warm-up ----

    // Loads the address in the hidden booking window unless a booking is current, the user
    // used the window lately or the same page was warmed lately.
    void monitorWantsPrewarm(const std::string& url) override;
    // The grabbed site was taken: the next fresh backup goes through the booking decision.
    void tryNextOpening(const std::optional<std::string>& missedSite);

    // ---- MonitorDelegate (the watch's worker thread) ----

    void monitorFoundOpenings(const std::vector<Card>& cards) override;
    std::set<std::string> monitorConsumeOwnCartClosure(const Card& card) override;
    void monitorWatchSpans(const std::map<std::string, std::vector<Span>>& spans) override;
    bool monitorShouldPause() override;
    void monitorWantsAuthCheck() override;
    bool monitorPush(const PageMessage::Wire& message) override;
    void monitorPost(const PageMessage::Wire& message) override;
    bool monitorSetCards(const std::vector<Card>& cards, const std::string& checkedAt) override;
    bool monitorSetNearby(const std::vector<Card>& cards, const std::string& at,
                          const std::string& window, int64_t opened, int64_t closed) override;
    bool monitorSetCacheDial(const std::vector<CacheDialUnit>& units) override;

    // ---- AutoCheckoutHost and the grab's hand-over to a runner ----

    // With a runner installed, runs it on the caller's thread; otherwise a warning line.
    void runAutoCheckout(PageDriver& page, bool rehearseOnly);
    bool isCurrentPage(const PageDriver& page) override;
    AutoCheckoutTarget autoCheckoutTarget() override;
    void dumpBookingToFile(const std::string&, bool) override {}
    void grabHeartbeat() override;
    bool openBooking(bool reveal) override;
    void stopHoldingSite() override;
    void stopScanning() override;
    RetiredSearches retireSatisfiedSearches(const std::string& confirmation) override;

  private:
    struct Passkey {};

  public:
    explicit BridgeAPI(Passkey);

  private:
    // Opens the address (when given) in the booking window; without a booking side, the
    // unavailable note and false.
    bool openBookingPage(const std::optional<std::string>& url, bool reveal);
    // Stores a campground change and hands the result to the held watch.
    QVariantMap storeCampgrounds(const std::function<void(Settings&)>& change, bool withNameAndID,
                                 const std::string& name, const std::string& id);
    QVariantMap addCampground(const std::string& name, const std::string& id, bool fromCatalog);
    void handToWatch(const Settings& settings);
    // Runs work on a thread the hub joins before it goes; the main thread waits as above.
    template <typename T>
    OffMainAnswer<T> waitOffMainFor(std::function<T()> work, double atLeastSeconds = 0);
    double offMainWaitSeconds_ = OFF_MAIN_WAIT_SECONDS;
    void reapWorkers(bool all);

    // Set at launch.
    WatchFactory makeWatch_;
    std::shared_ptr<AutoCheckoutRunner> autoCheckoutRunner_;
    bool activityEnabled_ = false;
    PageMessageObserver onPageMessage_;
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
    Locked<std::shared_ptr<WatchSession>> monitorBox_;
    Awake awake_;
    std::shared_ptr<HoldTimers> holdTimers_;
    std::shared_ptr<GrabDriver> grabDriver_;
    std::shared_ptr<AppUIChannel> appChannel_;

    // The off-main hops still running (on the run context's task runner, which joins their
    // threads); the hub waits for them when it goes.
    struct Worker {
        std::shared_ptr<Signal> done;
    };
    Locked<std::vector<Worker>> workers_;
};

}  // namespace tarnbell
