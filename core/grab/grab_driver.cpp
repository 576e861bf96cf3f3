/*
 * Drives one booking page through a grab, from a request to a verified cart hold or a reported
 * failure. The request is checked on the caller's thread, then a thread of its own polls the page
 * with a fill script, and the state each poll reads decides whether to go on, hand the window to
 * the user, give up or verify the cart. The attempt token says whether the grab still belongs to
 * the host, and it is asked again after slow steps because the host can move on meanwhile. The
 * page's navigation generation ties an answer to the page it was asked of.
 */
#include "core/grab/grab_driver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "core/base/run_context.h"
#include "core/base/task_runner.h"
#include "core/base/text.h"
#include "core/grab/grab_context.h"
#include "core/grab/grab_scripts.h"
#include "core/grab/site_contracts.h"
#include "core/model/accessible_sites.h"
#include "core/model/rec_gov.h"
#include "core/model/seen_state.h"
#include "core/openings/alert_sound.h"
#include "core/service/rate_limiter.h"

namespace tarnbell {

namespace {

// A missing list, an empty list and a list of empty texts all answer false, so a true answer also
// means the optional may be dereferenced.
bool hasNonEmptyKey(const std::optional<std::vector<std::string>>& keys) {
    return keys && std::any_of(keys->begin(), keys->end(),
                               [](const std::string& key) { return !key.empty(); });
}

// A failed evaluation and an answer that is not text both become no value, which the poll loop
// reads as no state.
std::optional<std::string> textAnswer(const std::optional<JSONValue>& answer) {
    if (answer) {
        if (const std::string* text = answer->stringValue()) {
            return *text;
        }
    }
    return std::nullopt;
}

}  // namespace

GrabDriver::GrabDriver(Passkey, std::weak_ptr<GrabHost> host,
                       std::shared_ptr<HoldTimerControl> timers)
    : host_(std::move(host)), timers_(std::move(timers)), alertSound_([] { playSound(); }) {}

std::shared_ptr<GrabDriver> GrabDriver::make(std::weak_ptr<GrabHost> host,
                                             std::shared_ptr<HoldTimerControl> timers) {
    auto driver = std::make_shared<GrabDriver>(Passkey{}, host, timers);
    if (timers) {
        timers->setHost(host);
        // The driver keeps the timers, so the callback holds the driver weakly; a strong pointer
        // here would make a cycle that keeps both alive.
        std::weak_ptr<GrabDriver> weakDriver = driver;
        timers->setRegrabAttempt([weakDriver](const AttemptToken& token, const std::string& url,
                                              const std::string& checkin,
                                              const std::optional<std::string>& checkout,
                                              const std::optional<std::vector<std::string>>& keys,
                                              const std::optional<std::string>& label) {
            std::shared_ptr<GrabDriver> self = weakDriver.lock();
            if (!self) {
                return;
            }
            GrabRequest request;
            request.url = url;
            request.checkin = checkin;
            request.checkout = checkout;
            request.reveal = true;
            request.keys = keys;
            request.label = label;
            // Marks the request as a continuation, so grabHold() leaves the timers, the retry
            // counts and the placed-hold mark alone. The expected token makes a callback that
            // comes late for an old attempt end without effect.
            request.regrab = true;
            request.expectedToken = token;
            request.origin = GrabOrigin::manual;
            self->grabHold(request);
        });
    }
    return driver;
}

void GrabDriver::setAlertSound(std::function<void()> play) {
    alertSound_.set(std::move(play));
}

void GrabDriver::playAlertSound() {
    // An empty function set through setAlertSound() silences the alert.
    if (std::function<void()> play = alertSound_.get()) {
        play();
    }
}

// Prepares a grab on the caller's thread: claims the attempt, shows the page, builds the scripts
// and then starts the polling thread. The result is never returned; it reaches the user through
// the host's log and attempt calls.
void GrabDriver::grabHold(const GrabRequest& request) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return;
    }
    // A token given with the request wins over the host's current one. If the host no longer owns
    // it, the call ends here, before the booking attempt is begun or a timer is touched.
    const AttemptToken token = request.expectedToken ? request.expectedToken : host->currentToken();
    if (!token || !host->stillOwns(token)) {
        return;
    }
    host->beginBookingAttempt(token);

    // A fresh grab drops what was scheduled for an earlier hold under this token. A regrab skips
    // this, since it continues the attempt those timers belong to.
    if (!request.regrab && timers_) {
        timers_->cancelRegrab(token);
        timers_->cancelExtend(token);
        timers_->cancelExpiryWarning(token);
        timers_->resetRegrabCount();
    }
    if (!request.regrab) {
        // The sign-in retry from handleNeedLogin() comes back with `regrab` set and so skips this
        // reset. Its count of 1 survives, and a second signed-out page ends in a message instead
        // of another repair.
        grabLoginRetries_.set(0);
        host->clearHoldPlaced(token);
    }

    // The answer is kept for the fill script, which is told whether the search dates were seeded.
    const bool seeded = host->seedSearchDates(request.checkin, request.checkout);
    if (!host->stillOwns(token)) {
        return;
    }
    // A page that cannot be shown frees the attempt, while an attempt lost during the call is
    // simply left, as it is no longer this grab's to free.
    if (!host->showBooking(request.url, request.reveal, token)) {
        if (timers_) {
            timers_->freeCurrent(token);
        }
        return;
    }
    if (!host->stillOwns(token)) {
        return;
    }
    // Keys are marked as seen only for a revealed grab and only after the page was shown, so a
    // find whose window failed to open is not marked here.
    if (request.reveal && hasNonEmptyKey(request.keys)) {
        SeenState::addSeen(*request.keys);
    }

    const std::string labelOrFind = orElse(request.label, "that find");
    std::shared_ptr<PageDriver> page = host->page();
    // This check and the one on the check-in below are what keep `url` and `checkin` in Grab
    // non-empty; the dereferences further down rely on them.
    if (!page || !request.url || request.url->empty()) {
        host->bookLog("Couldn't open a booking window for " + labelOrFind + ". " +
                      "Grab it by hand.");
        if (timers_) {
            timers_->freeCurrent(token);
        }
        return;
    }
    if (!request.checkin || request.checkin->empty()) {
        host->bookLog("No dates on " + labelOrFind + ", " +
                      "so there was nothing to fill in. Grab it by hand.");
        if (timers_) {
            timers_->freeCurrent(token);
        }
        return;
    }

    // `accessibleOK` is built into the fill script here, so changing it later does not affect this
    // grab. The `verbose` and `silent` settings are read again when they are needed.
    const Settings settings = host->liveSettings();
    auto grab = std::make_shared<Grab>();
    grab->token = token;
    grab->page = page;
    grab->url = *request.url;
    grab->checkin = *request.checkin;
    grab->checkout = request.checkout;
    grab->keys = request.keys;
    grab->label = request.label;
    grab->site = request.site;
    grab->campgroundID = request.campgroundID;
    grab->campground = request.campground;
    grab->reveal = request.reveal;
    grab->what = orElse(request.label, grab->checkin);

    const std::string campsiteID = AccessibleSites::campsiteID(grab->url).value_or("");
    const std::string checkout = request.checkout.value_or("");
    grab->fillScript =
        GrabScripts::bookFill(grab->checkin, checkout, settings.accessibleOK, seeded, campsiteID);
    host->rememberGrab(request.label, request.url, request.checkin, request.checkout, request.site,
                       request.campgroundID, request.keys);
    host->bookLog("Grabbing " + grab->what);
    grab->cartVerifyScript = GrabScripts::cartVerify(campsiteID, grab->checkin, checkout);
    grab->diagScript = GrabScripts::grabDiag(grab->checkin, checkout);
    host->grabHeartbeat();

    // The thread gets the driver weakly and the grab strongly. If the driver is gone before the
    // thread runs, nothing happens; once it runs, `self` keeps the driver alive until runGrab()
    // returns.
    std::weak_ptr<GrabDriver> weakSelf = weak_from_this();
    spawn("tarnbell.activity", [weakSelf, grab] {
        if (std::shared_ptr<GrabDriver> self = weakSelf.lock()) {
            self->runGrab(grab);
        }
    });
}

// Runs on the grab's own thread: builds the poll request, blocks in drive() until there is an
// outcome, then does the closing steps that the state handlers have not done.
void GrabDriver::runGrab(const std::shared_ptr<Grab>& grab) {
    const double threadStart = Clock::now();
    if (!host_.lock()) {
        return;
    }
    GrabStages stages;
    DriveRequest drive;
    drive.page = grab->page;
    drive.script = grab->fillScript;
    drive.what = grab->what;
    drive.deadlineSeconds = GRAB_DEADLINE_SECONDS;
    drive.stuckStates = stuckStates();
    // Capturing `this` plainly works because drive() calls the handler only while it runs, and the
    // thread holds a strong pointer to the driver all that time.
    drive.handle = [this, grab](const std::optional<std::string>& state, bool changed,
                                double elapsed) {
        // Noted before the state is handled and never cleared. A page that goes from "clicked-add"
        // back to "no-dates-yet" and then times out still counts as one where the add was pressed.
        if (state && addClickedStates().contains(*state)) {
            grab->addClicked->store(true);
        }
        return handleState(*grab, state, changed, elapsed);
    };
    drive.tracePrefix = "grab";
    drive.stallLabel = "grab-stuck";
    // One trip to the page per poll: the snapshot is taken in the fill script's evaluation.
    drive.script = GrabScripts::withSnapshot(grab->fillScript, grab->diagScript);
    // An empty combined script means the snapshot could not be joined to the fill script. Each
    // poll then makes a second trip through `snap`, and a failed probe reads as empty text.
    drive.snapWithState = !drive.script.empty();
    if (!drive.snapWithState) {
        drive.script = grab->fillScript;
        drive.snap = [page = grab->page, script = grab->diagScript] {
            return page->probe(script).value_or("");
        };
    }
    drive.token = grab->token;
    // `stages` is a local that drive() fills through this pointer, so it has to outlive the call.
    drive.timing = &stages;
    const GrabOutcome outcome = this->drive(drive);

    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return;
    }
    // The other outcomes need nothing here: a decided state was dealt with by handleState(), and a
    // gone page or attempt is no longer this grab's to report on.
    if (outcome.kind == GrabOutcome::Kind::timeout || outcome.kind == GrabOutcome::Kind::frozen) {
        auto stillCurrent = [&] {
            return host->isCurrentPage(*grab->page) && host->stillOwns(grab->token);
        };
        std::string line;
        if (stillCurrent()) {
            const std::string reason = outcome.kind == GrabOutcome::Kind::frozen
                                           ? "the page stopped responding"
                                           : secs1(Clock::now() - threadStart) + "s";
            line = "Gave up \u00B7 " + grab->what + " \u00B7 " + reason + ". " +
                   "It's open in the window.";
            host->bookLog(line);
            host->dumpBooking("grab-gave-up", false);
        }
        // Asked again because the dump above can take time. If the first check failed, `line` is
        // still empty, and the test further down keeps an empty message from being sent.
        if (stillCurrent()) {
            if (grab->addClicked->load()) {
                // The add may have gone through: the window becomes the user's.
                host->handoffBooking(grab->token);
            } else if (timers_) {
                timers_->freeCurrent(grab->token);
            }
            host->revealBooking();
            if (!line.empty()) {
                host->tellAttemptEnded(grab->token, line);
            }
        }
    }
    // After a sign-in repair the attempt goes on in its retry: ending it here would tell the
    // window that nothing is in flight while the retry adds the site.
    if (!grab->handedOn->load()) {
        host->finishBookingAttempt(grab->token);
    }
}

// What the poll loop carries from one poll to the next.
struct GrabDriver::DrivePolls {
    // `cap` is computed from the member `deadline`, so `deadline` must stay declared before it.
    // With a start of 100, a limit of 60 and a grace of 30, the deadline is 160 and the cap 190.
    DrivePolls(double start, double deadlineSeconds)
        : start(start),
          deadline(start + deadlineSeconds),
          cap(deadline + GRAB_INFLIGHT_GRACE_SECONDS) {}

    const double start;
    // May move later while an add is being processed, but never past `cap`.
    double deadline;
    const double cap;
    bool firstPoll = true;
    std::optional<std::string> previousState;
    std::optional<std::string> previousSnap;
    // Counts snapshots equal to the one before, so the first of a run is not counted.
    int repeats = 0;
    // When the page entered a stuck state; a plain pair, which GCC's flow analysis follows.
    bool stuck = false;
    double stuckSince = 0;
    bool dumped = false;
};

namespace {

// The page is still the host's booking page, and the attempt still the host's when it has one.
bool stillCurrent(GrabHost& host, const GrabDriver::DriveRequest& request) {
    return host.isCurrentPage(*request.page) && (!request.token || host.stillOwns(request.token));
}

}  // namespace

// Repeats pollOnce() until it gives an outcome. The loop has no other way out, so a new reason to
// stop belongs in pollOnce().
GrabOutcome GrabDriver::drive(const DriveRequest& request) {
    DrivePolls polls(Clock::now(), request.deadlineSeconds);
    // A page that tells of its changes cuts the pause short: the next look comes as soon as the
    // flow moved, not up to a pause later. Cleared before each look, so that a change while the
    // page answers counts too.
    const std::shared_ptr<Signal> changes = request.page ? request.page->changes() : nullptr;
    while (true) {
        if (changes) {
            changes->clear();
        }
        if (std::optional<GrabOutcome> outcome = pollOnce(request, polls)) {
            return std::move(*outcome);
        }
        // Without a change signal the pause runs its full length.
        Clock::sleep(GRAB_POLL_SECONDS, changes.get());
    }
}

// Makes one look at the page and answers an outcome, or no value to go on. The handler comes last:
// when a poll completes the frozen count, the loop ends as frozen and the handler never sees that
// poll's state.
std::optional<GrabOutcome> GrabDriver::pollOnce(const DriveRequest& request, DrivePolls& polls) {
    const std::shared_ptr<PageDriver>& page = request.page;
    // Tested only at the start of a poll, so an evaluation begun just before the deadline may end
    // after it and its state still counts.
    if (Clock::now() >= polls.deadline) {
        return GrabOutcome::timeout();
    }
    // Released before the pause between polls.
    std::shared_ptr<GrabHost> host = host_.lock();
    // The application is quitting: the page goes with it.
    if (!host || !page || RunContext::current()->tasks().stopping().isSet()) {
        return GrabOutcome::gone();
    }
    host->grabHeartbeat();
    if (!stillCurrent(*host, request)) {
        return GrabOutcome::gone();
    }
    // Read before the evaluation and passed to it, so that the answer belongs to this page load.
    // Ownership is asked once more after the reading, before any script runs.
    const int64_t generation = page->navigationGeneration();
    if (request.token && !host->stillOwns(request.token)) {
        return GrabOutcome::gone();
    }
    // An evaluation overtaken by a navigation is refused and reads as no state.
    const std::optional<JSONValue> answer =
        page->evaluate(request.script, generation, PageReadiness::committed);
    std::optional<std::string> state;
    std::optional<std::string> snapshot;
    if (!request.snapWithState) {
        state = textAnswer(answer);
    } else {
        // Starts as empty text, not as no value, so that polls without an answer compare equal and
        // a page that has stopped answering ends up frozen. No value would switch the frozen test
        // off when there is no `snap`.
        snapshot = std::string();
        // The combined script answers a pair, the state and then the snapshot; a missing or
        // non-text part reads as no state or as an empty snapshot.
        if (const JSONValue::Array* pair = answer ? answer->arrayValue() : nullptr) {
            state = pair->size() > 0 ? textAnswer((*pair)[0]) : std::nullopt;
            snapshot = pair->size() > 1 ? textAnswer((*pair)[1]).value_or("") : "";
        }
    }
    if (!stillCurrent(*host, request)) {
        return GrabOutcome::gone();
    }
    const double now = Clock::now();
    const double elapsed = now - polls.start;
    if (request.timing) {
        request.timing->note(state, elapsed);
    }
    const bool changed = traceStateChange(*host, request, state, polls);
    // Each poll in this state pushes the deadline out, never back. With a deadline of 100, a grace
    // of 20 and a cap of 130, a poll at 95 gives 115 and one at 112 gives 130, where it stays.
    if (state == "add-processing") {
        polls.deadline =
            std::min(std::max(polls.deadline, now + ADD_PROCESSING_GRACE_SECONDS), polls.cap);
    }
    if (pageFrozen(request, std::move(snapshot), polls)) {
        return GrabOutcome::frozen();
    }
    dumpOnceIfStuck(*host, request, state, now, polls);
    // Tracing and dumping may have taken time, so the handler runs only if the page and the
    // attempt are still current.
    if (!stillCurrent(*host, request)) {
        return GrabOutcome::gone();
    }
    if (request.handle && request.handle(state, changed, elapsed)) {
        return GrabOutcome::decided(state);
    }
    return std::nullopt;
}

// The first poll counts as a change even without a state, because `previousState` also starts
// without one. The readings none, none, "waiting", "waiting" give changed, same, changed, same.
bool GrabDriver::traceStateChange(GrabAttemptHost& host, const DriveRequest& request,
                                  const std::optional<std::string>& state, DrivePolls& polls) {
    const bool changed = polls.firstPoll || state != polls.previousState;
    polls.firstPoll = false;
    if (changed) {
        host.trace(request.tracePrefix + ": \u2192 " + pyRepr(state));
        polls.previousState = state;
    }
    return changed;
}

// Calls the page frozen once the same snapshot has repeated GRAB_FROZEN_POLLS times in a row. If
// that were 3, four equal snapshots would be needed: the first sets the comparison and the next
// three count up.
bool GrabDriver::pageFrozen(const DriveRequest& request, std::optional<std::string> answered,
                            DrivePolls& polls) {
    // With neither an answered snapshot nor a probe there is nothing to compare. Past this line, a
    // missing snapshot means `snap` can be called.
    if (!answered && !request.snap) {
        return false;
    }
    std::string snapshot = answered ? std::move(*answered) : request.snap();
    if (polls.previousSnap && *polls.previousSnap == snapshot) {
        return ++polls.repeats >= GRAB_FROZEN_POLLS;
    }
    polls.repeats = 0;
    polls.previousSnap = std::move(snapshot);
    return false;
}

// Takes one diagnostic dump when the page lingers in stuck states. The clock runs on while it
// moves from one stuck state to another, so 5 seconds of "waiting" and 5 of "need-login" make 10;
// any other state, or none, stops it.
void GrabDriver::dumpOnceIfStuck(GrabPageHost& host, const DriveRequest& request,
                                 const std::optional<std::string>& state, double now,
                                 DrivePolls& polls) {
    if (!state || !request.stuckStates.contains(*state)) {
        polls.stuck = false;
        return;
    }
    if (!polls.stuck) {
        polls.stuck = true;
        polls.stuckSince = now;
    }
    if (!polls.dumped && now - polls.stuckSince >= GRAB_STALL_DUMP_SECONDS) {
        // Never reset, so a second stall in the same drive() gives no second dump. The label
        // carries the state at the time of the dump, not the one that started the stall.
        polls.dumped = true;
        host.dumpBooking(request.stallLabel + "-" + *state, false);
    }
}

// Watches the cart for the whole of GRAB_VERIFY_SECONDS and answers the hold only if each poll
// found it, still active, on the same page load. A good first look does not end it early.
std::optional<VerifiedHold> GrabDriver::verifyCart(const Grab& grab) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return std::nullopt;
    }
    PageDriver& page = *grab.page;
    const double start = Clock::now();
    const double until = start + GRAB_VERIFY_SECONDS;
    // Fixed for the whole check: any navigation fails it. It is also returned with the hold, so
    // that handleAdded() can tell whether the page moved afterwards.
    const int64_t generation = page.navigationGeneration();
    auto unchanged = [&] {
        return host->isCurrentPage(page) && host->stillOwns(grab.token) &&
               page.navigationGeneration() == generation;
    };

    std::optional<CartHoldObservation> best;
    std::optional<double> previousRemaining;
    while (Clock::now() < until) {
        if (!unchanged()) {
            return std::nullopt;
        }
        const double t = Clock::now();
        const std::optional<JSONValue> answer =
            page.evaluate(grab.cartVerifyScript, generation, PageReadiness::loaded);
        // Every poll must find the hold: one miss and nothing is verified.
        if (!answer) {
            return std::nullopt;
        }
        const std::optional<CartHoldObservation> seen = CartHoldObservation::fromResult(*answer, t);
        if (!seen || !unchanged()) {
            return std::nullopt;
        }
        // A countdown only falls by itself, so a larger remaining time than at the last poll means
        // the hold was renewed.
        const bool renewed = previousRemaining && seen->remainingSeconds > *previousRemaining;
        // Keeps the earliest expiry seen, so readings of 1000, 998 and 999 settle on 998. A
        // renewed countdown replaces it even though it expires later, or the old expiry would end
        // the check too soon.
        if (!best || renewed || seen->expiresAt() < best->expiresAt()) {
            best = seen;
        }
        previousRemaining = seen->remainingSeconds;
        if (!best->isActive(Clock::now())) {
            return std::nullopt;
        }
        Clock::sleep(GRAB_POLL_SECONDS);
    }
    // The hold may have run out during the last pause, and `best` is empty if the loop never got a
    // turn.
    if (!best || !best->isActive(Clock::now())) {
        return std::nullopt;
    }
    return VerifiedHold{*best, generation};
}

// Threads start through the run context's task runner, whose stopping signal pollOnce() watches.
bool GrabDriver::spawn(const std::string& name, std::function<void()> work) {
    return RunContext::current()->tasks().startThread(name, std::move(work));
}

// The check-out must lie after the check-in: June 5 to June 7 gives a pair, while June 5 to June
// 5, or a date that does not parse, gives none.
std::optional<std::pair<std::string, std::string>> GrabDriver::seedPair(
    const std::optional<std::string>& checkin, const std::optional<std::string>& checkout) {
    const std::optional<Day> in = RecGov::parseDay(checkin);
    const std::optional<Day> out = RecGov::parseDay(checkout);
    if (!in || !out || !(*in < *out)) {
        return std::nullopt;
    }
    return std::make_pair(in->seedText(), out->seedText());
}

std::string GrabDriver::dayText(const Day& day) {
    return formatDay(day, "EEE MMM d");
}

// Writes one decimal with a point in any locale, so 12.34 becomes "12.3". A number too long for
// the buffer gives "0.0".
std::string GrabDriver::secs1(double seconds) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) {
        return "0.0";
    }
    // to_chars writes no terminating zero, so the text is taken by its end pointer.
    return std::string(buffer, result.ptr);
}

// Empty text counts as missing, so an empty label also gets the fallback.
std::string GrabDriver::orElse(const std::optional<std::string>& text,
                               const std::string& fallback) {
    return text && !text->empty() ? *text : fallback;
}

// Being listed here only starts the clock for the stall dump; whether polling goes on is up to
// handleState().
const std::set<std::string, std::less<>>& GrabDriver::stuckStates() {
    static const std::set<std::string, std::less<>> states = {
        "cart-pending", "waiting",          "confirming-checkin", "add-waiting",
        "no-dates-yet", "no-checkout-cell", "need-login",         "seed-waiting",
    };
    return states;
}

// A state that can follow the press of the add control belongs here, or a later timeout would free
// an attempt whose site may be in the cart. "added" can be left out because it ends the polling at
// once, so no timeout follows it.
const std::set<std::string, std::less<>>& GrabDriver::addClickedStates() {
    static const std::set<std::string, std::less<>> states = {
        "clicked-add", "add-processing", "add-waiting", "cart-pending", "cart-mismatch",
    };
    return states;
}

// The grab driver's reaction to each state the fill script answers, the sign-in retry and
// the steps after a campsite went into the cart.

namespace {

std::string secs0(double seconds) {
    // "%.0f": round half to even like printf, never a locale.
    const double whole = std::nearbyint(seconds);
    return std::to_string(static_cast<long long>(whole));
}

}  // namespace

// Answers true to end the polling and false to look again. True also covers a grab that is no
// longer current, since then nobody may act on its state.
bool GrabDriver::handleState(Grab& grab, const std::optional<std::string>& state, bool changed,
                             double elapsed) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    auto current = [&] { return host->isCurrentPage(*grab.page) && host->stillOwns(grab.token); };
    if (!current()) {
        return true;
    }
    noteStateChange(grab, *host, state, changed);
    // noteStateChange() may have run a script and dumped the page, so ownership is asked again
    // before acting.
    if (!current()) {
        return true;
    }
    if (!state) {
        return false;
    }
    const std::string& s = *state;
    if (s == "cart-pending") {
        return false;
    }
    if (s == "added") {
        return handleAdded(grab, elapsed);
    }
    if (s == "add-refused-conflict") {
        return handleRefusedConflict(grab);
    }
    if (s == "need-login") {
        return handleNeedLogin(grab);
    }
    if (s == "add-error") {
        return handleAddError(grab);
    }
    // The three helpers know different states, so their order does not matter; each answers false
    // and does nothing for a state it does not know.
    if (handOverOn(grab, *host, s) || moveOnFrom(grab, *host, s, elapsed) ||
        giveUpOn(grab, *host, s)) {
        return true;
    }
    // Progress states, and any text a changed fill script may answer: keep polling.
    return false;
}

void GrabDriver::noteStateChange(Grab& grab, GrabHost& host,
                                 const std::optional<std::string>& state, bool changed) {
    // Either state will do, because a poll can miss the brief "clicked-add". The flag is set
    // before the probe runs, so this happens once per grab even if the probe fails.
    if (changed && !grab.profileTaken->load() &&
        (state == "clicked-add" || state == "add-processing")) {
        grab.profileTaken->store(true);
        (void)grab.page->evaluate(GrabScripts::LOAD_PROFILE_PROBE);
        if (host.liveSettings().verbose) {
            host.dumpBooking("grab-added-campsite", true);
        }
    }
    if (changed && state == "accessibility-proceed") {
        host.bookLog(
            "Accessible site. Cleared Recreation.gov's eligibility prompt, because you have "
            "turned that on in Settings.");
    }
}

// Handles states that need the user's own decision. The attempt is handed over instead of freed,
// and no other opening is tried.
bool GrabDriver::handOverOn(Grab& grab, GrabHost& host, const std::string& s) {
    if (s == "accessibility-hold") {
        AccessibleSites::learn(AccessibleSites::campsiteID(grab.url).value_or(""));
        host.bookLog(
            "This is an accessible site, reserved for people who need it. Recreation.gov is "
            "asking you to confirm you qualify \u2014 that is yours to answer, so it is over to "
            "you in the booking window.");
        if (!host.liveSettings().silent) {
            playAlertSound();
        }
        host.revealBooking();
        host.handoffBooking(grab.token);
        return true;
    }
    if (s == "page-changed") {
        host.bookLog("The booking page changed. Review it in the window before continuing.");
    } else if (s == "cart-mismatch") {
        host.bookLog(
            "The cart shows different dates. Review it in the booking window before "
            "continuing.");
    } else {
        return false;
    }
    host.handoffBooking(grab.token);
    host.revealBooking();
    return true;
}

// Handles sites that cannot be had any more, where going on to another opening makes sense. The
// window is not brought up for these.
bool GrabDriver::moveOnFrom(Grab& grab, GrabAttemptHost& host, const std::string& s,
                            double elapsed) {
    std::string line;
    if (s == "taken") {
        line = "Missed \u00B7 " + grab.what + " \u00B7 someone else reserved it " + secs1(elapsed) +
               "s in.";
    } else if (s == "checkout-blocked") {
        line = "Skipped \u00B7 " + grab.what + " \u00B7 checkout night booked";
    } else if (s == "checkin-gone") {
        line = "Missed \u00B7 " + grab.what + " \u00B7 taken just before us";
    } else {
        return false;
    }
    host.bookLog(line);
    // The attempt is freed and its end reported before the next opening is tried, so that the two
    // do not overlap.
    if (timers_) {
        timers_->freeCurrent(grab.token);
    }
    host.tellAttemptEnded(grab.token, line);
    host.tryNextOpening(grab.site);
    return true;
}

// Handles failures the user has to finish by hand. The page is dumped before the closing steps,
// and unlike moveOnFrom() this does not try another opening.
bool GrabDriver::giveUpOn(Grab& grab, GrabHost& host, const std::string& s) {
    std::string line;
    if (s == "captcha") {
        host.dumpBooking("grab-captcha", false);
        // A security check means the site has noticed us: everything backs off.
        Limiters::standDownAll(SECURITY_CHECK_STAND_DOWN_SECONDS);
        // The message spells out the length of the pause, so it has to be kept in step with
        // SECURITY_CHECK_STAND_DOWN_SECONDS.
        line = "Security check on " + grab.what + ". Everything is paused " + "for 45 " +
               "minutes so it can settle. Finish this one by " + "hand in the window.";
    } else if (s == "range-broken") {
        host.dumpBooking("grab-range-broken", false);
        line = "Couldn't set the dates on " + grab.what + ". The calendar " +
               "kept resetting. It's open in the window.";
    } else if (s == "date-error") {
        host.dumpBooking("grab-date-error", false);
        line = "Dates rejected \u00B7 " + grab.what;
    } else if (s == "checkin-stuck") {
        host.dumpBooking("grab-checkin-stuck", false);
        line = "Stuck \u00B7 " + grab.what + " \u00B7 page won't take the click";
    } else {
        return false;
    }
    host.bookLog(line);
    giveUpAndFree(grab, host, line);
    return true;
}

// The common end of a failed grab: shows the window, frees the attempt and reports the line. It
// does not write to the log; callers do that first.
void GrabDriver::giveUpAndFree(Grab& grab, GrabHost& host, const std::string& line) {
    host.revealBooking();
    if (timers_) {
        timers_->freeCurrent(grab.token);
    }
    host.tellAttemptEnded(grab.token, line);
}

bool GrabDriver::handleAddError(Grab& grab) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    host->dumpBooking("grab-add-error", false);
    // The site's words are outside input: they travel as plain text, cut short, and only ever
    // reach the log and the interface's plain labels.
    const std::string said =
        textAnswer(grab.page->evaluate(GrabScripts::ADD_ERROR_TEXT)).value_or("");
    // Asking the page for its words takes time. Without this check a grab that has been replaced
    // would bring up the window and report an ending.
    if (!host->isCurrentPage(*grab.page) || !host->stillOwns(grab.token)) {
        return true;
    }
    const std::string line =
        said.empty() ? "Not added \u00B7 " + grab.what + " \u00B7 Recreation.gov refused the add."
                     : "Not added \u00B7 " + grab.what + " \u00B7 Recreation.gov said: \u201C" +
                           said + "\u201D";
    host->bookLog(line);
    giveUpAndFree(grab, *host, line);
    return true;
}

// Turns the page's "added" into a recorded hold: verify the cart, record the hold, announce it,
// then arm the timers. Every path answers true, so the polling ends whatever happens here.
bool GrabDriver::handleAdded(Grab& grab, double elapsed) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    auto current = [&] { return host->isCurrentPage(*grab.page) && host->stillOwns(grab.token); };
    // The cart could not be confirmed: the person takes over in the booking window, unless the
    // page has moved on meanwhile.
    auto handOver = [&](const std::string& message) {
        if (!current()) {
            return true;
        }
        host->bookLog(message);
        host->handoffBooking(grab.token);
        host->revealBooking();
        return true;
    };

    if (!current()) {
        return true;
    }
    // The fill script's word alone is not enough. This blocks the grab thread for up to about
    // GRAB_VERIFY_SECONDS before anything is announced.
    const std::optional<VerifiedHold> verified = verifyCart(grab);
    if (!verified) {
        return handOver(
            "The requested cart item could not be verified. Review the campsite and dates in "
            "the booking window.");
    }

    if (!current()) {
        return true;
    }
    if (host->liveSettings().verbose) {
        host->dumpBooking("grab-added-order", true);
    }

    if (!current()) {
        return true;
    }
    // No value means the hold was not recorded, because the page navigated or the host declined.
    // The inner true or false counts as recorded either way and only goes, inverted, to
    // runAutoCheckout().
    std::optional<bool> recorded;
    if (grab.page->navigationGeneration() == verified->pageGeneration) {
        recorded =
            host->recordHoldPlaced(grab.token, verified->observation, verified->pageGeneration);
    }
    if (!recorded) {
        return handOver(
            "The cart changed or its countdown expired during verification. Review it in the "
            "booking window.");
    }

    // `elapsed` was measured when the poll read "added", so the time spent verifying is not in it:
    // 8.5 seconds reads "8s".
    host->bookLog("In cart \u00B7 " + grab.what + " (" + secs0(elapsed) + "s)");
    // A grab that does not name its campground is named as every other message names it.
    host->noteCarted(grab.site.value_or(""),
                     grab.campground && !grab.campground->empty() ? *grab.campground : grab.what,
                     elapsed);
    const Settings settings = host->liveSettings();
    if (!settings.silent) {
        playAlertSound();
    }
    host->revealBooking();

    if (!current()) {
        return true;
    }
    // Comes only after the hold was recorded, so nights are never noted as held for a cart that
    // failed verification.
    host->noteNightsHeld(grab.checkin, grab.checkout, grab.what);
    host->noteOwnCartClosure(grab.url, grab.checkin, grab.checkout);

    if (!current()) {
        return true;
    }
    if (settings.autoCheckout) {
        // No automatic-checkout runner ships, so neither switch may end the hold keeping: the
        // hold is handed over like any other and its timers are armed below.
        host->runAutoCheckout(*grab.page, !*recorded);
    }
    host->bookLog("Review and pay in the window.");

    // Only the token is asked here, not the page, because the timers are tied to the attempt.
    if (!host->stillOwns(grab.token) || !timers_) {
        return true;
    }
    // These are the values the callback in make() needs to build a new request. A missing or empty
    // label is replaced by the check-in text.
    timers_->scheduleRegrab(grab.url, grab.checkin, grab.checkout, grab.keys,
                            orElse(grab.label, grab.checkin), std::nullopt, grab.token);
    timers_->scheduleExtension(grab.url, grab.checkin, grab.checkout, grab.keys, grab.label,
                               grab.token);
    timers_->scheduleExpiryWarning(grab.what, grab.token);
    return true;
}

// Tells a clash with a hold of this app from one made elsewhere: holdBlocking() names the app's
// own hold, and without a name the message sends the user to the account.
bool GrabDriver::handleRefusedConflict(Grab& grab) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    host->dumpBooking("grab-refused-conflict", false);
    if (!host->isCurrentPage(*grab.page) || !host->stillOwns(grab.token)) {
        return true;
    }
    std::string line;
    if (const std::optional<std::string> held = host->holdBlocking(grab.checkin, grab.checkout)) {
        line = "Can't add " + grab.what + ". This app is already " + "holding " + *held +
               " for the same night, and " + "one site per night is the limit. Pay or " +
               "release that hold first.";
    } else {
        line = "Can't add " + grab.what + ". Recreation.gov reports an " +
               "overlapping cart item or reservation for these dates. " +
               "Review the account in the booking window.";
    }
    host->bookLog(line);
    // The refusal is noted with its nights and its reason; the general wording is used when this
    // app holds nothing for them.
    host->noteRefused(grab.campgroundID, grab.checkin, grab.checkout,
                      host->holdBlocking(grab.checkin, grab.checkout)
                          .value_or("an overlapping cart item or reservation"));
    giveUpAndFree(grab, *host, line);
    return true;
}

// Tries one sign-in repair per fresh grab and then starts the same grab again under the same
// token. Without a repair function, or on the second time, it gives up with a message.
bool GrabDriver::handleNeedLogin(Grab& grab) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    const GrabHost::SessionRepair repair = host->sessionRepair();
    if (grabLoginRetries_.get() <= 0 && repair) {
        host->bookLog("Signed out. Signing in and retrying\u2026");

        // The sign-in can take a while; the heartbeat keeps the watch paused meanwhile.
        auto running = std::make_shared<Locked<bool>>(true);
        auto hostBox = std::make_shared<Locked<std::weak_ptr<GrabHoldHost>>>(host_);
        spawn("Tarnbell.session-repair-heartbeat", [running, hostBox] {
            while (running->get()) {
                if (std::shared_ptr<GrabHoldHost> beating = hostBox->get().lock()) {
                    beating->grabHeartbeat();
                }
                Clock::sleep(2);
            }
        });
        // Blocks the grab thread until the repair returns, so no polls, and none of their
        // heartbeats, happen meanwhile.
        repair();
        running->set(false);

        // If the attempt was lost during the sign-in, no retry starts and `handedOn` stays false,
        // so runGrab() finishes the attempt itself.
        if (host->isCurrentPage(*grab.page) && host->stillOwns(grab.token)) {
            host->grabHeartbeat();
            (void)grab.page->evaluate(GrabScripts::FILL_STATE_RESET);
            // Counted before the retry starts, since its thread may meet "need-login" at once and
            // must find the count at 1.
            grabLoginRetries_.with([](int& retries) { ++retries; });
            GrabRequest retry;
            retry.url = grab.url;
            retry.checkin = grab.checkin;
            retry.checkout = grab.checkout;
            retry.reveal = grab.reveal;
            retry.keys = grab.keys;
            retry.label = grab.label;
            // Keeps grabHold() from treating the retry as a fresh grab, which would set the count
            // back to 0 and allow one repair after another.
            retry.regrab = true;
            retry.site = grab.site;
            retry.campgroundID = grab.campgroundID;
            retry.campground = grab.campground;
            retry.expectedToken = grab.token;
            retry.origin = GrabOrigin::manual;
            // Set on the old grab before this call returns to runGrab(), which reads it last. The
            // retry gets a Grab of its own with the flag false, so its thread finishes the
            // attempt.
            grab.handedOn->store(true);
            grabHold(retry);
        }
        return true;
    }
    const std::string line = "Signed out \u00B7 " + grab.what + ". Recreation.gov asked " +
                             "for a login, so the cart never took it. " +
                             "Sign in and grab it in the window.";
    host->bookLog(line);
    host->dumpBooking("grab-need-login", false);
    giveUpAndFree(grab, *host, line);
    return true;
}

}  // namespace tarnbell
