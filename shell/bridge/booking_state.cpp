/*
 * Keeps the values that decide whether an automatic booking may go ahead. Authorisations are
 * copies of a generation counter guarded by the book lock, and raising the counter voids the
 * earlier copies at once. The remaining values have their own locks or are atomic.
 */
#include "shell/bridge/booking_state.h"

#include <utility>

namespace tarnbell {

BookingState::Held BookingState::hold() {
    return Held(bookLock_);
}

BookingState::Authorization BookingState::authorize() const {
    // Takes the book lock itself, so calling this while a Held is alive on the same thread would
    // deadlock.
    std::lock_guard lock(bookLock_);
    return Authorization{generation_};
}

bool BookingState::isAuthorized(const Held&, Authorization authorization) const {
    // A copy taken at generation 3 fails once a revocation makes it 4.
    return authorization.generation == generation_ && !quitting_.load();
}

void BookingState::revokeAuthorizations(const Held&) {
    ++generation_;
}

void BookingState::noteWindowUsed(double now) {
    windowLastUsed_.set(now);
}

double BookingState::windowLastUsed() const {
    return windowLastUsed_.get();
}

bool BookingState::windowUsedWithin(double seconds, double now) const {
    // The bound is strict: with a last use at 100 and 30 seconds, 129 counts and 130 does not.
    return now - windowLastUsed_.get() < seconds;
}

void BookingState::keepGrabActiveUntil(double deadline) {
    grabActiveUntil_.set(deadline);
}

void BookingState::endGrabActivity() {
    grabActiveUntil_.set(0);
}

bool BookingState::grabActive(double now) const {
    return now < grabActiveUntil_.get();
}

std::optional<GrabFacts> BookingState::lastGrab() const {
    return lastGrab_.get();
}

void BookingState::setLastGrab(std::optional<GrabFacts> facts) {
    lastGrab_.set(std::move(facts));
}

void BookingState::modifyLastGrab(const std::function<void(std::optional<GrabFacts>&)>& change) {
    // Changing the facts in place avoids losing another thread's update between a separate read
    // and write.
    lastGrab_.with([&](std::optional<GrabFacts>& facts) { change(facts); });
}

void BookingState::markQuitting() {
    quitting_.store(true);
}

bool BookingState::quitting() const {
    return quitting_.load();
}

}  // namespace tarnbell
