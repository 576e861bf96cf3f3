#include "core/grab/grab_driver.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "core/base/run_context.h"
#include "core/base/text_trim.h"
#include "core/grab/grab_context.h"
#include "core/grab/grab_scripts.h"
#include "core/grab/site_contracts.h"
#include "core/model/accessible_sites.h"
#include "core/model/date_ranges.h"
#include "core/model/seen_state.h"
#include "core/openings/alert_sound.h"
#include "core/service/rate_limiter.h"

namespace tarnbell {

namespace {

bool hasNonEmptyKey(const std::optional<std::vector<std::string>>& keys) {
    return keys && std::any_of(keys->begin(), keys->end(),
                               [](const std::string& key) { return !key.empty(); });
}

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
    if (std::function<void()> play = alertSound_.get()) {
        play();
    }
}

void GrabDriver::grabHold(const GrabRequest& request) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return;
    }
    const AttemptToken token = request.expectedToken ? request.expectedToken : host->currentToken();
    if (!token || !host->stillOwns(token)) {
        return;
    }
    host->beginBookingAttempt(token);

    if (!request.regrab && timers_) {
        timers_->cancelRegrab(token);
        timers_->cancelExtend(token);
        timers_->cancelExpiryWarning(token);
        timers_->resetRegrabCount();
    }
    if (!request.regrab) {
        grabLoginRetries_.set(0);
        host->clearHoldPlaced(token);
    }

    const bool seeded = host->seedSearchDates(request.checkin, request.checkout);
    if (!host->stillOwns(token)) {
        return;
    }
    if (!host->showBooking(request.url, request.reveal, token)) {
        if (timers_) {
            timers_->freeCurrent(token);
        }
        return;
    }
    if (!host->stillOwns(token)) {
        return;
    }
    if (request.reveal && hasNonEmptyKey(request.keys)) {
        SeenState::addSeen(*request.keys);
    }

    const std::string labelOrFind = orElse(request.label, "that find");
    std::shared_ptr<PageDriver> page = host->page();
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
    grab->cgID = request.cgID;
    grab->reveal = request.reveal;
    grab->what = orElse(request.label, grab->checkin);

    const std::string campsiteID = AccessibleSites::campsiteID(grab->url).value_or("");
    const std::string checkout = request.checkout.value_or("");
    grab->fillScript =
        GrabScripts::bookFill(grab->checkin, checkout, settings.accessibleOK, seeded, campsiteID);
    host->rememberGrab(request.label, request.url, request.checkin, request.checkout, request.site,
                       request.cgID, request.keys);
    host->bookLog("Grabbing " + grab->what);
    grab->cartVerifyScript = GrabScripts::cartVerify(campsiteID, grab->checkin, checkout);
    grab->diagScript = GrabScripts::grabDiag(grab->checkin, checkout);
    host->grabHeartbeat();

    std::weak_ptr<GrabDriver> weakSelf = weak_from_this();
    spawn("tarnbell.activity", [weakSelf, grab] {
        if (std::shared_ptr<GrabDriver> self = weakSelf.lock()) {
            self->runGrab(grab);
        }
    });
}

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
    drive.handle = [this, grab](const std::optional<std::string>& state, bool changed,
                                double elapsed) {
        if (state && addClickedStates().contains(*state)) {
            grab->addClicked->store(true);
        }
        return handleState(*grab, state, changed, elapsed);
    };
    drive.tracePrefix = "grab";
    drive.stallLabel = "grab-stuck";
    drive.snap = [page = grab->page, script = grab->diagScript] {
        return page->probe(script).value_or("");
    };
    drive.token = grab->token;
    drive.timing = &stages;
    const GrabOutcome outcome = this->drive(drive);

    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return;
    }
    if (outcome.kind == GrabOutcome::Kind::timeout || outcome.kind == GrabOutcome::Kind::frozen) {
        auto stillCurrent = [&] {
            return host->isCurrentPage(*grab->page) && host->stillOwns(grab->token);
        };
        if (stillCurrent()) {
            const std::string reason = outcome.kind == GrabOutcome::Kind::frozen
                                           ? "the page stopped responding"
                                           : secs1(Clock::now() - threadStart) + "s";
            host->bookLog("Gave up \u00B7 " + grab->what + " \u00B7 " + reason + ". " +
                          "It's open in the window.");
            host->dumpBooking("grab-gave-up", false);
        }
        if (stillCurrent()) {
            if (grab->addClicked->load()) {
                // The add may have gone through: the window becomes the user's.
                host->handoffBooking(grab->token);
            } else if (timers_) {
                timers_->freeCurrent(grab->token);
            }
            host->revealBooking();
        }
    }
    host->finishBookingAttempt(grab->token);
}

GrabOutcome GrabDriver::drive(const DriveRequest& request) {
    const std::shared_ptr<PageDriver>& page = request.page;
    const double start = Clock::now();
    double deadline = start + request.deadlineSeconds;
    const double cap = deadline + GRAB_INFLIGHT_GRACE_SECONDS;

    bool firstPoll = true;
    std::optional<std::string> previousState;
    std::optional<std::string> previousSnap;
    int repeats = 0;
    // When the page entered a stuck state; a plain pair, which GCC's flow analysis follows.
    bool stuck = false;
    double stuckSince = 0;
    bool dumped = false;

    while (true) {
        if (Clock::now() >= deadline) {
            return GrabOutcome::timeout();
        }
        std::shared_ptr<GrabHost> host = host_.lock();
        if (!host || !page) {
            return GrabOutcome::gone();
        }
        auto stillCurrent = [&] {
            return host->isCurrentPage(*page) && (!request.token || host->stillOwns(request.token));
        };
        host->grabHeartbeat();
        if (!stillCurrent()) {
            return GrabOutcome::gone();
        }
        const int64_t generation = page->navigationGeneration();
        if (request.token && !host->stillOwns(request.token)) {
            return GrabOutcome::gone();
        }
        // An evaluation overtaken by a navigation is refused and reads as no state.
        const std::optional<std::string> state =
            textAnswer(page->evaluate(request.script, generation, PageReadiness::committed));
        if (!stillCurrent()) {
            return GrabOutcome::gone();
        }
        const double now = Clock::now();
        const double elapsed = now - start;
        if (request.timing) {
            request.timing->note(state, elapsed);
        }

        const bool changed = firstPoll || state != previousState;
        firstPoll = false;
        if (changed) {
            host->trace(request.tracePrefix + ": \u2192 " + pyRepr(state));
            previousState = state;
        }

        if (state == "add-processing") {
            deadline = std::min(std::max(deadline, now + ADD_PROCESSING_GRACE_SECONDS), cap);
        }

        if (request.snap) {
            std::string snapshot = request.snap();
            if (previousSnap && *previousSnap == snapshot) {
                if (++repeats >= GRAB_FROZEN_POLLS) {
                    return GrabOutcome::frozen();
                }
            } else {
                repeats = 0;
                previousSnap = std::move(snapshot);
            }
        }

        if (state && request.stuckStates.contains(*state)) {
            if (!stuck) {
                stuck = true;
                stuckSince = now;
            }
            if (!dumped && now - stuckSince >= GRAB_STALL_DUMP_SECONDS) {
                dumped = true;
                host->dumpBooking(request.stallLabel + "-" + *state, false);
            }
        } else {
            stuck = false;
        }

        if (!stillCurrent()) {
            return GrabOutcome::gone();
        }
        if (request.handle && request.handle(state, changed, elapsed)) {
            return GrabOutcome::decided(state);
        }
        host.reset();
        Clock::sleep(GRAB_POLL_SECONDS);
    }
}

std::optional<VerifiedHold> GrabDriver::verifyCart(const Grab& grab) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return std::nullopt;
    }
    PageDriver& page = *grab.page;
    const double start = Clock::now();
    const double until = start + GRAB_VERIFY_SECONDS;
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
        const bool renewed = previousRemaining && seen->remainingSeconds > *previousRemaining;
        if (!best || renewed || seen->expiresAt() < best->expiresAt()) {
            best = seen;
        }
        previousRemaining = seen->remainingSeconds;
        if (!best->isActive(Clock::now())) {
            return std::nullopt;
        }
        Clock::sleep(GRAB_POLL_SECONDS);
    }
    if (!best || !best->isActive(Clock::now())) {
        return std::nullopt;
    }
    return VerifiedHold{*best, generation};
}

void GrabDriver::spawn(const std::string& name, std::function<void()> work) {
    std::shared_ptr<RunContext> context = RunContext::current();
    std::thread thread([context, name, work = std::move(work)]() mutable {
        // The system keeps thread names to 15 bytes.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        context->withValue([&] { work(); });
    });
    thread.detach();
}

std::optional<std::pair<std::string, std::string>> GrabDriver::seedPair(
    const std::optional<std::string>& checkin, const std::optional<std::string>& checkout) {
    const std::optional<Day> in = parseGrabDate(checkin);
    const std::optional<Day> out = parseGrabDate(checkout);
    if (!in || !out || !(*in < *out)) {
        return std::nullopt;
    }
    return std::make_pair(in->seedText(), out->seedText());
}

std::string GrabDriver::dayText(const Day& day) {
    return formatDay(day, "EEE MMM d");
}

std::string GrabDriver::secs1(double seconds) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) {
        return "0.0";
    }
    return std::string(buffer, result.ptr);
}

std::string GrabDriver::orElse(const std::optional<std::string>& text,
                               const std::string& fallback) {
    return text && !text->empty() ? *text : fallback;
}

const std::set<std::string, std::less<>>& GrabDriver::stuckStates() {
    static const std::set<std::string, std::less<>> states = {
        "cart-pending", "waiting",          "confirming-checkin", "add-waiting",
        "no-dates-yet", "no-checkout-cell", "need-login",         "seed-waiting",
    };
    return states;
}

const std::set<std::string, std::less<>>& GrabDriver::addClickedStates() {
    static const std::set<std::string, std::less<>> states = {
        "clicked-add", "add-processing", "add-waiting", "cart-pending", "cart-mismatch",
    };
    return states;
}

}  // namespace tarnbell
