// The booking side's window: adopting one and wiring its callbacks, its close, and loading or
// showing its pages.

#include "shell/bridge/booking_ownership.h"

#include <QUrl>

#include "core/base/run_context.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/booking_page.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

void BookingOwnership::adopt(WebWindow* window) {
    {
        auto lock = state_->hold();
        const QPointer<WebWindow> cartWindow = cartStatusWindow_;
        if (cartWindow && cartWindow != window) {
            markCartNeedsReview(
                "The original booking browser is no longer available. Reservation status is "
                "unknown.",
                true);
        }
    }
    bookingWindowBox_.set(window);
    if (!window) {
        bookingPageBox_.set(nullptr);
        return;
    }
    bookingPageBox_.set(std::make_shared<BookingPage>(window));

    std::weak_ptr<BookingOwnership> weak = weak_from_this();
    const QPointer<WebWindow> weakWindow = window;
    auto context = RunContext::current();
    window->onNavigate = [weak, weakWindow](std::optional<std::string> url) {
        auto self = weak.lock();
        if (!self || !url || !weakWindow || self->bookingWindowBox_.get() != weakWindow) {
            return;
        }
        self->refreshReservationEvidence();
        if (self->reservationObserver_) {
            self->reservationObserver_->navigationDidChange();
        }
        if (auto owner = self->hub(); owner && owner->auth()) {
            owner->auth()->nudge();
        }
    };
    window->onRecoveryNeeded = context->bind([weak, weakWindow] {
        if (auto self = weak.lock()) {
            self->interruptBookingForRecovery(weakWindow ? weakWindow->loadFailure()
                                                         : std::nullopt);
            if (auto owner = self->hub(); owner && owner->auth()) {
                owner->auth()->nudge();
            }
        }
    });
    window->onSleep = context->bind([weak] {
        if (auto self = weak.lock()) {
            self->interruptBookingForRecovery();
            if (self->sessionSleep) {
                self->sessionSleep();
            }
        }
    });
    window->onWake = context->bind([weak] {
        if (auto self = weak.lock(); self && self->sessionWake) {
            self->sessionWake();
        }
    });
    window->onUserActivity = [weak] {
        if (auto self = weak.lock()) {
            self->noteBookingInteraction();
            self->refreshReservationEvidence();
            if (self->reservationObserver_) {
                self->reservationObserver_->userDidInteract();
            }
        }
    };
    window->onClose = [weak] {
        if (auto self = weak.lock()) {
            self->bookingClosed();
        }
    };
}

void BookingOwnership::bookingClosed() {
    {
        auto lock = state_->hold();
        markCartNeedsReview(
            "The booking browser was closed. This does not confirm whether a reservation was "
            "completed.",
            true);
    }
    // Torn down, not deleted: its owner frees it, maybe later than this close.
    if (QPointer<WebWindow> window = bookingWindowBox_.get()) {
        window->teardown();
    }
    bookingWindowBox_.set(QPointer<WebWindow>());
    bookingPageBox_.set(nullptr);
    cancelTimers(nullptr);
    if (state_->quitting()) {
        return;
    }
    auto owner = hub();
    adopt(makeBookingWindow_ ? makeBookingWindow_() : nullptr);
    bool wasAuto = false, held = false;
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        wasAuto = bookCurrentAuto_;
        held = bookHoldPlaced_;
        keys = bookCurrent_ ? bookCurrent_->keys : std::vector<std::string>();
        bookCurrent_.reset();
        bookCurrentAuto_ = false;
        bookHoldPlaced_ = false;
    }
    postBookingState(keys, false);
    if (wasAuto && owner) {
        if (held) {
            owner->disarm(
                "Auto add-to-cart disarmed. You closed its window. Arm it again whenever you're "
                "ready.");
        } else {
            owner->bookLog(
                "Grab window closed before anything was held. Still armed and still watching.",
                LogKind::activity);
        }
    }
}

std::optional<std::string> BookingOwnership::pageRefusal(const WebWindow& window,
                                                         const std::optional<std::string>& url) {
    if (!url || url->empty()) {
        return std::string("There is no booking page for this opening, so nothing was opened.");
    }
    const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || !window.allows(parsed)) {
        return std::string("That booking page is not on Recreation.gov, so it was not opened.");
    }
    return std::nullopt;
}

BookingOwnership::Opened BookingOwnership::openBookingPage(const std::optional<std::string>& url,
                                                           bool reveal, bool userAsked) {
    const Opened unavailable{false,
                             "The booking window is unavailable. Reopen Tarnbell, then try again."};
    const QPointer<WebWindow> window = bookingWindowBox_.get();
    auto owner = hub();
    if (window.isNull()) {
        if (owner) {
            owner->bookLog("Booking window is unavailable; reopen the app.", LogKind::activity);
        }
        return unavailable;
    }
    // Only the user's own asking counts as use: the automation showing its page must not keep
    // the sign-in repair and the next automatic grab waiting as if the user were at the window.
    if (reveal && userAsked) {
        state_->noteWindowUsed(Clock::now());
    }
    // The window is followed on the main thread only; one gone since opens nothing.
    return BridgeAPI::runOnMainSync([&]() -> Opened {
               if (!window) {
                   return unavailable;
               }
               std::optional<QUrl> address;
               if (url && !url->empty()) {
                   // An address the window would refuse loads nothing: that is a failure, not a
                   // success.
                   if (std::optional<std::string> refusal = pageRefusal(*window, url)) {
                       return {false, *refusal};
                   }
                   address = QUrl(QString::fromStdString(*url), QUrl::StrictMode);
               }
               if (address) {
                   window->setTitle(QStringLiteral("Recreation.gov"));
                   if (reveal) {
                       // The page's request does not wait for the show.
                       window->loadAndShow(*address);
                   } else {
                       window->load(*address);
                   }
               } else if (reveal) {
                   window->show();
               }
               return {true, {}};
           })
        .value_or(Opened{true, {}});
}

void BookingOwnership::openBooking(const std::optional<std::string>& url, bool reveal) {
    openBookingPage(url, reveal, false);
}

bool BookingOwnership::showBooking(const std::optional<std::string>& url, bool reveal,
                                   const AttemptToken& token) {
    return BridgeAPI::runOnMainSync([&] {
               auto lock = state_->hold();
               if (!isCurrent(token)) {
                   return false;
               }
               // openBookingPage takes no booking lock and runs inline here on the main thread.
               if (!openBookingPage(url, reveal, false).ok) {
                   return false;
               }
               cartStatusWindow_ = bookingWindowBox_.get();
               return true;
           })
        .value_or(false);
}

void BookingOwnership::revealBooking() {
    openBookingPage(std::nullopt, true, false);
}

std::shared_ptr<PageDriver> BookingOwnership::page() {
    return bookingPageBox_.get();
}

bool BookingOwnership::isCurrentPage(const PageDriver& page) {
    std::shared_ptr<BookingPage> current = bookingPageBox_.get();
    return current && static_cast<const PageDriver*>(current.get()) == &page;
}

bool BookingOwnership::seedSearchDates(const std::optional<std::string>& checkin,
                                       const std::optional<std::string>& checkout) {
    return tarnbell::seedSearchDates(bookingWindowBox_.get(), checkin, checkout);
}

}  // namespace tarnbell
