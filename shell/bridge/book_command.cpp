/*
 * Turns one booking request into either a background grab, when a check-in date is given, or a
 * plain page opening, when none is. Both paths first register a holder under the booking lock, and
 * its token then ties every later finish, clear or grab to that one attempt. A request that meets
 * a current booking never replaces it: it either brings the held one forward or is answered as
 * busy.
 */
#include "shell/bridge/book_command.h"

#include "core/base/uuid.h"
#include "core/grab/grab_driver.h"
#include "core/model/campground_catalog.h"
#include "core/model/seen_state.h"
#include "shell/bridge/booking_attempt.h"
#include "shell/bridge/booking_hold.h"
#include "shell/bridge/booking_window.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

// All five arguments are kept as references, the function object included, so each must outlive
// this command; a temporary lambda passed as the last one would dangle.
BookCommand::BookCommand(const BookingContext& context, BookingAttempt& attempt,
                         const BookingHold& hold, BookingWindow& window,
                         const std::function<bool()>& accountChanging)
    : context_(context),
      attempt_(attempt),
      hold_(hold),
      window_(window),
      accountChanging_(accountChanging) {}

QVariantMap BookCommand::handle(const BookArguments& arguments) {
    auto owner = context_.owner();
    if (owner && owner->auth() && accountChanging_ && accountChanging_()) {
        return {{"ok", false}, {"error", "Finish changing the account before booking."}};
    }
    // Runs before the current holder is read, so that the busy test below sees the state left
    // after expiry.
    attempt_.expireIdleDateless();
    const std::string checkin = arguments.checkin.value_or("");
    const std::string checkout = arguments.checkout.value_or("");
    // Held from the look at the current holder until the new one is registered, so no other thread
    // taking this lock can register a booking in between.
    auto lock = context_.booking().hold();
    if (const BookingAttempt::Holder current = attempt_.current(lock)) {
        // A request without a URL never matches, while a missing date equals an empty one. The
        // same URL and check-in with a checkout one day later is a different booking and gets the
        // busy reply, even when the current hold is placed.
        const bool same = arguments.url && *arguments.url == current->url &&
                          checkin == current->checkin && checkout == current->checkout;
        // Read under the same lock as the holder, so both answers describe one moment; the calls
        // that follow run after the release.
        const bool held = hold_.placed(lock);
        lock.unlock();
        if (same && held) {
            attempt_.finish(asToken(current));
            window_.open(std::nullopt, true, true);
            return {{"ok", true}};
        }
        return {
            {"ok", false},
            {"busy", true},
            {"error", "A booking is already open. Finish or close its window, then try again."}};
    }
    QPointer<WebWindow> window = window_.window();
    if (!window) {
        return {
            {"ok", false},
            {"error", "The booking window is unavailable. Reopen TarnbellUSA, then try again."}};
    }
    if (!checkin.empty()) {
        // A grab whose page the window would not load opens nothing: refused before anything
        // changes, so the reply never says a booking started that did not.
        if (std::optional<std::string> refusal =
                BookingWindow::pageRefusal(*window, arguments.url)) {
            return {{"ok", false}, {"error", QString::fromStdString(*refusal)}};
        }
    }
    // A name sent with the request wins, even an empty one; the catalog is asked only when none
    // was sent, and an unknown ID leaves the name empty.
    std::string campground;
    if (arguments.campground) {
        campground = *arguments.campground;
    } else if (const CampgroundCatalogEntry* entry =
                   CampgroundCatalog::shared().entryWithID(arguments.campgroundID.value_or(""))) {
        campground = entry->displayName;
    }
    auto holder = std::make_shared<BookingHolder>();
    holder->url = arguments.url.value_or("");
    holder->checkin = checkin;
    holder->checkout = checkout;
    holder->keys = arguments.keys;
    holder->attemptID = randomUUIDString();
    holder->campground = campground;
    holder->campgroundID = arguments.campgroundID.value_or("");
    holder->site = arguments.site.value_or("");
    attempt_.beginManualLocked(lock, holder);
    // Released before logging, spawning or opening the window; from here the attempt is addressed
    // by its token.
    lock.unlock();

    const std::string label =
        arguments.label && !arguments.label->empty() ? *arguments.label : std::string();
    // The check-in alone picks the path: a checkout without a check-in is still stored in the
    // holder but only opens the page.
    if (!checkin.empty()) {
        context_.bookLog(
            "Booking " + (label.empty() ? checkin : label) + " by hand. Grabbing the hold\u2026",
            LogKind::activity);
        GrabRequest request;
        request.url = arguments.url;
        request.checkin = arguments.checkin;
        request.checkout = arguments.checkout;
        request.reveal = true;
        request.keys = arguments.keys;
        request.label = arguments.label;
        request.regrab = false;
        request.site = arguments.site;
        request.campgroundID = arguments.campgroundID;
        request.campground = campground;
        // Lets the grab name the attempt it was started for, rather than whichever booking is
        // current when its thread runs.
        request.expectedToken = asToken(holder);
        request.origin = GrabOrigin::manual;
        // The grab seeds the dates with a blocking evaluation that the main thread answers, so
        // it starts on a thread of the task runner and this command returns at once: no event
        // loop turns inside it and no click can re-enter it.
        std::weak_ptr<BridgeAPI> weakHub = context_.hub;
        // With no owner the spawn is skipped and this is false, the same outcome as a thread that
        // did not start. The request is captured by value because this call returns before the
        // grab ends.
        const bool started = owner && GrabDriver::spawn("tarnbell.book", [weakHub, request] {
                                 if (auto hub = weakHub.lock()) {
                                     hub->grabDriver()->grabHold(request);
                                 }
                             });
        if (!started) {
            // The holder was registered before the spawn, so it must be taken back here, or later
            // requests would find a booking nobody is working on.
            attempt_.clear(asToken(holder));
            return {{"ok", false},
                    {"error",
                     "The booking window is unavailable. Reopen TarnbellUSA, then try again."}};
        }
        return {{"ok", true}};
    }
    context_.bookLog(
        "Opening " + (label.empty() ? std::string("the site") : label) + " in the booking window.",
        LogKind::activity);
    const BookingWindow::Opened opened = window_.open(arguments.url, true, true);
    if (!opened.ok) {
        // Nothing was opened, so there is no booking to hold the window for.
        attempt_.clear(asToken(holder));
        return {{"ok", false}, {"error", QString::fromStdString(opened.error)}};
    }
    // Reached only once the page has opened, so a failed opening leaves these keys unmarked here.
    SeenState::markOpened(arguments.keys);
    attempt_.finish(asToken(holder));
    return {{"ok", true}};
}

}  // namespace tarnbell
