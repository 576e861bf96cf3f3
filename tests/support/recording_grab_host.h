#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/grab/grab_host.h"
#include "core/grab/hold_timer_control.h"
#include "core/model/log_line.h"

namespace tarnbell::testing {

// A grab host that keeps the attempt, the page and the hold the way the bridge hub does, and
// records everything asked of it. Events are short texts in call order:
//   "begin", "handoff", "finish", "reveal", "clearCurrent", "clearHoldPlaced", "seed",
//   "open <url> reveal=<0|1>", "tryNext <site or None>", "dump <label>[ quiet]",
//   "nightsHeld <checkin>|<checkout>|<why>", "ownCartClosure <url>|<checkin>|<checkout>",
//   "refused <campgroundID>|<checkin>|<checkout>|<why>", "carted <site>|<campground>",
//   "crazy rehearse=<0|1>", "recordHold".
// Thread-safe.
class RecordingGrabHost : public GrabHost {
  public:
    using GrabHost::bookLog;
    using GrabHost::clearHoldPlaced;
    using GrabHost::dumpBooking;
    using GrabHost::recordHoldPlaced;

    // What the fake answers and holds; set before a grab starts or from a hook.
    void setCurrentToken(AttemptToken token);
    void setPage(std::shared_ptr<PageDriver> page);
    void setSettings(Settings settings);
    void setSessionRepair(SessionRepair repair);
    void setSeedAnswer(bool seeded);
    // Whether showBooking's window opens (the default behaviour of the interface) or refuses.
    void setShowRefused(bool refused);
    void setAutomatic(bool automatic);
    void setHoldPlaced(bool placed, double placedAt);
    // Runs inside recordHoldPlaced(token, observation, generation) before the default check.
    void setBeforeRecord(std::function<void()> hook);

    // GrabHost.
    void tryNextOpening(const std::optional<std::string>& missedSite) override;
    void beginBookingAttempt(const AttemptToken& token) override;
    void handoffBooking(const AttemptToken& token) override;
    void finishBookingAttempt(const AttemptToken& token) override;
    std::shared_ptr<PageDriver> page() override;
    AttemptToken currentToken() override;
    void clearCurrent(const AttemptToken& token) override;
    bool recordHoldPlaced() override;
    std::optional<bool> recordHoldPlaced(const AttemptToken& token,
                                         const CartHoldObservation& observation,
                                         int64_t pageGeneration) override;
    double holdPlacedAt() override;
    void noteNightsHeld(const std::optional<std::string>& checkin,
                        const std::optional<std::string>& checkout,
                        const std::string& why) override;
    void noteOwnCartClosure(const std::string& url, const std::optional<std::string>& checkin,
                            const std::optional<std::string>& checkout) override;
    void noteRefused(const std::optional<std::string>& campgroundID,
                     const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout, const std::string& why) override;
    void clearHoldPlaced() override;
    bool holdPlaced() override;
    void extendFiredAt(const AttemptToken& token, double seconds) override;
    bool stillHolding(const AttemptToken& token) override;
    void grabHeartbeat() override;
    double bookingLastUsed() override;
    bool seedSearchDates(const std::optional<std::string>& checkin,
                         const std::optional<std::string>& checkout) override;
    void openBooking(const std::optional<std::string>& url, bool reveal) override;
    bool showBooking(const std::optional<std::string>& url, bool reveal,
                     const AttemptToken& token) override;
    void revealBooking() override;
    void bookLog(const std::string& text, LogKind kind) override;
    void noteCarted(const std::string& site, const std::string& campground,
                    double seconds) override;
    void tellAttemptEnded(const AttemptToken& token, const std::string& why) override;
    void dumpBooking(const std::string& label, bool quiet) override;
    Settings liveSettings() override;
    SessionRepair sessionRepair() override;
    void runAutoCheckout(PageDriver& page, bool rehearseOnly) override;
    std::optional<GrabFacts> lastGrab() override;
    void setLastGrab(std::optional<GrabFacts> facts) override;
    void modifyLastGrab(const std::function<void(std::optional<GrabFacts>&)>& change) override;

    // What was recorded.
    std::vector<std::string> events() const;
    std::vector<LogLine> logs() const;
    // The activity lines alone, and the diagnostic lines alone.
    std::vector<std::string> activity() const;
    std::vector<std::string> traces() const;
    int heartbeats() const;
    std::optional<CartHoldObservation> recordedObservation() const;
    std::vector<double> cartedSeconds() const;
    // The reasons the user was told, in order (kept apart from the events).
    std::vector<std::string> told() const;
    int count(const std::string& event) const;

    // Blocks (real time, at most `limitSeconds`) until finishBookingAttempt has been called
    // `count` times; answers whether it was.
    bool waitForFinishes(int count, double limitSeconds = 20);

  private:
    void record(std::string event);

    mutable std::mutex lock_;
    std::condition_variable finished_;
    AttemptToken current_;
    std::shared_ptr<PageDriver> page_;
    Settings settings_;
    SessionRepair repair_;
    bool seedAnswer_ = false;
    bool showRefused_ = false;
    bool automatic_ = true;
    bool holdPlaced_ = false;
    double holdPlacedAt_ = 0;
    std::function<void()> beforeRecord_;
    std::optional<GrabFacts> lastGrab_;
    std::optional<CartHoldObservation> observation_;
    std::vector<std::string> events_;
    std::vector<LogLine> logs_;
    std::vector<double> carted_;
    std::vector<std::string> told_;
    int heartbeats_ = 0;
    int finishes_ = 0;
};

// Hold timers that only record what the driver asks of them ("regrab <label>",
// "extension <label>", "expiry <what>", "cancelRegrab", "cancelExtend", "cancelExpiry",
// "freeCurrent", "resetRegrabCount"). freeCurrent drops the host's attempt as the real timers
// do. Thread-safe.
class RecordingHoldTimers : public HoldTimerControl {
  public:
    void setHost(std::weak_ptr<GrabHost> host) override;
    void setRegrabAttempt(RegrabAttempt attempt) override;
    void scheduleRegrab(const std::string& url, const std::string& checkin,
                        const std::optional<std::string>& checkout,
                        const std::optional<std::vector<std::string>>& keys,
                        const std::optional<std::string>& label, std::optional<double> delay,
                        const AttemptToken& token) override;
    void scheduleExtension(const std::string& url, const std::string& checkin,
                           const std::optional<std::string>& checkout,
                           const std::optional<std::vector<std::string>>& keys,
                           const std::optional<std::string>& label,
                           const AttemptToken& token) override;
    void scheduleExpiryWarning(const std::string& what, const AttemptToken& token) override;
    void cancelRegrab(const AttemptToken& token) override;
    void cancelExtend(const AttemptToken& token) override;
    void cancelExpiryWarning(const AttemptToken& token) override;
    void freeCurrent(const AttemptToken& token) override;
    void resetRegrabCount() override;

    std::vector<std::string> calls() const;
    std::shared_ptr<GrabHost> host() const;
    RegrabAttempt regrabAttempt() const;

  private:
    void record(std::string call);

    mutable std::mutex lock_;
    std::weak_ptr<GrabHost> host_;
    RegrabAttempt regrabAttempt_;
    std::vector<std::string> calls_;
};

}  // namespace tarnbell::testing
