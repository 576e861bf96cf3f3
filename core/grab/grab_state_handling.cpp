// The grab driver's reaction to each state the fill script answers, the sign-in retry and
// the steps after a campsite went into the cart.

#include <cmath>

#include "core/base/run_context.h"
#include "core/grab/grab_context.h"
#include "core/grab/grab_driver.h"
#include "core/grab/grab_scripts.h"
#include "core/model/accessible_sites.h"
#include "core/service/rate_limiter.h"

namespace tarnbell {

namespace {

std::string secs0(double seconds) {
    // "%.0f": round half to even like printf, never a locale.
    const double whole = std::nearbyint(seconds);
    return std::to_string(static_cast<long long>(whole));
}

}  // namespace

// Answers true when this drive is finished with the grab and false when it should poll again. A
// grab that lost its host, its page or its token also ends with true, without touching anything
// that may now belong to another grab.
bool GrabDriver::handleState(Grab& grab, const std::optional<std::string>& state, bool changed,
                             double elapsed) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    // Asked again after calls into the page or the host, because the grab can be replaced while
    // they run.
    auto current = [&] { return host->isCurrentPage(*grab.page) && host->stillOwns(grab.token); };
    if (!current()) {
        return true;
    }

    // Happens once per grab: the flag is set before the work, so moving from "clicked-add" to
    // "add-processing" doesn't repeat it.
    if (changed && !grab.profileTaken->load() &&
        (state == "clicked-add" || state == "add-processing")) {
        grab.profileTaken->store(true);
        (void)grab.page->evaluate(GrabScripts::loadProfileProbe);
        if (host->liveSettings().verbose) {
            host->dumpBooking("grab-added-campsite", true);
        }
    }
    // Logged on the change only, since the state may be answered by several polls in a row.
    // Polling then goes on through the final return.
    if (changed && state == "accessibility-proceed") {
        host->bookLog(
            "Accessible site. Cleared Recreation.gov's eligibility prompt, because you have "
            "turned that on in Settings.");
    }
    if (!current()) {
        return true;
    }
    if (!state) {
        return false;
    }
    const std::string& s = *state;

    // give up and free: the window comes forward and the attempt is dropped.
    auto giveUpAndFree = [&] {
        host->revealBooking();
        if (timers_) {
            timers_->freeCurrent(grab.token);
        }
    };
    // free and move on: the next fresh backup opening gets its turn.
    auto freeAndMoveOn = [&] {
        // The attempt is released before the host is asked for another opening, so the old token
        // no longer holds the place when the next grab begins.
        if (timers_) {
            timers_->freeCurrent(grab.token);
        }
        host->tryNextOpening(grab.site);
    };
    // hand over: the booking window becomes the user's.
    auto handOver = [&] {
        // Unlike the two helpers above, this doesn't free the attempt through the timers; the host
        // is told to hand it over instead.
        host->handoffBooking(grab.token);
        host->revealBooking();
    };

    if (s == "accessibility-hold") {
        // The campsite is remembered as accessible before the window is handed over. An address
        // without a campsite id passes empty text.
        AccessibleSites::learn(AccessibleSites::campsiteID(grab.url).value_or(""));
        host->bookLog(
            "This is an accessible site, reserved for people who need it. Recreation.gov is "
            "asking you to confirm you qualify \u2014 that is yours to answer, so it is over to "
            "you in the booking window.");
        if (!host->liveSettings().silent) {
            playAlertSound();
        }
        host->revealBooking();
        host->handoffBooking(grab.token);
        return true;
    }
    if (s == "page-changed") {
        host->bookLog("The booking page changed. Review it in the window before continuing.");
        handOver();
        return true;
    }
    if (s == "cart-mismatch") {
        host->bookLog(
            "The cart shows different dates. Review it in the booking window before "
            "continuing.");
        handOver();
        return true;
    }
    // The stage clock already counts this state as an answer, but the cart is still undecided, so
    // polling continues until another state settles it.
    if (s == "cart-pending") {
        return false;
    }
    if (s == "added") {
        return handleAdded(grab, elapsed);
    }
    if (s == "add-refused-conflict") {
        return handleRefusedConflict(grab);
    }
    // "taken", "checkout-blocked" and "checkin-gone" concern this site's availability, so the next
    // opening gets a turn. States where the page itself failed, such as "range-broken",
    // "date-error" and "checkin-stuck", keep the window in front and don't move on.
    if (s == "taken") {
        host->bookLog("Missed \u00B7 " + grab.what + " \u00B7 someone else reserved it " +
                      secs1(elapsed) + "s in.");
        freeAndMoveOn();
        return true;
    }
    if (s == "captcha") {
        host->dumpBooking("grab-captcha", false);
        // A security check means the site has noticed us: everything backs off.
        Limiters::standDownAll(SECURITY_CHECK_STAND_DOWN_SECONDS);
        // The 45 minutes are written into the text, so they have to be changed together with
        // SECURITY_CHECK_STAND_DOWN_SECONDS.
        host->bookLog("Security check on " + grab.what + ". Everything is paused " + "for 45 " +
                      "minutes so it can settle. Finish this one by " + "hand in the window.");
        giveUpAndFree();
        return true;
    }
    if (s == "range-broken") {
        host->dumpBooking("grab-range-broken", false);
        host->bookLog("Couldn't set the dates on " + grab.what + ". The calendar " +
                      "kept resetting. It's open in the window.");
        giveUpAndFree();
        return true;
    }
    if (s == "date-error") {
        host->dumpBooking("grab-date-error", false);
        host->bookLog("Dates rejected \u00B7 " + grab.what);
        giveUpAndFree();
        return true;
    }
    if (s == "checkout-blocked") {
        host->bookLog("Skipped \u00B7 " + grab.what + " \u00B7 checkout night booked");
        freeAndMoveOn();
        return true;
    }
    if (s == "checkin-gone") {
        host->bookLog("Missed \u00B7 " + grab.what + " \u00B7 taken just before us");
        freeAndMoveOn();
        return true;
    }
    if (s == "checkin-stuck") {
        host->dumpBooking("grab-checkin-stuck", false);
        host->bookLog("Stuck \u00B7 " + grab.what + " \u00B7 page won't take the click");
        giveUpAndFree();
        return true;
    }
    if (s == "need-login") {
        return handleNeedLogin(grab);
    }
    // Progress states, and any text a changed fill script may answer: keep polling.
    return false;
}

// Treats "added" as a claim to be proved: the cart is verified, the hold is recorded with the
// host, and only then is success logged and are the timers armed. Every path answers true, because
// a failed check hands the window to the user instead of polling again.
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
    // The result carries both what was seen in the cart and the page generation it was seen on;
    // the generation is compared again before the hold is recorded.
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
    // Empty means no hold was recorded, either because the page navigated after verification, so
    // the observation describes an earlier page, or because the host refused it. A contained false
    // is still a recorded hold, so test for presence here and not for the value.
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

    host->bookLog("In cart \u00B7 " + grab.what + " (" + secs0(elapsed) + "s)");
    host->noteCarted(grab.site.value_or(""), grab.what, elapsed);
    // One copy serves the rest of the method, so a setting switched while the steps below run
    // doesn't affect this grab halfway through.
    const Settings settings = host->liveSettings();
    if (!settings.silent) {
        playAlertSound();
    }
    host->revealBooking();

    if (!current()) {
        return true;
    }
    // Both notes cover the same nights. The second lets the watch tell nights that closed because
    // of this cart from nights someone else booked.
    host->noteNightsHeld(grab.checkin, grab.checkout, grab.what);
    host->noteOwnCartClosure(grab.url, grab.checkin, grab.checkout);

    if (!current()) {
        return true;
    }
    if (settings.crazyMode) {
        // No automatic-checkout runner ships, so neither switch may end the hold keeping: the
        // hold is handed over like any other and its timers are armed below.
        host->runCrazyCheckout(*grab.page, !*recorded);
    }
    host->bookLog("Review and pay in the window.");

    // Only ownership matters here, not the current page: the timers belong to the token, so they
    // are armed even when the window shows another page.
    if (!host->stillOwns(grab.token) || !timers_) {
        return true;
    }
    // Without a delay the re-add is timed to the hold's lapse. All three timers get the same
    // token, which is how freeCurrent finds and cancels them together.
    timers_->scheduleRegrab(grab.url, grab.checkin, grab.checkout, grab.keys,
                            orElse(grab.label, grab.checkin), std::nullopt, grab.token);
    timers_->scheduleExtension(grab.url, grab.checkin, grab.checkout, grab.keys, grab.label,
                               grab.token);
    timers_->scheduleExpiryWarning(grab.what, grab.token);
    return true;
}

// The site refused the add because of an overlap. The refusal is noted and the attempt freed, but
// no other opening is tried, as the clash is with the dates and not with this one campsite.
bool GrabDriver::handleRefusedConflict(Grab& grab) {
    std::shared_ptr<GrabHost> host = host_.lock();
    if (!host) {
        return true;
    }
    host->dumpBooking("grab-refused-conflict", false);
    // Checked after the dump, which may take long enough for another grab to take over; in that
    // case nothing is logged, noted or freed.
    if (!host->isCurrentPage(*grab.page) || !host->stillOwns(grab.token)) {
        return true;
    }
    // A hold of this app's own can be named in the message. Otherwise the overlap lies elsewhere
    // in the account, and the user is sent to look there.
    if (const std::optional<std::string> held = host->holdBlocking(grab.checkin, grab.checkout)) {
        host->bookLog("Can't add " + grab.what + ". This app is already " + "holding " + *held +
                      " for the same night, and " + "one site per night is the limit. Pay or " +
                      "release that hold first.");
    } else {
        host->bookLog("Can't add " + grab.what + ". Recreation.gov reports an " +
                      "overlapping cart item or reservation for these dates. " +
                      "Review the account in the booking window.");
    }
    // Recorded under cgID and the dates rather than the campsite, with the blocking hold as the
    // reason or a general wording when none is known.
    host->noteRefused(grab.cgID, grab.checkin, grab.checkout,
                      host->holdBlocking(grab.checkin, grab.checkout)
                          .value_or("an overlapping cart item or reservation"));
    host->revealBooking();
    if (timers_) {
        timers_->freeCurrent(grab.token);
    }
    return true;
}

// Repairs the session and starts the grab again when a repair is available and no retry has been
// counted; otherwise the window is shown and the attempt is freed.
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
        // The heartbeat thread holds a weak pointer and shared boxes, not this driver, so it
        // doesn't keep the host alive and may outlast this call. After running turns false it can
        // sleep up to 2 more seconds before it ends.
        auto hostBox = std::make_shared<Locked<std::weak_ptr<GrabHost>>>(host_);
        spawn("Tarnbell.session-repair-heartbeat", [running, hostBox] {
            while (running->get()) {
                if (std::shared_ptr<GrabHost> beating = hostBox->get().lock()) {
                    beating->grabHeartbeat();
                }
                Clock::sleep(2);
            }
        });
        repair();
        running->set(false);

        // Signing in can outlast the grab's claim. If the page or token has changed, no retry is
        // started or counted.
        if (host->isCurrentPage(*grab.page) && host->stillOwns(grab.token)) {
            host->grabHeartbeat();
            (void)grab.page->evaluate(GrabScripts::fillStateReset);
            // Counted before grabHold, so if the retry meets "need-login" again, the count is 1
            // and the fallback below is taken instead of another sign-in.
            grabLoginRetries_.with([](int& retries) { ++retries; });
            GrabRequest retry;
            retry.url = grab.url;
            retry.checkin = grab.checkin;
            retry.checkout = grab.checkout;
            retry.reveal = grab.reveal;
            retry.keys = grab.keys;
            retry.label = grab.label;
            retry.regrab = true;
            retry.site = grab.site;
            retry.cgID = grab.cgID;
            // Ties the retry to the attempt already in progress, whose token was confirmed just
            // above.
            retry.expectedToken = grab.token;
            retry.origin = GrabOrigin::manual;
            grabHold(retry);
        }
        return true;
    }
    host->bookLog("Signed out \u00B7 " + grab.what + ". Recreation.gov asked " +
                  "for a login, so the cart never took it. " +
                  "Sign in and grab it in the window.");
    host->dumpBooking("grab-need-login", false);
    host->revealBooking();
    if (timers_) {
        timers_->freeCurrent(grab.token);
    }
    return true;
}

}  // namespace tarnbell
