/*
 * Gives an automatic-checkout runner its view of the hub, mostly by forwarding each call to the
 * hub or to the booking side, timers, watch and settings reached through it. The booking side and
 * the watch may be absent, so they are fetched per call and tested before use.
 */
#include "shell/bridge/checkout_host.h"

#include "core/base/day.h"
#include "core/model/search_lines.h"
#include "core/model/settings_store.h"
#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

void CheckoutHost::run(PageDriver& page, bool rehearseOnly) {
    // The runner receives this object as its host and calls back through the overrides below.
    if (runner_) {
        runner_->run(*this, page, rehearseOnly);
        return;
    }
    bookLog("Auto-checkout is not installed. Review and pay in the window.", LogKind::warning);
}

bool CheckoutHost::isCurrentPage(const PageDriver& page) {
    std::shared_ptr<BookingSide> side = hub_.bookingSide();
    // Without a booking side no page counts as current.
    return side && side->isCurrentPage(page);
}

Settings CheckoutHost::liveSettings() {
    return hub_.liveSettings();
}

AutoCheckoutTarget CheckoutHost::autoCheckoutTarget() {
    std::optional<GrabFacts> last = hub_.bookingState().lastGrab();
    // With no grab recorded, the runner gets a default-constructed target.
    if (!last) {
        return AutoCheckoutTarget{};
    }
    return AutoCheckoutTarget{last->site, last->checkin, last->checkout};
}

void CheckoutHost::bookLog(const std::string& text, LogKind kind) {
    hub_.bookLog(text, kind);
}

void CheckoutHost::grabHeartbeat() {
    hub_.grabHeartbeat();
}

bool CheckoutHost::openBooking(bool reveal) {
    return hub_.openBookingPage(std::nullopt, reveal);
}

void CheckoutHost::stopHoldingSite() {
    // One shared pointer is kept for the whole call, so both steps act on the same booking side.
    // The timers are cancelled even when there is none.
    std::shared_ptr<BookingSide> side = hub_.bookingSide();
    if (side) {
        side->clearHoldPlaced();
    }
    const std::shared_ptr<HoldTimers> timers = hub_.holdTimers();
    timers->cancelRegrab(nullptr);
    timers->cancelExtend(nullptr);
    timers->cancelExpiryWarning(nullptr);
    if (side) {
        side->clearCurrent(nullptr);
    }
}

void CheckoutHost::disarmBothSwitches() {
    hub_.disarmBothSwitches();
}

void CheckoutHost::stopScanning() {
    if (std::shared_ptr<WatchSession> watch = hub_.currentWatch()) {
        watch->stop();
    }
    // The awake hold is released and the stopped state posted even if no watch exists.
    hub_.awake().release();
    hub_.channel().post(PageMessage::running(false));
}

AutoCheckoutHost::RetiredSearches CheckoutHost::retireSatisfiedSearches(
    const std::string& confirmation) {
    std::optional<GrabFacts> last = hub_.bookingState().lastGrab();
    // Qualified because inside this class the plain name means the host's nested type; the return
    // statement converts one to the other.
    tarnbell::RetiredSearches retired;
    // The callback fills retired while the settings are being changed, so it can be read only
    // after this call returns.
    auto result = SettingsStore::shared()->mutateWithResult([&](Settings& settings) {
        retired = retireSearchLines(settings, last, confirmation, clockStamp(Clock::now()));
    });
    hub_.handToWatch(result.settings);
    // The watch and the window both get the settings that came out of the change, keeping their
    // search lines in step.
    hub_.channel().setSearchLines(result.settings.dateRanges);
    return RetiredSearches{retired.retired, retired.remaining};
}

}  // namespace tarnbell
