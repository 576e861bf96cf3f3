/*
 * Supplies the fallback behaviour of a grab host, so an implementation overrides only the
 * operations it has something to do for. The plain defaults do nothing or answer none or false.
 * The ones that join roles are guards: they check the token, and for a verified hold also the time
 * window and the page, before passing the work to a virtual method. Nothing is stored here; token,
 * page and last grab are asked of the host at each call.
 */
#include "core/grab/grab_host.h"

#include "core/base/run_context.h"
#include "core/grab/grab_driver.h"
#include "core/model/night_key.h"
#include "core/model/rec_gov.h"
#include "core/model/search_lines.h"

namespace tarnbell {

void GrabAttemptHost::beginBookingAttempt(const AttemptToken&) {}

void GrabAttemptHost::handoffBooking(const AttemptToken&) {}

void GrabAttemptHost::finishBookingAttempt(const AttemptToken&) {}

std::shared_ptr<PageDriver> GrabPageHost::page() {
    return nullptr;
}

bool GrabPageHost::isCurrentPage(const PageDriver& candidate) {
    // The candidate is a reference, so its address is never null and a host without a page answers
    // false.
    return page().get() == &candidate;
}

AttemptToken GrabAttemptHost::currentToken() {
    return nullptr;
}

bool GrabAttemptHost::stillOwns(const AttemptToken& token) {
    return sameToken(currentToken(), token);
}

bool GrabHoldHost::recordHoldPlaced() {
    return false;
}

// The answer has three values: none means the token lost the attempt and nothing was tried, while
// false comes from the host's own recordHoldPlaced().
std::optional<bool> GrabHost::recordHoldPlaced(const AttemptToken& token) {
    if (!stillOwns(token)) {
        return std::nullopt;
    }
    return recordHoldPlaced();
}

std::optional<bool> GrabHost::recordHoldPlaced(const AttemptToken& token,
                                               const CartHoldObservation& observation,
                                               int64_t pageGeneration) {
    if (!observation.isActive(Clock::now())) {
        return std::nullopt;
    }
    std::shared_ptr<PageDriver> current = page();
    // A hold seen at generation 7 is dropped once the page has moved on to 8, since the cart it
    // was read from is no longer the one loaded.
    if (!current || current->navigationGeneration() != pageGeneration) {
        return std::nullopt;
    }
    return recordHoldPlaced(token);
}

void GrabHost::clearHoldPlaced(const AttemptToken& token) {
    if (stillOwns(token)) {
        clearHoldPlaced();
    }
}

bool GrabPageHost::seedSearchDates(const std::optional<std::string>&,
                                   const std::optional<std::string>&) {
    return false;
}

bool GrabHost::showBooking(const std::optional<std::string>& url, bool reveal,
                           const AttemptToken& token) {
    if (!stillOwns(token)) {
        return false;
    }
    openBooking(url, reveal);
    // Ownership is asked again because another attempt may have taken over while the window was
    // opening.
    return stillOwns(token);
}

void GrabHoldHost::noteCarted(const std::string&, const std::string&, double) {}

void GrabAttemptHost::tellAttemptEnded(const AttemptToken&, const std::string&) {}

void GrabAttemptHost::trace(const std::string& line) {
    bookLog("\u00B7 " + line, LogKind::diagnostic);
}

void GrabHoldHost::rememberGrab(const std::optional<std::string>& label,
                                const std::optional<std::string>& url,
                                const std::optional<std::string>& checkin,
                                const std::optional<std::string>& checkout,
                                const std::optional<std::string>& site,
                                const std::optional<std::string>& campgroundID,
                                const std::optional<std::vector<std::string>>& keys) {
    // An empty campground id counts as missing, so the first night key is tried next.
    std::string knownID;
    if (campgroundID && !campgroundID->empty()) {
        knownID = *campgroundID;
    } else if (keys && !keys->empty()) {
        knownID = campgroundIDOfKey(keys->front()).value_or("");
    }
    setLastGrab(GrabFacts(label.value_or(""), url.value_or(""), checkin.value_or(""),
                          checkout.value_or(""), site.value_or(""), Clock::now(),
                          std::move(knownID)));
}

std::optional<std::string> GrabHoldHost::holdBlocking(const std::optional<std::string>& checkin,
                                                      const std::optional<std::string>& checkout) {
    // Remembered facts alone prove no hold, because rememberGrab() stores them without checking
    // for one.
    if (!holdPlaced()) {
        return std::nullopt;
    }
    const std::optional<GrabFacts> held = lastGrab();
    if (!held || held->label.empty()) {
        return std::nullopt;
    }
    const std::optional<Day> heldIn = RecGov::parseDay(held->checkin);
    const std::optional<Day> heldOut = RecGov::parseDay(held->checkout);
    const std::optional<Day> wantIn = RecGov::parseDay(checkin);
    const std::optional<Day> wantOut = RecGov::parseDay(checkout);
    // Unreadable dates cannot rule the held stay out, so it is named.
    if (!heldIn || !heldOut || !wantIn || !wantOut) {
        return held->label;
    }
    // The check-out day is not a held night, hence the strict comparisons. With July 4 to 6 held,
    // July 6 to 8 is free (6 < 6 fails), but July 5 to 7 is blocked (5 < 6 and 4 < 7).
    if (*wantIn < *heldOut && *heldIn < *wantOut) {
        return held->label;
    }
    return std::nullopt;
}

}  // namespace tarnbell
