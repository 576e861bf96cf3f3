#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/grab/grab_outcome.h"
#include "core/model/cart_hold_observation.h"
#include "core/model/grab_facts.h"
#include "core/model/log_line.h"
#include "core/model/page_driver.h"
#include "core/model/settings.h"

namespace tarnbell {

// A booking attempt token: any object of the host's, compared only by identity (the very same
// object, never an equal one). An empty pointer is "no token".
using AttemptToken = std::shared_ptr<void>;

// Whether two tokens are the very same object (two missing tokens are).
inline bool sameToken(const AttemptToken& a, const AttemptToken& b) {
    return a.get() == b.get();
}

// What the grab driver and the hold timers need from the object that owns them, in three roles
// the one host plays together: the attempt (its token, its start, hand-off and end, logging, the
// live settings and the session repair), the booking page (the page, the booking window, date
// seeding, dumps) and the hold (the bookkeeping of a placed hold and the facts of the last grab).
// A caller that needs only one role takes only that one; the few operations that join roles
// live on GrabHost, which is what a host implements.
//
// The driver and the timers hold their host weakly, so a host is always owned by a
// std::shared_ptr. Every operation may be called from any thread (the grab thread, the thread
// that starts a grab, the timers' queue, the session-repair heartbeat); an implementation that
// must work on the main thread hops there itself. Callers never hold a lock of their own
// while they call the host.
//
// Several operations share a name; an implementation that overrides some of them should say
// `using GrabHost::recordHoldPlaced;` (and so on) so the others stay visible.

// The booking attempt: which token owns the booking, its life from start to end, and what an
// attempt reads and writes on the way (log lines, the settings, the session repair).
class GrabAttemptHost {
  public:
    using SessionRepair = std::function<void()>;

    virtual ~GrabAttemptHost() = default;

    // The grabbed site was taken or blocked: grab the next fresh backup opening, if any.
    virtual void tryNextOpening(const std::optional<std::string>& missedSite) = 0;
    // A grab starts for the token. Default: nothing.
    virtual void beginBookingAttempt(const AttemptToken& token);
    // The booking window becomes the user's for this attempt. Default: nothing.
    virtual void handoffBooking(const AttemptToken& token);
    // The grab thread has ended (called after every drive). Default: nothing.
    virtual void finishBookingAttempt(const AttemptToken& token);

    // The token of the attempt in progress, or none. Default: none.
    virtual AttemptToken currentToken();
    // Whether the token is still the current attempt. Default: currentToken() is the very same
    // object; with no current attempt, true only for a missing token.
    virtual bool stillOwns(const AttemptToken& token);
    // Drops the attempt when it is this token (a missing token: whatever is current).
    virtual void clearCurrent(const AttemptToken& token) = 0;

    // The attempt ended without a hold; `why` says so in the user's words, with the site's own
    // where it gave any. Called after the attempt was freed or handed over, so the interface
    // keeps this reason rather than a generic one. Default: nothing.
    virtual void tellAttemptEnded(const AttemptToken& token, const std::string& why);
    // One log line: activity lines for the user, diagnostic lines for traces.
    virtual void bookLog(const std::string& text, LogKind kind) = 0;
    // The settings in force now.
    virtual Settings liveSettings() = 0;
    // When not empty, calling it signs the booking browser in again and returns when done.
    virtual SessionRepair sessionRepair() = 0;

    // bookLog(text, activity).
    void bookLog(const std::string& text) { bookLog(text, LogKind::activity); }
    // A grab's trace: "· " and the line, as a diagnostic line.
    void trace(const std::string& line);
};

// The booking page and the window that shows it.
class GrabPageHost {
  public:
    virtual ~GrabPageHost() = default;

    // The booking page, or none. Default: none.
    virtual std::shared_ptr<PageDriver> page();
    // Whether `page` is still the host's booking page. Default: page() is that very object.
    virtual bool isCurrentPage(const PageDriver& page);
    // When the user last used the booking window, seconds on the clock; 0 when never.
    virtual double bookingLastUsed() = 0;
    // Writes the stay's dates into the page's search session; true when written.
    // Default: false.
    virtual bool seedSearchDates(const std::optional<std::string>& checkin,
                                 const std::optional<std::string>& checkout);
    // Loads the address (when given) in the booking window; brings it forward when `reveal`.
    virtual void openBooking(const std::optional<std::string>& url, bool reveal) = 0;
    // Brings the booking window to the front.
    virtual void revealBooking() = 0;
    // Records the booking page's state for diagnosis under the label.
    virtual void dumpBooking(const std::string& label, bool quiet) = 0;

    // dumpBooking(label, false).
    void dumpBooking(const std::string& label) { dumpBooking(label, false); }
};

// The bookkeeping of a placed hold: recording and forgetting it, the nights it holds, what the
// cart told on the way, the watch's heartbeat while a grab runs, and the facts of the last grab.
class GrabHoldHost {
  public:
    virtual ~GrabHoldHost() = default;

    // Records that a hold is placed. Default: false.
    virtual bool recordHoldPlaced();
    // When the placed hold started, seconds on the clock; 0 or less when none.
    virtual double holdPlacedAt() = 0;
    // Marks the nights held.
    virtual void noteNightsHeld(const std::optional<std::string>& checkin,
                                const std::optional<std::string>& checkout,
                                const std::string& why) = 0;
    // The system's own cart closed these nights at the campsite page `url`.
    virtual void noteOwnCartClosure(const std::string& url,
                                    const std::optional<std::string>& checkin,
                                    const std::optional<std::string>& checkout) = 0;
    // The site refused these nights because of an overlapping cart item or reservation.
    virtual void noteRefused(const std::optional<std::string>& campgroundID,
                             const std::optional<std::string>& checkin,
                             const std::optional<std::string>& checkout,
                             const std::string& why) = 0;
    // Forgets the placed hold.
    virtual void clearHoldPlaced() = 0;
    // Whether a verified hold is placed.
    virtual bool holdPlaced() = 0;
    // An extension added this many seconds to the hold.
    virtual void extendFiredAt(const AttemptToken& token, double seconds) = 0;
    // The token is current and a hold is placed.
    virtual bool stillHolding(const AttemptToken& token) = 0;
    // A grab is active now: keep the watch paused for BOOKING_HEARTBEAT_SECONDS.
    virtual void grabHeartbeat() = 0;
    // A campsite of the named campground went into the cart after so many seconds of grabbing.
    // Default: nothing.
    virtual void noteCarted(const std::string& site, const std::string& campground, double seconds);
    // Hands a verified hold to the automatic-checkout operation.
    virtual void runAutoCheckout(PageDriver& page, bool rehearseOnly) = 0;
    // The facts of the last grab: read, replace, change in place.
    virtual std::optional<GrabFacts> lastGrab() = 0;
    virtual void setLastGrab(std::optional<GrabFacts> facts) = 0;
    virtual void modifyLastGrab(const std::function<void(std::optional<GrabFacts>&)>& change) = 0;

    // Replaces the last grab's facts: missing texts as empty, `at` now, and the campground id
    // given, else that of the first key, else empty.
    void rememberGrab(const std::optional<std::string>& label,
                      const std::optional<std::string>& url,
                      const std::optional<std::string>& checkin,
                      const std::optional<std::string>& checkout,
                      const std::optional<std::string>& site,
                      const std::optional<std::string>& campgroundID,
                      const std::optional<std::vector<std::string>>& keys);

    // The label of the system's own placed hold that shares a night with this stay; also the
    // label when any of the four dates cannot be read. None without a placed, labelled hold.
    std::optional<std::string> holdBlocking(const std::optional<std::string>& checkin,
                                            const std::optional<std::string>& checkout);
};

// The whole host: the three roles, and the operations whose defaults join them (a hold recorded
// or forgotten only for the owning attempt, on the page it was seen on; the page shown only
// for the owner).
class GrabHost : public GrabAttemptHost, public GrabPageHost, public GrabHoldHost {
  public:
    using GrabHoldHost::clearHoldPlaced;
    using GrabHoldHost::recordHoldPlaced;

    // Records a hold for the token. Default: when stillOwns(token), recordHoldPlaced();
    // otherwise none.
    virtual std::optional<bool> recordHoldPlaced(const AttemptToken& token);
    // Records a verified hold seen at that page generation; none means not recorded. Default:
    // when now lies inside the observation's window, the host has a page and that page is still
    // at `pageGeneration`, recordHoldPlaced(token); otherwise none.
    virtual std::optional<bool> recordHoldPlaced(const AttemptToken& token,
                                                 const CartHoldObservation& observation,
                                                 int64_t pageGeneration);
    // Forgets the placed hold of the token. Default: when stillOwns(token), clearHoldPlaced().
    virtual void clearHoldPlaced(const AttemptToken& token);
    // Opens the booking page for this attempt; true when the attempt still owns it afterwards.
    // Default: when stillOwns(token), openBooking(url, reveal) and answer stillOwns(token);
    // otherwise false.
    virtual bool showBooking(const std::optional<std::string>& url, bool reveal,
                             const AttemptToken& token);
};

}  // namespace tarnbell
