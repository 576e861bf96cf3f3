/*
 * Plays the host and the hold timers of a booking attempt, writing calls down as short lines of
 * text that a test can compare. The host answers from values set beforehand, and passes two calls
 * on to its GrabHost base: showing the booking, and recording a hold from an observation. Each
 * class guards its state with its own lock, and the test's hook, the page and the base class are
 * called with that lock free. The timers start nothing; they reach the host through a weak
 * pointer, and only to free the current attempt.
 */
#include "tests/support/recording_grab_host.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/base/run_context.h"

namespace tarnbell::testing {

namespace {

// Keeps an absent value apart from an empty string in the event text.
std::string orNone(const std::optional<std::string>& text) {
    return text ? *text : "None";
}

}  // namespace

// Takes the lock itself, so it must not be called with the lock held. Methods that change state
// together with their event append to events_ directly instead.
void RecordingGrabHost::record(std::string event) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(event));
}

void RecordingGrabHost::setCurrentToken(AttemptToken token) {
    std::lock_guard<std::mutex> guard(lock_);
    current_ = std::move(token);
}

void RecordingGrabHost::setPage(std::shared_ptr<PageDriver> page) {
    std::lock_guard<std::mutex> guard(lock_);
    page_ = std::move(page);
}

void RecordingGrabHost::setSettings(Settings settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = std::move(settings);
}

void RecordingGrabHost::setSessionRepair(SessionRepair repair) {
    std::lock_guard<std::mutex> guard(lock_);
    repair_ = std::move(repair);
}

void RecordingGrabHost::setSeedAnswer(bool seeded) {
    std::lock_guard<std::mutex> guard(lock_);
    seedAnswer_ = seeded;
}

// Stays in force for every later showBooking until it is set back to false.
void RecordingGrabHost::setShowRefused(bool refused) {
    std::lock_guard<std::mutex> guard(lock_);
    showRefused_ = refused;
}

void RecordingGrabHost::setAutomatic(bool automatic) {
    std::lock_guard<std::mutex> guard(lock_);
    automatic_ = automatic;
}

void RecordingGrabHost::setHoldPlaced(bool placed, double placedAt) {
    std::lock_guard<std::mutex> guard(lock_);
    holdPlaced_ = placed;
    holdPlacedAt_ = placedAt;
}

// The hook runs at each recording of a hold from an observation, before the base class is asked.
// An empty function removes it.
void RecordingGrabHost::setBeforeRecord(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    beforeRecord_ = std::move(hook);
}

void RecordingGrabHost::tryNextOpening(const std::optional<std::string>& missedSite) {
    record("tryNext " + orNone(missedSite));
}

void RecordingGrabHost::beginBookingAttempt(const AttemptToken&) {
    record("begin");
}

void RecordingGrabHost::handoffBooking(const AttemptToken&) {
    record("handoff");
}

// The event and the count change under one lock, so a thread that waitForFinishes lets through
// also finds the "finish" events it waited for.
void RecordingGrabHost::finishBookingAttempt(const AttemptToken&) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back("finish");
        ++finishes_;
    }
    finished_.notify_all();
}

std::shared_ptr<PageDriver> RecordingGrabHost::page() {
    std::lock_guard<std::mutex> guard(lock_);
    return page_;
}

AttemptToken RecordingGrabHost::currentToken() {
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

void RecordingGrabHost::clearCurrent(const AttemptToken& token) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back("clearCurrent");
    // A null token clears whatever attempt is current, while a given token clears only its own
    // attempt. The event above is recorded even when nothing is cleared.
    if (!current_ || (token && !sameToken(token, current_))) {
        return;
    }
    current_ = nullptr;
}

// Marks the hold as placed without touching its start time; the answer is whatever setAutomatic
// left.
bool RecordingGrabHost::recordHoldPlaced() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back("recordHold");
    holdPlaced_ = true;
    return automatic_;
}

std::optional<bool> RecordingGrabHost::recordHoldPlaced(const AttemptToken& token,
                                                        const CartHoldObservation& observation,
                                                        int64_t pageGeneration) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied so that it can run without the lock. The hook may then call this host's setters,
        // for example to change the current token just before the base class is asked.
        hook = beforeRecord_;
    }
    if (hook) {
        hook();
    }
    std::optional<bool> recorded = GrabHost::recordHoldPlaced(token, observation, pageGeneration);
    // Without an answer from the base class, the earlier observation and start time stay as they
    // were. An answer of false still stores the new ones, since only the presence of a value is
    // tested.
    if (recorded) {
        std::lock_guard<std::mutex> guard(lock_);
        observation_ = observation;
        holdPlacedAt_ = observation.holdClockStart();
    }
    return recorded;
}

double RecordingGrabHost::holdPlacedAt() {
    std::lock_guard<std::mutex> guard(lock_);
    return holdPlacedAt_;
}

void RecordingGrabHost::noteNightsHeld(const std::optional<std::string>& checkin,
                                       const std::optional<std::string>& checkout,
                                       const std::string& why) {
    // Parts are joined with bars, so two absent dates and the reason "gone" read "nightsHeld
    // None|None|gone".
    record("nightsHeld " + orNone(checkin) + "|" + orNone(checkout) + "|" + why);
}

void RecordingGrabHost::noteOwnCartClosure(const std::string& url,
                                           const std::optional<std::string>& checkin,
                                           const std::optional<std::string>& checkout) {
    record("ownCartClosure " + url + "|" + orNone(checkin) + "|" + orNone(checkout));
}

void RecordingGrabHost::noteRefused(const std::optional<std::string>& campgroundID,
                                    const std::optional<std::string>& checkin,
                                    const std::optional<std::string>& checkout,
                                    const std::string& why) {
    record("refused " + orNone(campgroundID) + "|" + orNone(checkin) + "|" + orNone(checkout) +
           "|" + why);
}

// Resets the flag and the start time together; the last recorded observation is kept.
void RecordingGrabHost::clearHoldPlaced() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back("clearHoldPlaced");
    holdPlaced_ = false;
    holdPlacedAt_ = 0;
}

bool RecordingGrabHost::holdPlaced() {
    std::lock_guard<std::mutex> guard(lock_);
    return holdPlaced_;
}

// Shifts the start of the hold instead of replacing it: 1000 extended by 900 becomes 1900. The
// token is not checked and no event is recorded.
void RecordingGrabHost::extendFiredAt(const AttemptToken&, double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    holdPlacedAt_ += seconds;
}

// Both must hold under one lock: a hold is marked as placed, and the token is that of the current
// attempt.
bool RecordingGrabHost::stillHolding(const AttemptToken& token) {
    std::lock_guard<std::mutex> guard(lock_);
    return holdPlaced_ && sameToken(token, current_);
}

// Only counted, so heartbeats never show up among the events.
void RecordingGrabHost::grabHeartbeat() {
    std::lock_guard<std::mutex> guard(lock_);
    ++heartbeats_;
}

// Goes to a list of its own, read through told(), and leaves no event.
void RecordingGrabHost::tellAttemptEnded(const AttemptToken&, const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    told_.push_back(why);
}

std::vector<std::string> RecordingGrabHost::told() const {
    std::lock_guard<std::mutex> guard(lock_);
    return told_;
}

double RecordingGrabHost::bookingLastUsed() {
    return 0;
}

// The dates are ignored and do not appear in the event; the answer is the one given to
// setSeedAnswer.
bool RecordingGrabHost::seedSearchDates(const std::optional<std::string>&,
                                        const std::optional<std::string>&) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back("seed");
    return seedAnswer_;
}

void RecordingGrabHost::openBooking(const std::optional<std::string>& url, bool reveal) {
    std::shared_ptr<PageDriver> page;
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back("open " + orNone(url) + " reveal=" + (reveal ? "1" : "0"));
        // The copy keeps the page alive through the navigation below, even if setPage replaces it
        // meanwhile, and lets that call run without the lock.
        page = page_;
    }
    // Without a page or an address only the event remains.
    if (page && url) {
        page->navigate(*url);
    }
}

bool RecordingGrabHost::showBooking(const std::optional<std::string>& url, bool reveal,
                                    const AttemptToken& token) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A refusal ends here with its own event, and the base class is not asked.
        if (showRefused_) {
            events_.push_back("showRefused");
            return false;
        }
    }
    // The lock is released by now. It is not recursive, so a base class that came back into one of
    // the overrides here would otherwise deadlock.
    return GrabHost::showBooking(url, reveal, token);
}

void RecordingGrabHost::revealBooking() {
    record("reveal");
}

void RecordingGrabHost::bookLog(const std::string& text, LogKind kind) {
    std::lock_guard<std::mutex> guard(lock_);
    logs_.emplace_back(text, kind);
}

// The seconds are kept in a separate list, so the event text does not vary with timing.
void RecordingGrabHost::noteCarted(const std::string& site, const std::string& campground,
                                   double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back("carted " + site + "|" + campground);
    carted_.push_back(seconds);
}

void RecordingGrabHost::dumpBooking(const std::string& label, bool quiet) {
    record("dump " + label + (quiet ? " quiet" : ""));
}

Settings RecordingGrabHost::liveSettings() {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_;
}

GrabHost::SessionRepair RecordingGrabHost::sessionRepair() {
    std::lock_guard<std::mutex> guard(lock_);
    return repair_;
}

// Leaves the page untouched; a rehearsal reads "crazy rehearse=1".
void RecordingGrabHost::runAutoCheckout(PageDriver&, bool rehearseOnly) {
    record(std::string("crazy rehearse=") + (rehearseOnly ? "1" : "0"));
}

std::optional<GrabFacts> RecordingGrabHost::lastGrab() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastGrab_;
}

void RecordingGrabHost::setLastGrab(std::optional<GrabFacts> facts) {
    std::lock_guard<std::mutex> guard(lock_);
    lastGrab_ = std::move(facts);
}

// The change runs under the lock, which makes reading and writing the facts one step. It must not
// call back into this host, or it would deadlock. Since it receives the optional itself, it can
// also create or clear the facts.
void RecordingGrabHost::modifyLastGrab(
    const std::function<void(std::optional<GrabFacts>&)>& change) {
    std::lock_guard<std::mutex> guard(lock_);
    change(lastGrab_);
}

std::vector<std::string> RecordingGrabHost::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<LogLine> RecordingGrabHost::logs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logs_;
}

std::vector<std::string> RecordingGrabHost::activity() const {
    std::vector<std::string> lines;
    // logs() takes the lock and returns a copy, so the filtering needs no lock, and taking one
    // around this loop would deadlock.
    for (const LogLine& line : logs()) {
        if (line.kind == LogKind::activity) {
            lines.push_back(line.text);
        }
    }
    return lines;
}

std::vector<std::string> RecordingGrabHost::traces() const {
    std::vector<std::string> lines;
    for (const LogLine& line : logs()) {
        if (line.kind == LogKind::diagnostic) {
            lines.push_back(line.text);
        }
    }
    return lines;
}

int RecordingGrabHost::heartbeats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return heartbeats_;
}

std::optional<CartHoldObservation> RecordingGrabHost::recordedObservation() const {
    std::lock_guard<std::mutex> guard(lock_);
    return observation_;
}

std::vector<double> RecordingGrabHost::cartedSeconds() const {
    std::lock_guard<std::mutex> guard(lock_);
    return carted_;
}

// Compares whole lines: "tryNext" does not count an event that reads "tryNext None".
int RecordingGrabHost::count(const std::string& event) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

// The count is a total since the host was made, not since this call: after two finishes, waiting
// for 2 returns at once, and waiting for the next one takes 3. The limit is in real seconds, and
// false means it passed first.
bool RecordingGrabHost::waitForFinishes(int count, double limitSeconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return finished_.wait_for(guard, std::chrono::duration<double>(limitSeconds),
                              [&] { return finishes_ >= count; });
}

void RecordingHoldTimers::record(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
}

void RecordingHoldTimers::setHost(std::weak_ptr<GrabHost> host) {
    std::lock_guard<std::mutex> guard(lock_);
    host_ = std::move(host);
}

// Only kept for regrabAttempt() to hand out; the scheduling methods below do not run it.
void RecordingHoldTimers::setRegrabAttempt(RegrabAttempt attempt) {
    std::lock_guard<std::mutex> guard(lock_);
    regrabAttempt_ = std::move(attempt);
}

// Only the label reaches the recorded text, so calls that differ in their other arguments look the
// same.
void RecordingHoldTimers::scheduleRegrab(const std::string&, const std::string&,
                                         const std::optional<std::string>&,
                                         const std::optional<std::vector<std::string>>&,
                                         const std::optional<std::string>& label,
                                         std::optional<double>, const AttemptToken&) {
    record("regrab " + orNone(label));
}

void RecordingHoldTimers::scheduleExtension(const std::string&, const std::string&,
                                            const std::optional<std::string>&,
                                            const std::optional<std::vector<std::string>>&,
                                            const std::optional<std::string>& label,
                                            const AttemptToken&) {
    record("extension " + orNone(label));
}

void RecordingHoldTimers::scheduleExpiryWarning(const std::string& what, const AttemptToken&) {
    record("expiry " + what);
}

void RecordingHoldTimers::cancelRegrab(const AttemptToken&) {
    record("cancelRegrab");
}

void RecordingHoldTimers::cancelExtend(const AttemptToken&) {
    record("cancelExtend");
}

void RecordingHoldTimers::cancelExpiryWarning(const AttemptToken&) {
    record("cancelExpiry");
}

void RecordingHoldTimers::freeCurrent(const AttemptToken& token) {
    std::shared_ptr<GrabHost> owner = host();
    // A token the living host no longer owns is ignored without a record. With a null token, or
    // with the host gone, the call is still recorded.
    if (token && owner && !owner->stillOwns(token)) {
        return;
    }
    record("freeCurrent");
    if (owner) {
        // The token goes along, so the host compares it once more under its own lock and leaves
        // alone an attempt that became current in the meantime.
        owner->clearCurrent(token);
    }
}

void RecordingHoldTimers::resetRegrabCount() {
    record("resetRegrabCount");
}

std::vector<std::string> RecordingHoldTimers::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

// Null when no host was set or it has been destroyed. Otherwise the returned pointer keeps the
// host alive while the caller uses it.
std::shared_ptr<GrabHost> RecordingHoldTimers::host() const {
    std::lock_guard<std::mutex> guard(lock_);
    return host_.lock();
}

HoldTimerControl::RegrabAttempt RecordingHoldTimers::regrabAttempt() const {
    std::lock_guard<std::mutex> guard(lock_);
    return regrabAttempt_;
}

}  // namespace tarnbell::testing
