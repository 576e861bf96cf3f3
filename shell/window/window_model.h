#pragma once

#include <QObject>
#include <QPointF>
#include <QTimeZone>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/card.h"
#include "core/model/service_silence.h"
#include "shell/bridge/cart_status.h"
#include "shell/common/watch_row.h"
#include "shell/window/book_request.h"
#include "shell/window/planet_launch.h"
#include "shell/window/text_measure.h"
#include "shell/window/watch_activity_feed.h"

namespace tarnbell {

// Everything the main window knows, on the main thread. Each concern has its own signal, so a
// view hears only of what it draws; a change announces itself once, after all of it is written,
// and a write of a value equal to the current one announces nothing. Times are seconds since
// 1970 read from the model's clock.
class WindowModel : public QObject {
    Q_OBJECT

  public:
    struct UpdateOffer {
        std::string version;
        std::string url;
        friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
    };
    struct JournalEntry {
        std::string time;
        std::string text;
        friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
    };
    // A push queued for a planet: its row index and the direction it is pushed in.
    struct Poke {
        int index = 0;
        QPointF direction;
        friend bool operator==(const Poke&, const Poke&) = default;
    };
    // Other-date openings of one campground, for the drawer.
    struct NearbyGroup {
        std::string title;
        std::vector<Card> cards;
        friend bool operator==(const NearbyGroup&, const NearbyGroup&) = default;
    };
    // A booking the hub accepted (no text) or refused (with the banner text).
    struct BookingSubmission {
        std::optional<std::string> rejection;
        static BookingSubmission accepted() { return {}; }
        static BookingSubmission rejected(std::string text) { return {std::move(text)}; }
    };

    using Clock = std::function<double()>;
    using BookAction = std::function<BookingSubmission(const BookRequest& request)>;
    using StopAction = std::function<void()>;
    using MuteAction = std::function<void(bool silent)>;
    using AuthChanged = std::function<void(const std::string& state)>;
    // Hands the booking window of the attempt to the user; answers whether it could.
    using OpenCartAction = std::function<bool(const std::string& attemptID)>;

    static constexpr size_t MAX_JOURNAL = 200;
    static constexpr const char* BOOKING_UNAVAILABLE =
        "The booking window is unavailable. Please try again.";
    static constexpr const char* BOOKING_FAILED = "The booking could not start. Please try again.";
    static constexpr const char* BOOKING_BUSY = "A booking is in progress. Try again shortly.";
    static constexpr const char* MUTE_FAILED =
        "The sound preference could not be saved. Please try again.";
    static constexpr const char* CART_UNAVAILABLE =
        "That booking window is no longer available. Check Recreation.gov for the current result.";

    // The clock, the zone of the status times, and the text measure of the activity lines.
    WindowModel(Clock clock, QTimeZone timeZone,
                std::shared_ptr<const TextMeasure> measure = nullptr, QObject* parent = nullptr);

    // ---- Fed by the native channel ----
    void setRunning(bool value);
    void setStatus(const std::string& tone, const std::string& text);
    void updateCards(const std::vector<Card>& cards);
    void updateNearby(const std::vector<Card>& cards, const std::string& window);
    void noteCarted(const std::string& campground, const std::string& site, double seconds);
    // Records a campground-month check while running, at its staggered arrival time.
    void recordCheck(WatchCheckResult result, const std::string& campground,
                     const std::string& month);
    // Now plus 0.3 to 2.8 s, a fixed function of now, so lines are revealed one by one.
    double arrivalTime(double now) const;

    // ---- Booking and cart actions ----
    // Locks the card and hands its request to the book action; a refusal gives the card back
    // and shows its banner.
    void book(const Card& card);
    void setBookingState(const std::vector<std::string>& keys, bool active,
                         const std::optional<std::string>& error);
    static std::string lockKey(const std::vector<std::string>& keys);
    // Hands the current attempt's booking window to the user, when it may be opened.
    void openCart();
    void stop();
    void mute(bool silent);
    void dismissError() { setActionError(std::nullopt); }

    // ---- Planet panels and the other-dates drawer ----
    // Their times are the caller's monotonic clock (not the model's wall clock), so a clock
    // set back never holds a panel or the drawer half open.
    // Opening an open panel, or closing a closed one, records no time, so no animation restarts.
    void openPanel(int index, double at);
    void closePanel(int index, double at);
    // How far a row's panel is unrolled at `now`, 0 to 1: opening eases out over 0.35 s, closing
    // eases in over 0.25 s; a row that never toggled reads 0.
    double panelReveal(int index, double now, bool reduceMotion) const;
    // The rows whose panel is open or still closing, ascending.
    std::vector<int> visiblePanels(double now, bool reduceMotion) const;
    void toggleNearbyDrawer(double at);
    // The drawer's own binding: records no time.
    void setNearbyDrawerOpen(bool open) {
        write(nearbyDrawerOpen_, open, &WindowModel::nearbyDrawerChanged);
    }
    // "Other Dates in July", "Other Dates through August", or "Other Dates".
    std::string nearbyTitle() const;
    // The other-date openings by campground, in the order of the watched searches.
    std::vector<NearbyGroup> nearbyGroups() const;
    // "July" for "2026-07-03"; none unless the text has three pieces and a month 1 to 12.
    static std::optional<std::string> monthName(const std::string& day);
    void setPendingPokes(std::vector<Poke> pokes) {
        // The queue is taken whole, so every write counts as a change.
        pendingPokes_ = std::move(pokes);
        Q_EMIT pendingPokesChanged();
    }
    // The queued pokes; the queue is left empty.
    std::vector<Poke> takePendingPokes();

    // ---- Plain writes ----
    void setArmed(bool value) { write(armed_, value, &WindowModel::switchesChanged); }
    void setSilent(bool value) { write(silent_, value, &WindowModel::switchesChanged); }
    void setAutoCheckout(bool value) { write(autoCheckout_, value, &WindowModel::switchesChanged); }
    // Then tells the composer, through authChanged.
    void setAuthState(const std::string& state);
    void setUpdate(std::optional<UpdateOffer> offer) {
        write(update_, std::move(offer), &WindowModel::updateOfferChanged);
    }
    void setWatchRows(std::vector<WatchRow> rows) {
        write(watchRows_, std::move(rows), &WindowModel::watchRowsChanged);
    }
    void setLaunchOrigins(std::vector<QPointF> points) {
        write(launchOrigins_, std::move(points), &WindowModel::launchOriginsChanged);
    }
    void setPlanetLaunch(PlanetLaunch launch) {
        write(planetLaunch_, std::move(launch), &WindowModel::planetLaunchChanged);
    }
    void setActionError(std::optional<std::string> text) {
        write(actionError_, std::move(text), &WindowModel::bannersChanged);
    }
    void setCartStatus(CartStatusSnapshot snapshot) {
        write(cartStatus_, std::move(snapshot), &WindowModel::cartStatusChanged);
    }
    // A published snapshot replaces the kept one unless it is older (a lower revision), so a
    // late catch-up never undoes a newer publication.
    void applyCartStatus(const CartStatusSnapshot& snapshot);
    void setOpenCartAction(OpenCartAction action);
    void setBookAction(BookAction action);
    void setStopAction(StopAction action);
    void setMuteAction(MuteAction action);
    void setAuthChanged(AuthChanged action);

    // ---- Reads ----
    const WatchActivityFeed& activityFeed() const { return activityFeed_; }
    const std::set<int>& openPlanets() const { return openPlanets_; }
    const std::map<int, double>& panelToggledAt() const { return panelToggledAt_; }
    bool nearbyDrawerOpen() const { return nearbyDrawerOpen_; }
    const std::optional<double>& nearbyDrawerToggledAt() const { return nearbyDrawerToggledAt_; }
    const std::vector<Poke>& pendingPokes() const { return pendingPokes_; }
    const std::vector<QPointF>& launchOrigins() const { return launchOrigins_; }
    const PlanetLaunch& planetLaunch() const { return planetLaunch_; }
    const std::set<std::string>& held() const { return held_; }
    bool cardsSeen() const { return cardsSeen_; }
    bool running() const { return running_; }
    const std::string& tone() const { return tone_; }
    int cardCount() const { return cardCount_; }
    const std::vector<Card>& cards() const { return cards_; }
    const std::vector<Card>& nearby() const { return nearby_; }
    const std::vector<WatchRow>& watchRows() const { return watchRows_; }
    bool armed() const { return armed_; }
    bool silent() const { return silent_; }
    bool autoCheckout() const { return autoCheckout_; }
    const std::string& authState() const { return authState_; }
    const std::string& milestoneTime() const { return milestoneTime_; }
    const std::string& milestoneText() const { return milestoneText_; }
    const std::vector<JournalEntry>& journal() const { return journal_; }
    const std::optional<std::string>& actionError() const { return actionError_; }
    // While the watch runs and the service has not answered its checks for a while: when the
    // first unanswered check was, as "h:mm AM".
    const std::optional<std::string>& serviceQuietSince() const { return serviceQuietSince_; }
    const std::set<std::string>& lockedBookKeys() const { return lockedBookKeys_; }
    bool nearbySeen() const { return nearbySeen_; }
    const std::string& nearbyWindow() const { return nearbyWindow_; }
    const std::optional<UpdateOffer>& update() const { return update_; }
    const CartStatusSnapshot& cartStatus() const { return cartStatus_; }
    const Clock& clock() const { return clock_; }
    const TextMeasure& measure() const { return *measure_; }

  Q_SIGNALS:
    // The watch started or stopped.
    void runningChanged();
    // The status tone, the latest milestone and the journal.
    void statusChanged();
    // The current openings and their count.
    void cardsChanged();
    // The other-date openings and the dates they were looked for over.
    void nearbyChanged();
    // Which cards' bookings run: their Book buttons, never the lists that hold them.
    void bookingLocksChanged();
    // The published cart status.
    void cartStatusChanged();
    // The banners' texts: the action error, and since when the service has been quiet.
    void bannersChanged();
    void authStateChanged();
    // The switches: armed, silent and autoCheckout.
    void switchesChanged();
    // The activity feed and what it keeps of this watch (sites held, first sightings).
    void activityChanged();
    // Which planet panels are open and when each was toggled.
    void panelsChanged();
    // The sky's other-dates drawer: open or not, and when it was toggled.
    void nearbyDrawerChanged();
    void launchOriginsChanged();
    void planetLaunchChanged();
    void pendingPokesChanged();
    void watchRowsChanged();
    void updateOfferChanged();

  private:
    using Signal = void (WindowModel::*)();
    // Answers whether the field took a new value.
    template <typename T>
    static bool assign(T& field, T value) {
        if (field == value) {
            return false;
        }
        field = std::move(value);
        return true;
    }
    template <typename T>
    void write(T& field, T value, Signal signal) {
        if (assign(field, std::move(value))) {
            Q_EMIT(this->*signal)();
        }
    }
    // A failure's banner: its own text, or the fallback when the text is empty.
    void showError(const std::optional<std::string>& text, const char* fallback);

    Clock clock_;
    QTimeZone timeZone_;
    std::shared_ptr<const TextMeasure> measure_;

    WatchActivityFeed activityFeed_;
    std::set<int> openPlanets_;
    std::map<int, double> panelToggledAt_;
    bool nearbyDrawerOpen_ = false;
    std::optional<double> nearbyDrawerToggledAt_;
    std::vector<QPointF> launchOrigins_;
    PlanetLaunch planetLaunch_;
    std::vector<Poke> pendingPokes_;
    std::set<std::string> held_;
    bool cardsSeen_ = false;
    bool running_ = false;
    std::string tone_ = "idle";
    int cardCount_ = 0;
    std::vector<Card> cards_;
    std::vector<Card> nearby_;
    std::vector<WatchRow> watchRows_;
    bool armed_ = false;
    bool silent_ = false;
    bool autoCheckout_ = false;
    std::string authState_ = "unknown";
    std::string milestoneTime_;
    std::string milestoneText_;
    std::vector<JournalEntry> journal_;
    BookAction bookAction_;
    std::optional<std::string> actionError_;
    StopAction stopAction_;
    std::set<std::string> lockedBookKeys_;
    bool nearbySeen_ = false;
    std::string nearbyWindow_;
    MuteAction muteAction_;
    AuthChanged authChanged_;
    std::optional<UpdateOffer> update_;
    CartStatusSnapshot cartStatus_;
    OpenCartAction openCartAction_;
    ServiceSilence silence_;
    std::optional<std::string> serviceQuietSince_;
};

}  // namespace tarnbell
