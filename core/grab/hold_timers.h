#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/grab/grab_host.h"
#include "core/grab/hold_timer_control.h"
#include "core/grab/timer_queue.h"
#include "core/openings/opening_cards.h"

namespace tarnbell {

// HOLD_MINUTES (15, the length of a cart hold) comes with the opening cards.
// The expiry warning comes this long before the hold ends: 600 s after it was placed.
inline constexpr int HOLD_WARN_BEFORE_MINUTES = 5;
// Re-adds per fresh grab.
inline constexpr int MAX_REGRABS = 5;
// The re-add timer fires this long after the hold's end: 925 s after it was placed.
inline constexpr double REGRAB_GRACE_SECONDS = 25;
// What one "Add Five Minutes" adds to the hold.
inline constexpr double CART_EXTENSION_SECONDS = 300;
// Extensions per extension run.
inline constexpr int OUR_EXTENSION_MAX = 4;
// The first extension probe comes this long before the hold ends: 540 s after it was placed.
inline constexpr double EXTENSION_PROBE_LEAD = 360;
// Between two extension probes.
inline constexpr double EXTENSION_POLL_SECONDS = 15;

// Keeps a verified cart hold alive without the user: presses the site's "Add Five Minutes"
// as the hold nears its end (the extension run), re-adds the campsite when the hold lapsed
// untouched (the re-add), and warns a few minutes before the hold ends.
//
// Every timer belongs to one attempt token and stands down once the host no longer owns it.
// Each timer keeps a generation that every arm and cancel raises; a work item runs with the
// run context captured when it was armed and does nothing once its generation has moved on,
// so a cancelled or replaced item that is already queued stays silent. Arming checks the
// host's ownership while holding the timer's lock (a timer lock, then the host's attempt
// lock, never the reverse). Always owned by a std::shared_ptr: work items hold it weakly.
class HoldTimers : public HoldTimerControl, public std::enable_shared_from_this<HoldTimers> {
  public:
    // The fallback re-add hook: url, check-in, check-out, keys, label.
    using Regrab = std::function<void(const std::string& url, const std::string& checkin,
                                      const std::optional<std::string>& checkout,
                                      const std::optional<std::vector<std::string>>& keys,
                                      const std::optional<std::string>& label)>;

    // An extension counts only when the hold's countdown, read after the click, ends more
    // than this much later than the hold the timers knew: both readings are whole seconds.
    static constexpr double EXTENSION_CONFIRM_SLACK_SECONDS = 2;
    // The countdown rises only once the site has answered the click: it is read again this
    // often until it does, for at most this long.
    static constexpr double EXTENSION_CONFIRM_POLL_SECONDS = 0.5;
    static constexpr double EXTENSION_CONFIRM_SECONDS = 10;

    // No host (the owner sets it) and the process-wide timer queue unless another is given.
    explicit HoldTimers(std::weak_ptr<GrabHost> host = {},
                        std::shared_ptr<TimerQueue> queue = TimerQueue::shared());

    HoldTimers(const HoldTimers&) = delete;
    HoldTimers& operator=(const HoldTimers&) = delete;

    std::shared_ptr<GrabHost> host() const;
    void setHost(std::weak_ptr<GrabHost> host) override;
    void setRegrab(Regrab regrab);
    void setRegrabAttempt(RegrabAttempt attempt) override;

    // Arms the re-add: it fires after max(925 − age, 30) s, or with an explicit delay after
    // max(925 − age, delay) s, age being the placed hold's age (0 with none).
    void scheduleRegrab(const std::string& url, const std::string& checkin,
                        const std::optional<std::string>& checkout,
                        const std::optional<std::vector<std::string>>& keys,
                        const std::optional<std::string>& label, std::optional<double> delay,
                        const AttemptToken& token) override;
    // Starts an extension run: first probe after max(540 − age, 0) s, then every 15 s until
    // four extensions or the hold's end plus 1290 s. Resets the extension count.
    void scheduleExtension(const std::string& url, const std::string& checkin,
                           const std::optional<std::string>& checkout,
                           const std::optional<std::vector<std::string>>& keys,
                           const std::optional<std::string>& label,
                           const AttemptToken& token) override;
    // Arms the warning 600 s after the hold was placed (600 s on without a placed hold).
    void scheduleExpiryWarning(const std::string& what, const AttemptToken& token) override;

    void cancelRegrab(const AttemptToken& token) override;
    void cancelExtend(const AttemptToken& token) override;
    void cancelExpiryWarning(const AttemptToken& token) override;
    void freeCurrent(const AttemptToken& token) override;
    void resetRegrabCount() override;

    int regrabCount() const { return regrabCountBox_.get(); }
    int extensionCount() const { return extensionCountBox_.get(); }

    // Clicks the site's "Add Five Minutes" control: "extended" when it clicked one, "no-button"
    // when there is none; "wrong-origin" without a click on a page that is not the
    // reservation service's own origin.
    static std::string extensionJS();
    // "idle" when the page is the service's own, settled and not in the middle of anything the
    // user or a checkout is doing; "busy" otherwise.
    static std::string regrabProbeJS();
    // The JavaScript test that the page is on the reservation service's own origin, shared by
    // both scripts.
    static std::string serviceOriginCheckJS();

  private:
    struct TimerEntry {
        std::shared_ptr<DelayedWork> item;
        int64_t generation = 0;
        AttemptToken owner;
    };
    using TimerBox = Locked<TimerEntry> HoldTimers::*;
    // Whether the generation a work item was made for is still its timer's.
    using StillCurrent = std::function<bool()>;
    // Runs a due item: its timer's generation is still `generation`, as `current` can tell.
    using Fire =
        std::function<void(HoldTimers& timers, const StillCurrent& current, int64_t generation)>;

    struct RegrabRun {
        std::string url;
        std::string checkin;
        std::optional<std::string> checkout;
        std::optional<std::vector<std::string>> keys;
        std::optional<std::string> label;
        AttemptToken token;
        std::string what;
    };
    struct ExtendRun {
        std::string url;
        std::string checkin;
        std::optional<std::string> checkout;
        std::optional<std::vector<std::string>> keys;
        std::optional<std::string> label;
        AttemptToken token;
        std::string what;
        double deadline = 0;
    };

    // Step 1 of arming: the host, and the token (the host's current one when none is given)
    // while the host still owns it.
    std::optional<std::pair<std::shared_ptr<GrabHost>, AttemptToken>> armingFor(
        const AttemptToken& token) const;
    // Installs a new work item for the next generation, while the host still owns the token
    // and, when `expected` is given, the entry is still at that generation.
    void install(TimerBox box, GrabAttemptHost& host, const AttemptToken& token, double delay,
                 Fire fire, std::optional<int64_t> expected = std::nullopt);
    void cancel(TimerBox box, const AttemptToken& token);
    // Now minus the placed hold's start; 0 without one or without a host.
    double holdAge(GrabHoldHost* host) const;

    void fireRegrab(const RegrabRun& run, const StillCurrent& current);
    void runExtension(const ExtendRun& run, const StillCurrent& current, int64_t generation);
    void fireExpiryWarning(const std::string& what, const AttemptToken& token,
                           const StillCurrent& current);
    // After a click answered "extended": how much later the hold now ends, read from the cart
    // check once the site answered; unconfirmed when the countdown cannot be read or did not
    // rise within EXTENSION_CONFIRM_SECONDS. Nothing when the page moved on.
    enum class Confirmation { confirmed, unconfirmed, pageGone };
    Confirmation confirmExtension(GrabHost& host, PageDriver& page, int64_t pageGeneration,
                                  const ExtendRun& run, const StillCurrent& current, double* rise);

    Locked<std::weak_ptr<GrabHost>> host_;
    Locked<Regrab> regrab_;
    Locked<RegrabAttempt> regrabAttempt_;
    Locked<TimerEntry> regrabTimer_;
    Locked<TimerEntry> extendTimer_;
    Locked<TimerEntry> expiryTimer_;
    Locked<int> regrabCountBox_{0};
    Locked<int> extensionCountBox_{0};
    const std::shared_ptr<TimerQueue> queue_;
};

}  // namespace tarnbell
