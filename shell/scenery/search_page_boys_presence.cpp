/*
 * Holds a wrapping position, an away state with a randomly drawn return deadline, and a busy
 * interval. Each setter emits only on a real change. Nothing here watches the time: the caller
 * passes in now and polls, so goAway and shouldReturn must be given the same clock, as must
 * markBusy and clearBusyIfExpired.
 */
#include "shell/scenery/search_page_boys_presence.h"

#include <algorithm>
#include <cmath>

namespace tarnbell {

namespace {

constexpr std::uint64_t presenceSalt = 0x424F5953504F53ULL;

}  // namespace

SearchPageBoysPresence::SearchPageBoysPresence(std::uint64_t seed, QObject* parent)
    : QObject(parent), random_{seed ^ presenceSalt} {
    position_ = unitDraw();
}

double SearchPageBoysPresence::unitDraw() {
    return random_.unit();
}

void SearchPageBoysPresence::setPosition(double position) {
    if (position == position_)
        return;
    position_ = position;
    Q_EMIT positionChanged();
}

void SearchPageBoysPresence::setIsAway(bool away) {
    if (away == isAway_)
        return;
    isAway_ = away;
    Q_EMIT isAwayChanged();
}

void SearchPageBoysPresence::setReturnDeadline(std::optional<double> deadline) {
    if (deadline == returnDeadline_)
        return;
    returnDeadline_ = deadline;
    Q_EMIT returnDeadlineChanged();
}

void SearchPageBoysPresence::setBusyUntil(std::optional<double> until) {
    if (until == busyUntil_)
        return;
    busyUntil_ = until;
    Q_EMIT busyUntilChanged();
}

void SearchPageBoysPresence::nextPosition() {
    const double u = unitDraw();
    // For u from 0 to 1 the step is 0.12 to 0.88, so the wrapped result stays at least 0.12 from
    // the old spot either way round: 0.9 with u = 0.5 gives 1.4, then 0.4.
    const double s = position_ + (u * 0.76 + 0.12);
    setPosition(s - std::trunc(s));
}

void SearchPageBoysPresence::goAway(double now, bool animated) {
    // Emits before the new deadline is stored, so a directly connected slot still reads the
    // previous one.
    setIsAway(true);
    const double u = unitDraw();
    setReturnDeadline(now + (animated ? 0.42 : 0.0) + (u * 170 + 10));
}

bool SearchPageBoysPresence::shouldReturn(double now, bool presented) const {
    if (!isAway_ || !presented || !returnDeadline_)
        return false;
    return now >= *returnDeadline_;
}

void SearchPageBoysPresence::markBusy(double now, double seconds) {
    const double end = now + seconds;
    // A shorter overlapping spell never cuts a longer one: busy until 10, 2 s more from 7 still
    // ends at 10.
    setBusyUntil(busyUntil_ ? std::max(*busyUntil_, end) : end);
}

void SearchPageBoysPresence::clearBusyIfExpired(double now) {
    if (busyUntil_ && now >= *busyUntil_)
        setBusyUntil(std::nullopt);
}

}  // namespace tarnbell
