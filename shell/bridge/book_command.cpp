// The "book" command: a booking the user asked for, opened or grabbed in the booking window.

#include "shell/bridge/booking_ownership.h"

#include "core/base/uuid.h"
#include "core/grab/grab_driver.h"
#include "core/model/campground_catalog.h"
#include "core/model/seen_state.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

QVariantMap BookingOwnership::handleBook(const BookArguments& arguments) {
    auto owner = hub();
    if (owner && owner->auth() && accountChanging && accountChanging()) {
        return {{"ok", false}, {"error", "Finish changing the account before booking."}};
    }
    expireIdleDatelessAttempt();
    const std::string checkin = arguments.checkin.value_or("");
    const std::string checkout = arguments.checkout.value_or("");
    auto lock = state_->hold();
    if (bookCurrent_) {
        Holder current = bookCurrent_;
        const bool same = arguments.url && *arguments.url == current->url &&
                          checkin == current->checkin && checkout == current->checkout;
        const bool held = bookHoldPlaced_;
        lock.unlock();
        if (same && held) {
            finishBookingAttempt(asToken(current));
            openBookingPage(std::nullopt, true);
            return {{"ok", true}};
        }
        return {
            {"ok", false},
            {"busy", true},
            {"error", "A booking is already open. Finish or close its window, then try again."}};
    }
    QPointer<WebWindow> window = bookingWindowBox_.get();
    if (!window) {
        return {{"ok", false},
                {"error", "The booking window is unavailable. Reopen Tarnbell, then try again."}};
    }
    if (!checkin.empty()) {
        // A grab whose page the window would not load opens nothing: refused before anything
        // changes, so the reply never says a booking started that did not.
        if (std::optional<std::string> refusal = pageRefusal(*window, arguments.url)) {
            return {{"ok", false}, {"error", QString::fromStdString(*refusal)}};
        }
    }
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
    bookCurrent_ = holder;
    bookCurrentAuto_ = false;
    lock.unlock();

    const std::string label =
        arguments.label && !arguments.label->empty() ? *arguments.label : std::string();
    if (!checkin.empty()) {
        bookLog(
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
        request.expectedToken = asToken(holder);
        request.origin = GrabOrigin::manual;
        // The grab seeds the dates with a blocking evaluation that the main thread answers, so
        // it starts on a thread of the task runner and this command returns at once: no event
        // loop turns inside it and no click can re-enter it.
        std::weak_ptr<BridgeAPI> weakHub = hub_;
        const bool started = owner && GrabDriver::spawn("tarnbell.book", [weakHub, request] {
                                 if (auto hub = weakHub.lock()) {
                                     hub->grabDriver()->grabHold(request);
                                 }
                             });
        if (!started) {
            clearCurrent(asToken(holder));
            return {
                {"ok", false},
                {"error", "The booking window is unavailable. Reopen Tarnbell, then try again."}};
        }
        return {{"ok", true}};
    }
    bookLog(
        "Opening " + (label.empty() ? std::string("the site") : label) + " in the booking window.",
        LogKind::activity);
    const Opened opened = openBookingPage(arguments.url, true);
    if (!opened.ok) {
        // Nothing was opened, so there is no booking to hold the window for.
        clearCurrent(asToken(holder));
        return {{"ok", false}, {"error", QString::fromStdString(opened.error)}};
    }
    SeenState::markOpened(arguments.keys);
    finishBookingAttempt(asToken(holder));
    return {{"ok", true}};
}

}  // namespace tarnbell
