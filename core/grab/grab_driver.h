#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/base/locks.h"
#include "core/grab/grab_host.h"
#include "core/grab/grab_outcome.h"
#include "core/grab/grab_stages.h"
#include "core/grab/hold_timer_control.h"
#include "core/model/cart_hold_observation.h"
#include "core/model/grab_facts.h"
#include "core/model/page_driver.h"

namespace tarnbell {

// Pause between two page polls, also between two cart-verify polls.
inline constexpr double GRAB_POLL_SECONDS = 0.03;
// Deadline of one grab drive, counted from the start of the drive.
inline constexpr int GRAB_DEADLINE_SECONDS = 22;
// Each poll that reads "add-processing" moves the deadline to at least now + this.
inline constexpr double ADD_PROCESSING_GRACE_SECONDS = 6;
// The deadline never moves past start + GRAB_DEADLINE_SECONDS + this.
inline constexpr double GRAB_INFLIGHT_GRACE_SECONDS = 25;
// Length of the cart verification.
inline constexpr double GRAB_VERIFY_SECONDS = 1;
// Time in stuck states before the one page dump of a drive.
inline constexpr double GRAB_STALL_DUMP_SECONDS = 2.5;
// Unchanged page snapshots in a row that count as a frozen page.
inline constexpr int GRAB_FROZEN_POLLS = 200;
// The host's grabHeartbeat() keeps the watch paused until now + this.
inline constexpr double BOOKING_HEARTBEAT_SECONDS = 4;
// How long every rate limiter stands down after the site showed a security check (45 minutes).
inline constexpr double SECURITY_CHECK_STAND_DOWN_SECONDS = 2700;

// One grab as its starter asks for it. Dates are texts "MMMM d, yyyy".
struct GrabRequest {
    std::optional<std::string> url;  // the campsite page
    std::optional<std::string> checkin;
    std::optional<std::string> checkout;
    bool reveal = false;                           // bring the booking window to the front
    std::optional<std::vector<std::string>> keys;  // the opening's night keys
    std::optional<std::string> label;
    bool regrab = false;  // a re-add or retry for the same attempt: keeps its timers and counts
    std::optional<std::string> site;
    std::optional<std::string> campgroundID;
    // The campground's name as the card gives it; the label is for reading only.
    std::optional<std::string> campground;
    AttemptToken expectedToken;  // none: the host's current token
    GrabOrigin origin = GrabOrigin::manual;
};

// A cart hold verified over the whole verification, at the page generation it was seen on.
struct VerifiedHold {
    CartHoldObservation observation;
    int64_t pageGeneration = 0;

    friend bool operator==(const VerifiedHold&, const VerifiedHold&) = default;
};

// Puts one opening into the user's cart by driving the booking page: it loads the campsite
// page, seeds the stay's dates and polls the fill script, which advances the site's own
// controls one step per evaluation and answers a state text, until a final state, a frozen page
// or the deadline. "added" is verified in the cart before the hold is recorded and kept.
//
// One driver per host. Every step checks that the host still owns the attempt token and that
// the page is still the host's booking page, and quietly stops when either fails.
class GrabDriver : public std::enable_shared_from_this<GrabDriver> {
  public:
    // Reacts to one polled state (none when the page answered nothing usable); `changed` says
    // whether it differs from the previous poll's; `elapsed` is seconds since the drive
    // started. Answers whether the state is final.
    using StateHandler =
        std::function<bool(const std::optional<std::string>& state, bool changed, double elapsed)>;

    // The poll loop's inputs.
    struct DriveRequest {
        std::shared_ptr<PageDriver> page;
        std::string script;
        std::string what;
        double deadlineSeconds = GRAB_DEADLINE_SECONDS;
        std::set<std::string, std::less<>> stuckStates;
        StateHandler handle;
        std::string tracePrefix;
        std::string stallLabel;
        // A text snapshot of the page; a page whose snapshot stops changing is frozen.
        std::function<std::string()> snap;
        // The script answers the pair [state, snapshot] (GrabScripts::withSnapshot): the
        // snapshot comes with the state in the poll's one evaluation, and `snap` is not called.
        bool snapWithState = false;
        AttemptToken token;
        GrabStages* timing = nullptr;  // kept up to date by the drive when given
    };

    // Stores the host weakly and the timers; gives the timers the same host and a re-add
    // closure that grabs again through this driver (doing nothing once the driver is gone).
    static std::shared_ptr<GrabDriver> make(std::weak_ptr<GrabHost> host,
                                            std::shared_ptr<HoldTimerControl> timers);

    GrabDriver(const GrabDriver&) = delete;
    GrabDriver& operator=(const GrabDriver&) = delete;

    // Starts a grab: prepares it on the calling thread (attempt, date seeding, showing the
    // page) and drives the page on a thread of its own ("tarnbell.activity").
    void grabHold(const GrabRequest& request);

    // The poll loop. Blocks the calling thread until the drive ends.
    GrabOutcome drive(const DriveRequest& request);

    // Sign-in retries spent by the current grab.
    int grabLoginRetries() const { return grabLoginRetries_.get(); }

    // What plays the alert sound after a campsite went into the cart or the site asked for the
    // user: the system's alert sound (playSound) unless replaced; none plays nothing.
    void setAlertSound(std::function<void()> play);

    // Runs `work` on a thread of its own with the given name, on the caller's run context's task
    // runner (which binds that context and joins the thread when it stops). False when the
    // runner is stopping: the work never runs.
    static bool spawn(const std::string& name, std::function<void()> work);
    // Both dates read and check-in before check-out: the pair written "%02d/%02d/%04d"
    // (month/day/year), as the site's search session holds them.
    static std::optional<std::pair<std::string, std::string>> seedPair(
        const std::optional<std::string>& checkin, const std::optional<std::string>& checkout);
    // "EEE MMM d".
    static std::string dayText(const Day& day);
    // Seconds written "%.1f".
    static std::string secs1(double seconds);
    // The first text when present and not empty, else the second.
    static std::string orElse(const std::optional<std::string>& text, const std::string& fallback);

    // States that get the page dumped once when the drive stays in them for
    // GRAB_STALL_DUMP_SECONDS.
    static const std::set<std::string, std::less<>>& stuckStates();
    // States after which the add-to-cart control may have been pressed: a grab that gives up
    // then hands the window to the user instead of freeing it.
    static const std::set<std::string, std::less<>>& addClickedStates();

  private:
    struct Grab;
    struct Passkey {};

  public:
    GrabDriver(Passkey, std::weak_ptr<GrabHost> host, std::shared_ptr<HoldTimerControl> timers);

  private:
    // The poll loop's steps. DrivePolls is what the loop carries from one poll to the next.
    struct DrivePolls;
    // One poll: none while the drive goes on, else how it ended. Holds the host only for the
    // poll's length.
    std::optional<GrabOutcome> pollOnce(const DriveRequest& request, DrivePolls& polls);
    // Whether the state differs from the previous poll's (the first always does); a change is
    // traced.
    static bool traceStateChange(GrabAttemptHost& host, const DriveRequest& request,
                                 const std::optional<std::string>& state, DrivePolls& polls);
    // A page whose snapshot reads the same GRAB_FROZEN_POLLS polls in a row is frozen. The
    // snapshot is the one answered with the state, or else taken now.
    static bool pageFrozen(const DriveRequest& request, std::optional<std::string> answered,
                           DrivePolls& polls);
    // The page is dumped once per drive when it stays GRAB_STALL_DUMP_SECONDS in stuck states.
    static void dumpOnceIfStuck(GrabPageHost& host, const DriveRequest& request,
                                const std::optional<std::string>& state, double now,
                                DrivePolls& polls);

    void runGrab(const std::shared_ptr<Grab>& grab);
    std::optional<VerifiedHold> verifyCart(const Grab& grab);
    bool handleState(Grab& grab, const std::optional<std::string>& state, bool changed,
                     double elapsed);
    bool handleAdded(Grab& grab, double elapsed);
    // What a newly answered state starts: the profile probe once the add was clicked, the log
    // line when the eligibility prompt was cleared.
    void noteStateChange(Grab& grab, GrabHost& host, const std::optional<std::string>& state,
                         bool changed);
    // The states that end the drive, each a step of its own; false for any other state.
    // Hand over: the booking window becomes the user's.
    bool handOverOn(Grab& grab, GrabHost& host, const std::string& state);
    // Free and move on: the next fresh backup opening gets its turn.
    bool moveOnFrom(Grab& grab, GrabAttemptHost& host, const std::string& state, double elapsed);
    // Give up and free: the window comes forward and the attempt is dropped.
    bool giveUpOn(Grab& grab, GrabHost& host, const std::string& state);
    bool handleRefusedConflict(Grab& grab);
    bool handleNeedLogin(Grab& grab);
    // The site answered the add with an error in words of its own: give up, say them, free.
    bool handleAddError(Grab& grab);
    // Give up and free: the window to the front, the attempt dropped, the reason told.
    void giveUpAndFree(Grab& grab, GrabHost& host, const std::string& line);
    void playAlertSound();

    std::weak_ptr<GrabHost> host_;
    const std::shared_ptr<HoldTimerControl> timers_;
    Locked<int> grabLoginRetries_{0};
    Locked<std::function<void()>> alertSound_;
};

}  // namespace tarnbell
