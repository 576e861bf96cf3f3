/*
 * Holds the figures' place, absence, return deadline and busy window, and announces changes by
 * signal. It has no timer: callers pass in the time and must ask shouldReturn and
 * clearBusyIfExpired themselves. Each setter stores before it emits, so listeners read the new
 * value, and stays silent when nothing changed.
 */
#include "shell/scenery/hanging_figures_presence.h"

#include <algorithm>
#include <cmath>

namespace tarnbell {

namespace {

constexpr std::uint64_t PRESENCE_SALT = 0x424F5953504F53ULL;

}  // namespace

HangingFiguresPresence::HangingFiguresPresence(std::uint64_t seed, QObject* parent)
    : QObject(parent), random_{seed ^ PRESENCE_SALT} {
    position_ = unitDraw();
}

double HangingFiguresPresence::unitDraw() {
    return random_.unit();
}

void HangingFiguresPresence::setPosition(double position) {
    if (position == position_)
        return;
    position_ = position;
    Q_EMIT positionChanged();
}

void HangingFiguresPresence::setIsAway(bool away) {
    if (away == isAway_)
        return;
    isAway_ = away;
    Q_EMIT isAwayChanged();
}

void HangingFiguresPresence::setReturnDeadline(std::optional<double> deadline) {
    if (deadline == returnDeadline_)
        return;
    returnDeadline_ = deadline;
    Q_EMIT returnDeadlineChanged();
}

void HangingFiguresPresence::setBusyUntil(std::optional<double> until) {
    if (until == busyUntil_)
        return;
    busyUntil_ = until;
    Q_EMIT busyUntilChanged();
}

void HangingFiguresPresence::nextPosition() {
    const double u = unitDraw();
    // Steps forward by 0.12 to 0.88 and wraps at 1, which keeps the new place apart from the old
    // one. From 0.9 with u = 0.5 the sum is 1.4, giving 0.4.
    const double s = position_ + (u * 0.76 + 0.12);
    setPosition(s - std::trunc(s));
}

void HangingFiguresPresence::goAway(double now, bool animated) {
    // Set before the deadline so that its listeners already find the figures away.
    setIsAway(true);
    const double u = unitDraw();
    // Stays away 10 to 180 seconds, counted after the animated exit.
    setReturnDeadline(now + (animated ? 0.42 : 0.0) + (u * 170 + 10));
}

bool HangingFiguresPresence::shouldReturn(double now, bool presented) const {
    if (!isAway_ || !presented || !returnDeadline_)
        return false;
    return now >= *returnDeadline_;
}

void HangingFiguresPresence::markBusy(double now, double seconds) {
    const double end = now + seconds;
    // A shorter request never cuts a running busy window short.
    setBusyUntil(busyUntil_ ? std::max(*busyUntil_, end) : end);
}

void HangingFiguresPresence::clearBusyIfExpired(double now) {
    if (busyUntil_ && now >= *busyUntil_)
        setBusyUntil(std::nullopt);
}

}  // namespace tarnbell
