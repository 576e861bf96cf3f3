#pragma once

// What the hub does with the openings the watch finds: grab one now, keep them as backups while a
// booking is still under way, or only warm the booking page when automatic add-to-cart is off.
// Also the next backup after a taken site, the booking-page warm-up, the held-nights reminder and
// the own-cart closures the watch asks about.
//
// The watch thread, a grab thread and the main thread may all run a decision at once: each one
// is checked again under the booking state's book lock right before it takes effect, and at most
// one of them starts an attempt. Notes go out only after the lock is released.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/grab/chain_pool.h"
#include "core/grab/grab_driver.h"
#include "core/grab/nights_held.h"
#include "core/model/auth_state.h"
#include "core/model/card.h"
#include "core/model/log_line.h"
#include "core/model/settings.h"
#include "core/model/span.h"
#include "shell/bridge/booking_state.h"

namespace tarnbell {

// What the decision needs of the hub.
class BookingDecisionHost {
  public:
    // The current booking attempt as the busy test sees it.
    struct Attempt {
        bool present = false;
        bool automatic = false;
        bool humanOwned = false;
        double firedAt = 0;  // clock seconds when an automatic attempt was started
    };

    virtual ~BookingDecisionHost() = default;

    // With the book lock held.
    virtual Attempt attemptLocked(const BookingState::Held& held) = 0;
    // Makes a new automatic attempt for the card current; none when there is no booking window
    // side to own one. With the book lock held.
    virtual AttemptToken beginAutomaticAttemptLocked(const BookingState::Held& held,
                                                     const Card& card) = 0;

    // Without the book lock.
    // A session watcher is attached, its last check found the browser signed in and no account
    // change is under way.
    virtual bool sessionReady() = 0;
    // The session watcher's last state; none without a watcher or while the account changes.
    virtual std::optional<AuthState> sessionState() = 0;
    // The sign-in read from the booking page now; blocks for seconds (see SessionWatching).
    virtual AuthState readSessionNow() = 0;
    // The session watcher checks the sign-in soon.
    virtual void nudgeSession() = 0;
    // A line for the window's banner.
    virtual void tellWindow(const std::string& text) = 0;
    // The held watch's settings, else the stored ones.
    virtual Settings settingsInForce() = 0;
    // A line for the held watch's own log; false when no watch is held.
    virtual bool tellWatch(const std::string& text, LogKind kind) = 0;
    // A "log" page message stamped now.
    virtual void note(const std::string& text, LogKind kind) = 0;
    // Loads the address in the hidden booking window; the user's last use is left alone.
    virtual void loadHidden(const std::string& url) = 0;
    virtual void startGrab(const GrabRequest& request) = 0;
};

class BookingDecision {
  public:
    // An automatic attempt fired at most this long ago is still young.
    static constexpr double YOUNG_ATTEMPT_SECONDS = 925;
    // Each kind of note is given at most once in this time.
    static constexpr double NOTE_THROTTLE_SECONDS = 120;

    BookingDecision(BookingDecisionHost& host, BookingState& state, NightsHeld& nightsHeld,
                    ChainPool& chainPool);
    BookingDecision(const BookingDecision&) = delete;
    BookingDecision& operator=(const BookingDecision&) = delete;

    // A batch of new opening cards, in the watch's order.
    void foundOpenings(const std::vector<Card>& cards);
    // The grabbed site was taken: the fresh backups go through the decision again.
    void tryNextOpening(const std::optional<std::string>& missedSite);
    // Loads the page in the hidden booking window unless a booking is current, the user used the
    // window lately or the same page was warmed lately.
    void prewarm(const std::string& url);
    // At the start of a sweep: a reminder of held nights inside the watched spans.
    void watchSpans(const std::map<std::string, std::vector<Span>>& spans);
    // The card's night keys whose nights the user's own cart closed at its campsite.
    std::set<std::string> consumeOwnCartClosure(const Card& card);

  private:
    // Answers whether the throttle let the note through (and stamps it).
    static bool throttle(Locked<double>& at, double now);
    // An armed opening found while the sign-in was unreadable: whether the page, read now,
    // shows the browser signed in. When it does not, the user is told why the opening was not
    // grabbed, and the watcher checks soon.
    bool signedInOnReading(const Card& chosen);

    BookingDecisionHost& host_;
    BookingState& state_;
    NightsHeld& nightsHeld_;
    ChainPool& chainPool_;

    Locked<std::optional<std::string>> prewarmURLBox_;
    Locked<double> prewarmAtBox_{0};
    Locked<double> blockedNoteAt_{0};
    Locked<double> coveredNoteAt_{0};
    Locked<double> coveredReminderAt_{0};
};

}  // namespace tarnbell
