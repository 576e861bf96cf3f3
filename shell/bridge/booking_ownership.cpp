#include "shell/bridge/booking_ownership.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <cmath>

#include "core/base/run_context.h"
#include "core/base/uuid.h"
#include "core/grab/grab_driver.h"
#include "core/grab/hold_timers.h"
#include "core/model/campground_catalog.h"
#include "core/model/page_message.h"
#include "core/model/seen_state.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/reservation_evidence.h"
#include "shell/browser/booking_page.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

constexpr double HOLD_LENGTH_SECONDS = 900;

// Later on the main thread, never inline: callers hold the book lock.
void postToMainLater(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              RunContext::current()->bind(std::move(work)), Qt::QueuedConnection);
}

const std::vector<std::string> NO_KEYS;

}  // namespace

std::shared_ptr<BookingOwnership> BookingOwnership::make(const std::shared_ptr<BridgeAPI>& hub) {
    // Without a hub there is nobody to share the booking state with: a state of its own keeps
    // the rules.
    return std::make_shared<BookingOwnership>(
        hub, hub ? hub->sharedBookingState() : std::make_shared<BookingState>());
}

BookingOwnership::BookingOwnership(std::weak_ptr<BridgeAPI> hub,
                                   std::shared_ptr<BookingState> state)
    : hub_(std::move(hub)),
      state_(std::move(state)),
      reservationSessionEpoch_(randomUUIDString()) {}

bool BookingOwnership::isCurrent(const AttemptToken& token) const {
    return token && bookCurrent_ && isToken(token, bookCurrent_);
}

void BookingOwnership::postBookingState(const std::vector<std::string>& keys, bool active,
                                        std::optional<std::string> error) {
    if (auto owner = hub()) {
        owner->postToPage(PageMessage::bookingState(keys, active, error));
    }
}

void BookingOwnership::cancelTimers(const AttemptToken& token) {
    if (auto owner = hub()) {
        owner->holdTimers()->cancelRegrab(token);
        owner->holdTimers()->cancelExtend(token);
        owner->holdTimers()->cancelExpiryWarning(token);
    }
}

// ---- the window ----

void BookingOwnership::adopt(std::shared_ptr<WebWindow> window) {
    {
        auto lock = state_->hold();
        std::shared_ptr<WebWindow> cartWindow = cartStatusWindow_.lock();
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
    std::weak_ptr<WebWindow> weakWindow = window;
    auto context = RunContext::current();
    window->onNavigate = [weak, weakWindow](std::optional<std::string> url) {
        auto self = weak.lock();
        auto navigated = weakWindow.lock();
        if (!self || !url || !navigated || self->bookingWindowBox_.get() != navigated) {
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
            auto failed = weakWindow.lock();
            self->interruptBookingForRecovery(failed ? failed->loadFailure() : std::nullopt);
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
    if (std::shared_ptr<WebWindow> window = bookingWindowBox_.get()) {
        window->teardown();
    }
    bookingWindowBox_.set(nullptr);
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
        keys = bookCurrent_ ? bookCurrent_->keys : NO_KEYS;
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
    std::shared_ptr<WebWindow> window = bookingWindowBox_.get();
    auto owner = hub();
    if (!window) {
        if (owner) {
            owner->bookLog("Booking window is unavailable; reopen the app.", LogKind::activity);
        }
        return {false, "The booking window is unavailable. Reopen Tarnbell, then try again."};
    }
    // Only the user's own asking counts as use: the automation showing its page must not keep
    // the sign-in repair and the next automatic grab waiting as if the user were at the window.
    if (reveal && userAsked) {
        state_->noteWindowUsed(Clock::now());
    }
    std::optional<QUrl> address;
    if (url && !url->empty()) {
        // An address the window would refuse loads nothing: that is a failure, not a success.
        if (std::optional<std::string> refusal = pageRefusal(*window, url)) {
            return {false, *refusal};
        }
        address = QUrl(QString::fromStdString(*url), QUrl::StrictMode);
    }
    BridgeAPI::runOnMainSync([&] {
        if (address) {
            window->setTitle(QStringLiteral("Recreation.gov"));
            if (reveal) {
                window->loadAndShow(*address);  // the page's request does not wait for the show
            } else {
                window->load(*address);
            }
        } else if (reveal) {
            window->show();
        }
    });
    return {true, {}};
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
    }).value_or(false);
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

// ---- the attempt token ----

std::optional<std::vector<std::string>> BookingOwnership::expireIdleDatelessAttemptLocked(
    double now) {
    // A booking opened by hand without dates never ends by itself; once its window has gone
    // unused for the hands-off time it no longer blocks other bookings, sign-in checks and
    // account changes.
    if (!bookCurrent_ || bookCurrentAuto_ || bookCurrent_->hasDates() || bookHoldPlaced_) {
        return std::nullopt;
    }
    if (!std::isfinite(now) || state_->windowUsedWithin(DATELESS_HANDS_OFF_SECONDS, now)) {
        return std::nullopt;
    }
    std::vector<std::string> keys = bookCurrent_->keys;
    bookCurrent_.reset();
    bookCurrentAuto_ = false;
    return keys;
}

void BookingOwnership::expireIdleDatelessAttempt() {
    std::optional<std::vector<std::string>> dropped;
    {
        auto lock = state_->hold();
        dropped = expireIdleDatelessAttemptLocked(Clock::now());
    }
    if (dropped) {
        postBookingState(*dropped, false);
    }
}

AttemptToken BookingOwnership::currentToken() {
    expireIdleDatelessAttempt();
    auto lock = state_->hold();
    return asToken(bookCurrent_);
}

bool BookingOwnership::stillOwns(const AttemptToken& token) {
    auto lock = state_->hold();
    return token.get() == static_cast<void*>(bookCurrent_.get());
}

void BookingOwnership::beginBookingAttempt(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
        const auto& shown = cartStatusState_.attempt;
        if (!shown || shown->attemptID != bookCurrent_->attemptID) {
            cartStatusBeforeAttempt_ = shown;
            cartStatusWindow_.reset();
            beginReservationTracking(*bookCurrent_);
        }
        updateCartAttempt(*bookCurrent_, CartStatusPhase::trying,
                          "Trying to add this campsite. A cart has not been verified.", false,
                          std::nullopt, true);
        keys = bookCurrent_->keys;
    }
    postBookingState(keys, true);
}

void BookingOwnership::finishBookingAttempt(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
        const BookingHolder& holder = *bookCurrent_;
        const auto& shown = cartStatusState_.attempt;
        const bool settled = shown && shown->attemptID == holder.attemptID &&
                             shown->phase != CartStatusPhase::trying;
        if (holder.hasDates() && !settled) {
            updateCartAttempt(
                holder, CartStatusPhase::needsReview,
                "A cart has not been verified. Check the booking browser before trying again.",
                true, std::nullopt, false);
        }
        keys = holder.keys;
    }
    postBookingState(keys, false);
}

std::vector<std::string> BookingOwnership::handToUserLocked() {
    Holder old = bookCurrent_;
    bookCurrent_ = old->humanOwnedCopy();
    updateCartAttempt(*old, CartStatusPhase::customerControl,
                      "The booking browser is yours. Finish your reservation there.", true,
                      std::nullopt, false);
    return old->keys;
}

void BookingOwnership::handoffBooking(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
        keys = handToUserLocked();
    }
    cancelTimers(token);
    postBookingState(keys, false);
}

void BookingOwnership::noteBookingInteraction() {
    state_->noteWindowUsed(Clock::now());
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!bookCurrent_ || bookCurrent_->humanOwned) {
            return;
        }
        keys = handToUserLocked();
    }
    cancelTimers(nullptr);
    postBookingState(keys, false);
}

bool BookingOwnership::interruptBookingForRecovery(std::optional<std::string> loadFailure) {
    return BridgeAPI::runOnMainSync([&] {
        Holder old;
        bool ended = false;
        {
            auto lock = state_->hold();
            if (!bookCurrent_) {
                return false;
            }
            old = bookCurrent_;
            const auto& shown = cartStatusState_.attempt;
            ended = loadFailure && !bookHoldPlaced_ && shown &&
                    shown->attemptID == old->attemptID && shown->phase == CartStatusPhase::trying;
            if (ended) {
                // The page never came, so nothing of this attempt reached the cart and there is
                // nothing to review: the attempt ends, its window is free for the next one, and
                // the cart status shows what it showed before the attempt.
                bookCurrent_.reset();
                bookCurrentAuto_ = false;
                cartStatusWindow_.reset();
                publishCartStatus(cartStatusBeforeAttempt_);
            } else {
                bookCurrent_ = old->humanOwnedCopy();
                updateCartAttempt(
                    *old, CartStatusPhase::needsReview,
                    "The booking browser was interrupted. Review the cart before trying again.",
                    true, std::nullopt, false);
            }
        }
        cancelTimers(asToken(old));
        state_->endGrabActivity();
        postBookingState(old->keys, false,
                         ended ? "The booking page did not load (" + *loadFailure + ")."
                               : std::string("The booking browser was interrupted. Review your "
                                             "cart before trying again."));
        return true;
    }).value_or(false);
}

void BookingOwnership::cancelBookingAutomation() {
    BridgeAPI::runOnMainSync([&] {
        Holder current;
        auto body = [&] {
            auto lock = state_->hold();
            current = bookCurrent_;
            if (current && (bookHoldPlaced_ || current->hasDates() || current->humanOwned)) {
                bookCurrent_ = current->humanOwnedCopy();
                updateCartAttempt(
                    *current, CartStatusPhase::needsReview,
                    "Tarnbell stopped managing this cart. Review it in the booking browser.", true,
                    std::nullopt, false);
            } else {
                bookCurrent_.reset();
                bookCurrentAuto_ = false;
                bookHoldPlaced_ = false;
                markCartNeedsReview(
                    "Cart management stopped. A reservation has not been confirmed.");
            }
        };
        if (std::shared_ptr<WebWindow> window = bookingWindowBox_.get()) {
            window->invalidatePendingAutomation(body);
        } else {
            body();
        }
        postBookingState(current ? current->keys : NO_KEYS, false);
        state_->endGrabActivity();
        cancelTimers(asToken(current));
        if (auto owner = hub()) {
            owner->chainPool().clear();
        }
        state_->noteWindowUsed(Clock::now());
    });
}

void BookingOwnership::clearCurrent(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (token && !isCurrent(token)) {
            return;
        }
        keys = bookCurrent_ ? bookCurrent_->keys : NO_KEYS;
        bookCurrent_.reset();
        bookCurrentAuto_ = false;
        markCartNeedsReview(
            "This attempt is no longer active. A reservation has not been confirmed.");
    }
    postBookingState(keys, false);
}

void BookingOwnership::resetAccountBookingEvidence() {
    cancelBookingAutomation();
    {
        auto lock = state_->hold();
        bookCurrent_.reset();
        bookCurrentAuto_ = false;
        bookHoldPlaced_ = false;
        cartStatusWindow_.reset();
        reservationSessionEpoch_ = randomUUIDString();
        reservationAccount_.reset();
        reservationBaseline_.reset();
        reservationAttempt_.reset();
        reservationReconciler_.reset();
        publishCartStatus(std::nullopt);
    }
    if (auto owner = hub()) {
        owner->nightsHeld().resetAccountEvidence();
    }
}

bool BookingOwnership::recoverFailedPage(const std::function<bool()>& mayRecover) {
    auto lock = state_->hold();
    if (bookCurrent_ || (mayRecover && !mayRecover())) {
        return false;
    }
    std::shared_ptr<WebWindow> window = bookingWindowBox_.get();
    return window && window->retryFailedAppNavigation();
}

// ---- hold bookkeeping ----

std::optional<bool> BookingOwnership::recordHoldPlaced(const AttemptToken& token) {
    auto lock = state_->hold();
    return isCurrent(token) ? std::optional<bool>(false) : std::nullopt;
}

std::optional<bool> BookingOwnership::recordHoldPlaced(const AttemptToken& token,
                                                       const CartHoldObservation& observation,
                                                       int64_t pageGeneration) {
    return BridgeAPI::runOnMainSync([&]() -> std::optional<bool> {
        std::shared_ptr<WebWindow> window = bookingWindowBox_.get();
        if (!window || window->navigationGeneration() != pageGeneration) {
            return std::nullopt;
        }
        auto lock = state_->hold();
        if (!isCurrent(token) || !observation.isActive(Clock::now())) {
            return std::nullopt;
        }
        bookHoldPlaced_ = true;
        bookFiredAt_ = observation.holdClockStart();
        cartStatusWindow_ = window;
        updateCartAttempt(*bookCurrent_, CartStatusPhase::inCart,
                          "A matching cart was verified. Finish your reservation in "
                          "Recreation.gov.",
                          true, observation, false);
        return bookCurrentAuto_;
    }).value_or(std::nullopt);
}

double BookingOwnership::holdPlacedAt() {
    auto lock = state_->hold();
    return bookFiredAt_;
}

bool BookingOwnership::holdPlaced() {
    auto lock = state_->hold();
    return bookHoldPlaced_;
}

void BookingOwnership::clearHoldPlaced() {
    auto lock = state_->hold();
    bookHoldPlaced_ = false;
    if (bookCurrent_) {
        const auto& shown = cartStatusState_.attempt;
        if (shown && shown->attemptID == bookCurrent_->attemptID &&
            (shown->phase == CartStatusPhase::inCart ||
             shown->phase == CartStatusPhase::customerControl)) {
            updateCartAttempt(*bookCurrent_, CartStatusPhase::needsReview,
                              "The previous cart is no longer verified. Review the booking "
                              "browser.",
                              true, std::nullopt, true);
        }
    }
}

void BookingOwnership::clearHoldPlaced(const AttemptToken& token) {
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
    }
    clearHoldPlaced();
}

void BookingOwnership::extendFiredAt(const AttemptToken& token, double seconds) {
    auto lock = state_->hold();
    if (!std::isfinite(seconds) || seconds <= 0 || !bookHoldPlaced_ || !bookCurrent_ ||
        (token && !isCurrent(token))) {
        return;
    }
    bookFiredAt_ += seconds;
    const BookingHolder& holder = *bookCurrent_;
    // The cart sheet counts the hold down from its observed end, which the extension moved.
    const auto& shown = cartStatusState_.attempt;
    if (shown && shown->attemptID == holder.attemptID && shown->holdExpiresAt) {
        CartAttemptStatus status = *shown;
        *status.holdExpiresAt += seconds;
        publishCartStatus(std::move(status));
    }
    const std::string why =
        holder.card ? holder.card->campground + " " + holder.card->site : holder.checkin;
    if (auto owner = hub()) {
        owner->nightsHeld().note(holder.checkin, holder.checkout, why,
                                 bookFiredAt_ + HOLD_LENGTH_SECONDS);
    }
}

bool BookingOwnership::stillHolding(const AttemptToken& token) {
    auto lock = state_->hold();
    return token.get() == static_cast<void*>(bookCurrent_.get()) && bookHoldPlaced_;
}

void BookingOwnership::noteNightsHeld(const std::optional<std::string>& checkin,
                                      const std::optional<std::string>& checkout,
                                      const std::string& why) {
    auto lock = state_->hold();
    if (!bookHoldPlaced_ || !bookCurrent_ || !checkin || !checkout ||
        *checkin != bookCurrent_->checkin || *checkout != bookCurrent_->checkout) {
        return;
    }
    if (auto owner = hub()) {
        owner->nightsHeld().note(checkin, checkout, why, bookFiredAt_ + HOLD_LENGTH_SECONDS);
    }
}

void BookingOwnership::noteOwnCartClosure(const std::string& url,
                                          const std::optional<std::string>& checkin,
                                          const std::optional<std::string>& checkout) {
    if (auto owner = hub()) {
        owner->nightsHeld().noteOwnCartClosure(url, checkin, checkout);
    }
}

void BookingOwnership::noteRefused(const std::optional<std::string>& campgroundID,
                                   const std::optional<std::string>& checkin,
                                   const std::optional<std::string>& checkout,
                                   const std::string& why) {
    if (auto owner = hub()) {
        owner->nightsHeld().noteRefused(campgroundID, checkin, checkout, why);
    }
}

// ---- the hub's own answers ----

void BookingOwnership::tryNextOpening(const std::optional<std::string>& missedSite) {
    if (auto owner = hub()) {
        owner->tryNextOpening(missedSite);
    }
}

void BookingOwnership::grabHeartbeat() {
    if (auto owner = hub()) {
        owner->grabHeartbeat();
    }
}

double BookingOwnership::bookingLastUsed() {
    return state_->windowLastUsed();
}

void BookingOwnership::bookLog(const std::string& text, LogKind kind) {
    if (auto owner = hub()) {
        owner->bookLog(text, kind);
    }
}

void BookingOwnership::tellAttemptEnded(const AttemptToken& token, const std::string& why) {
    if (!token) {
        return;
    }
    // The hub's tokens are all its own holders.
    const auto holder = std::static_pointer_cast<BookingHolder>(token);
    {
        auto lock = state_->hold();
        const auto& shown = cartStatusState_.attempt;
        if (shown && shown->attemptID == holder->attemptID && shown->detail != why) {
            CartAttemptStatus status = *shown;
            status.detail = why;
            publishCartStatus(std::move(status));
        }
    }
    postBookingState(holder->keys, false, why);
}

void BookingOwnership::noteCarted(const std::string& site, const std::string& label,
                                  double seconds) {
    if (auto owner = hub()) {
        owner->noteCarted(site, label, seconds);
    }
}

Settings BookingOwnership::liveSettings() {
    auto owner = hub();
    return owner ? owner->liveSettings() : Settings();
}

void BookingOwnership::runAutoCheckout(PageDriver& page, bool rehearseOnly) {
    if (auto owner = hub()) {
        owner->runAutoCheckout(page, rehearseOnly);
    }
}

std::optional<GrabFacts> BookingOwnership::lastGrab() {
    return state_->lastGrab();
}

void BookingOwnership::setLastGrab(std::optional<GrabFacts> facts) {
    state_->setLastGrab(std::move(facts));
}

void BookingOwnership::modifyLastGrab(
    const std::function<void(std::optional<GrabFacts>&)>& change) {
    state_->modifyLastGrab(change);
}

// ---- the booking decision's attempts ----

BookingDecisionHost::Attempt BookingOwnership::attemptLocked(const BookingState::Held&) {
    if (!bookCurrent_) {
        return {};
    }
    return {true, bookCurrentAuto_, bookCurrent_->humanOwned, bookFiredAt_};
}

AttemptToken BookingOwnership::beginAutomaticAttemptLocked(const BookingState::Held&,
                                                           const Card& card) {
    auto holder = std::make_shared<BookingHolder>();
    holder->url = card.url;
    holder->card = card;
    holder->checkin = card.checkin;
    holder->checkout = card.checkout;
    holder->keys = card.keys;
    holder->campground = card.campground;
    holder->campgroundID = card.campgroundID;
    holder->site = card.site;
    holder->attemptID = randomUUIDString();
    bookCurrent_ = holder;
    bookCurrentAuto_ = true;
    bookFiredAt_ = Clock::now();
    // Whatever an older attempt held is no longer this attempt's hold.
    bookHoldPlaced_ = false;
    return asToken(holder);
}

// ---- "book" ----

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
    std::shared_ptr<WebWindow> window = bookingWindowBox_.get();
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
    if (arguments.label) {
        const std::string& label = *arguments.label;
        const auto cut = label.find(" \u00B7 site ");
        campground = cut == std::string::npos ? label : label.substr(0, cut);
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
        request.cgID = arguments.campgroundID;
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

// ---- cart status ----

void BookingOwnership::setCartStatusObserver(CartObserver observer) {
    if (auto owner = hub()) {
        owner->setOnCartStatusChange(std::move(observer));
    }
}

CartStatusSnapshot BookingOwnership::cartStatusSnapshot() {
    auto lock = state_->hold();
    return cartStatusState_;
}

void BookingOwnership::publishCartStatus(std::optional<CartAttemptStatus> attempt) {
    if (attempt == cartStatusState_.attempt) {
        return;
    }
    cartStatusState_.revision += 1;  // wraps at 2^64
    cartStatusState_.attempt = std::move(attempt);
    const CartStatusSnapshot snapshot = cartStatusState_;
    // The evidence is refreshed before the observer sees the snapshot: both go to the main
    // thread in this order.
    if (std::shared_ptr<BookingOwnership> self = weak_from_this().lock()) {
        postToMainLater([self] { self->refreshReservationEvidence(); });
    }
    std::shared_ptr<BridgeAPI> owner = hub();
    if (CartObserver observer = owner ? owner->onCartStatusChange() : nullptr) {
        postToMainLater([observer, snapshot] { observer(snapshot); });
    }
}

void BookingOwnership::markCartNeedsReview(const std::string& detail, bool windowGone) {
    cartStatusWindow_.reset();
    if (!cartStatusState_.attempt) {
        return;
    }
    CartAttemptStatus status = *cartStatusState_.attempt;
    status.phase = CartStatusPhase::needsReview;
    status.canOpenCart = false;
    status.detail = detail;
    status.windowGone = status.windowGone || windowGone;
    publishCartStatus(std::move(status));
}

void BookingOwnership::updateCartAttempt(const BookingHolder& holder, CartStatusPhase phase,
                                         const std::string& detail, bool openRequested,
                                         const std::optional<CartHoldObservation>& observation,
                                         bool clearWindow) {
    std::optional<CartAttemptStatus> previous;
    if (cartStatusState_.attempt && cartStatusState_.attempt->attemptID == holder.attemptID) {
        previous = cartStatusState_.attempt;
    }
    CartAttemptStatus status;
    if (clearWindow) {
        status.observedAt.reset();
        status.holdExpiresAt.reset();
    } else if (observation) {
        status.observedAt = observation->observedAt;
        status.holdExpiresAt = observation->observedAt + observation->remainingSeconds;
    } else if (previous) {
        status.observedAt = previous->observedAt;
        status.holdExpiresAt = previous->holdExpiresAt;
    }
    if (phase == CartStatusPhase::customerControl && previous &&
        previous->phase == CartStatusPhase::needsReview) {
        status.phase = CartStatusPhase::needsReview;
        status.detail = previous->detail;
    } else {
        status.phase = phase;
        status.detail = detail;
    }
    std::shared_ptr<WebWindow> cartWindow = cartStatusWindow_.lock();
    status.canOpenCart = openRequested && cartWindow && cartWindow == bookingWindowBox_.get();
    if (reservationReconciler_.snapshot().attemptID == holder.attemptID) {
        status.reservationOutcome = reservationReconciler_.snapshot();
    }
    status.windowGone = previous && previous->windowGone;
    status.bookingDetectionAvailable = reservationAttempt_ &&
                                       reservationAttempt_->attemptID() == holder.attemptID &&
                                       reservationAttempt_->account().has_value();
    status.attemptID = holder.attemptID;
    status.campground = holder.campground;
    status.campgroundID = holder.campgroundID;
    status.site = holder.site;
    status.url = holder.url;
    status.checkin = holder.checkin;
    status.checkout = holder.checkout;
    status.keys = holder.keys;
    publishCartStatus(std::move(status));
}

bool BookingOwnership::openExistingCart(const std::string& attemptID) {
    std::shared_ptr<WebWindow> window = bookingWindowBox_.get();
    Holder token;
    {
        auto lock = state_->hold();
        const auto& shown = cartStatusState_.attempt;
        std::shared_ptr<WebWindow> cartWindow = cartStatusWindow_.lock();
        if (!bookCurrent_ || bookCurrent_->attemptID != attemptID || !shown ||
            shown->attemptID != attemptID || !shown->canOpenCart || !cartWindow || !window ||
            cartWindow != window || !window->isAvailableForReview()) {
            return false;
        }
        token = bookCurrent_;
        // The hand-over happens inside the invalidation, before the older scripts are failed,
        // so that their callbacks run without the lock.
        window->invalidatePendingAutomation([&] {
            bookCurrent_ = token->humanOwnedCopy();
            updateCartAttempt(*token, CartStatusPhase::customerControl,
                              "The booking browser is yours. Finish your reservation there.", true,
                              std::nullopt, false);
            lock.unlock();
        });
    }
    state_->noteWindowUsed(Clock::now());
    cancelTimers(asToken(token));
    postBookingState(token->keys, false);
    window->show();
    return true;
}

// ---- reservation evidence ----

void BookingOwnership::beginReservationTracking(const BookingHolder& holder) {
    reservationAttempt_.reset();
    reservationReconciler_.reset();
    const double now = Clock::now();
    std::optional<ReservationStay> stay = reservationStay(holder);
    if (!stay) {
        return;
    }
    std::optional<ReservationAttemptContext> context =
        ReservationAttemptContext::make(holder.attemptID, *stay, reservationAccount_, now);
    if (!context) {
        return;
    }
    if (reservationReconciler_.begin(*context, reservationBaseline_, now)) {
        reservationAttempt_ = context;
    }
}

void BookingOwnership::setReservationObserver(std::shared_ptr<ReservationObserver> observer) {
    if (reservationObserver_) {
        reservationObserver_->reset();
    }
    reservationObserver_ = std::move(observer);
    reservationObservedBinding_.reset();
    refreshReservationEvidence();
}

void BookingOwnership::refreshReservationEvidence() {
    std::shared_ptr<WebWindow> cartWindow;
    std::optional<ReservationObservationBinding> binding;
    {
        auto lock = state_->hold();
        cartWindow = cartStatusWindow_.lock();
        const auto& shown = cartStatusState_.attempt;
        // Only a cart handed to the user, tracked for a known account, still openable in the
        // very window the hub holds.
        const bool eligible = bookCurrent_ && bookCurrent_->humanOwned && reservationAttempt_ &&
                              reservationAttempt_->attemptID() == bookCurrent_->attemptID &&
                              reservationAttempt_->account() &&
                              reservationAttempt_->account() == reservationAccount_ && shown &&
                              shown->attemptID == reservationAttempt_->attemptID() &&
                              shown->canOpenCart && cartWindow &&
                              cartWindow == bookingWindowBox_.get();
        if (eligible) {
            binding = ReservationObservationBinding{reservationAttempt_->attemptID(),
                                                    reservationSessionEpoch_};
        }
    }
    if (binding && reservationObserver_ &&
        reservationObserver_->validation().permitsRecognition()) {
        if (binding == reservationObservedBinding_) {
            return;
        }
        reservationObservedBinding_ = binding;
        std::weak_ptr<BookingOwnership> weak = weak_from_this();
        std::weak_ptr<WebWindow> weakWindow = cartWindow;
        reservationObserver_->bind(
            cartWindow, *binding,
            [weak, weakWindow](const ReservationObservationBinding& asked) {
                auto self = weak.lock();
                auto window = weakWindow.lock();
                if (!self || !window) {
                    return false;
                }
                auto lock = self->state_->hold();
                return self->isReservationBindingCurrentLocked(asked, window);
            },
            [weak, weakWindow, held = *binding](const ReservationObservation& observation) {
                auto self = weak.lock();
                auto window = weakWindow.lock();
                if (self && window) {
                    self->acceptReservationObservation(observation, held, window);
                }
            });
        return;
    }
    if (reservationObserver_) {
        reservationObserver_->reset();
    }
    reservationObservedBinding_.reset();
}

bool BookingOwnership::isReservationBindingCurrentLocked(
    const ReservationObservationBinding& binding, const std::shared_ptr<WebWindow>& window) const {
    const auto& shown = cartStatusState_.attempt;
    return binding.sessionEpoch == reservationSessionEpoch_ && reservationAttempt_ &&
           reservationAttempt_->attemptID() == binding.attemptID &&
           reservationAttempt_->account() == reservationAccount_ && reservationAccount_ &&
           bookCurrent_ && bookCurrent_->attemptID == binding.attemptID &&
           bookCurrent_->humanOwned && shown && shown->attemptID == binding.attemptID &&
           shown->canOpenCart && cartStatusWindow_.lock() == window &&
           bookingWindowBox_.get() == window && window->isAvailableForReview();
}

void BookingOwnership::acceptReservationObservation(const ReservationObservation& observation,
                                                    const ReservationObservationBinding& binding,
                                                    const std::shared_ptr<WebWindow>& window) {
    auto lock = state_->hold();
    const auto& shown = cartStatusState_.attempt;
    if (!isReservationBindingCurrentLocked(binding, window) ||
        observation.account.sessionEpoch() != reservationSessionEpoch_ || !shown ||
        shown->attemptID != observation.attemptID) {
        return;
    }
    const ReservationOutcomeSnapshot outcome =
        reservationReconciler_.observe(observation, Clock::now());
    if (shown->reservationOutcome != outcome) {
        CartAttemptStatus status = *shown;
        status.reservationOutcome = outcome;
        publishCartStatus(std::move(status));
    }
}

}  // namespace tarnbell
