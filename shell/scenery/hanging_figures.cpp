/*
 * Runs the figures from taps, outside triggers and a presence object that holds whether they are
 * away, busy and when they may return. Inputs only record start times or change the presence; the
 * pose and offset functions then work out the drawing from the clock at each paint. One
 * single-shot timer wakes runDueWork at the next deadline, and a second one repaints while
 * something moves. Changes to the presence come back as signals that refresh the reported frame
 * and the timers, so start times set after such a change need another scheduleWork.
 */
#include "shell/scenery/hanging_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include "shell/skits/window_visibility.h"

namespace tarnbell {

namespace {

// One keyframe of a track: the value reached and the time taken to reach it.
struct Keyframe {
    double value;
    double seconds;
};

// A smooth path through the keyframes with velocities chosen from the neighbouring keys, at rest
// at both ends; the last value holds afterwards.
double sampleTrack(double initial, std::span<const Keyframe> keys, double elapsed) {
    // Sums the durations into points in time: FLEX_WIDTH gets 0, 0.14, 0.40, 0.75 and 1.25. The
    // start value becomes key 0.
    std::vector<double> times{0};
    std::vector<double> values{initial};
    for (const Keyframe& k : keys) {
        times.push_back(times.back() + k.seconds);
        values.push_back(k.value);
    }
    if (elapsed <= 0)
        return initial;
    if (elapsed >= times.back())
        return values.back();
    const size_t n = times.size();
    // The velocity at an inner key is the slope between its two neighbours. For the 1.08 key of
    // FLEX_WIDTH that is (0.96 - 1) / (0.40 - 0) = -0.1 per second.
    auto slope = [&](size_t i) {
        if (i == 0 || i + 1 == n)
            return 0.0;
        return (values[i + 1] - values[i - 1]) / (times[i + 1] - times[i - 1]);
    };
    size_t i = 0;
    // Cannot run past the end, because times at or beyond the last key have already returned.
    while (elapsed > times[i + 1])
        ++i;
    const double span = times[i + 1] - times[i];
    const double u = (elapsed - times[i]) / span;
    // Cubic Hermite weights. The slopes are per second while u runs from 0 to 1, so they are
    // multiplied by the segment's length below.
    const double h00 = 2 * u * u * u - 3 * u * u + 1;
    const double h10 = u * u * u - 2 * u * u + u;
    const double h01 = -2 * u * u * u + 3 * u * u;
    const double h11 = u * u * u - u * u;
    return h00 * values[i] + h10 * span * slope(i) + h01 * values[i + 1] +
           h11 * span * slope(i + 1);
}

// The durations of each flex track add up to FLEX_SECONDS and those of each spin track to
// SPIN_SECONDS. Keep the sums equal when editing, since the repaint timer and the busy window rely
// on those constants.
constexpr Keyframe FLEX_WIDTH[] = {{1.08, 0.14}, {0.96, 0.26}, {1.02, 0.35}, {1.0, 0.5}};
constexpr Keyframe FLEX_HEIGHT[] = {{0.9, 0.14}, {1.07, 0.26}, {0.98, 0.35}, {1.0, 0.5}};
constexpr Keyframe FLEX_DROP[] = {{1.5, 0.14}, {-0.7, 0.26}, {0.3, 0.35}, {0, 0.5}};
constexpr Keyframe FLEX_TILT[] = {{-2.8, 0.14}, {2.0, 0.26}, {-0.7, 0.35}, {0, 0.5}};
// Overshoots the full turn by 28 degrees, swings back to 14 short of it and settles on 360.
constexpr Keyframe SPIN_ANGLE[] = {{388, 0.67}, {346, 0.22}, {360, 0.26}};
constexpr Keyframe SPIN_LIFT[] = {{-2.4, 0.16}, {0.8, 0.3}, {0, 0.69}};
constexpr Keyframe SPIN_STRETCH[] = {{1.045, 0.16}, {0.985, 0.3}, {1.0, 0.69}};

constexpr double RETURN_SETTLE = 0.04;

std::uint64_t systemSeed() {
    return QRandomGenerator::system()->generate64();
}

}  // namespace

HangingFigures::HangingFigures(ComposePlate plate, HangingFiguresPresence* presence,
                               QWidget* parent, SceneClock clock)
    : QWidget(parent), plate_(plate), clock_(std::move(clock)), shared_(presence) {
    // Must come before connectPresence, which needs a presence to connect to.
    if (!presence)
        fallback_ = std::make_unique<HangingFiguresPresence>(systemSeed());
    const HangingFiguresStyle style(plate);
    setFixedSize(static_cast<int>(std::max(style.width, 44.0)),
                 static_cast<int>(std::max(style.height, 44.0)));
    setToolTip(tr("Tap us: a flex, a spin, and then we take a break"));
    work_.setSingleShot(true);
    connect(&work_, &QTimer::timeout, this, &HangingFigures::runDueWork);
    frames_.setInterval(33);
    connect(&frames_, &QTimer::timeout, this, [this] {
        update();
        scheduleWork();
    });
    connectPresence();
    // Whether the window can be seen: shown, not minimised, and these figures not hidden in it.
    new WindowVisibility(this, [this](bool visible) { setWindowVisible(visible); });
    updateReport();
}

HangingFiguresPresence& HangingFigures::presence() const {
    return shared_ ? *shared_ : *fallback_;
}

void HangingFigures::connectPresence() {
    HangingFiguresPresence* p = &presence();
    connect(p, &HangingFiguresPresence::busyUntilChanged, this, [this] {
        updateReport();
        scheduleWork();
    });
    connect(p, &HangingFiguresPresence::isAwayChanged, this, [this] {
        updateReport();
        update();
    });
    connect(p, &HangingFiguresPresence::returnDeadlineChanged, this,
            &HangingFigures::restartReturn);
}

QSize HangingFigures::sizeHint() const {
    return size();
}

void HangingFigures::setPlate(ComposePlate plate) {
    plate_ = plate;
    update();
}

// Only a change counts, not the direction or size of it, so a counter that jumps by several still
// gives one spin.
void HangingFigures::setSpinTrigger(int trigger) {
    if (trigger == spinTrigger_)
        return;
    spinTrigger_ = trigger;
    spinTriggersChanged();
}

void HangingFigures::setSkitSpinTrigger(int trigger) {
    if (trigger == skitSpinTrigger_)
        return;
    skitSpinTrigger_ = trigger;
    spinTriggersChanged();
}

// Switching motion off puts both poses at rest at once. The start times stay, so switching it on
// again during a turn picks it up where the clock then stands.
void HangingFigures::setMotionAllowed(bool allowed) {
    motionAllowed_ = allowed;
    updateReport();
    update();
}

void HangingFigures::setSkitTargetEnabled(bool enabled) {
    skitTargetEnabled_ = enabled;
    updateReport();
}

void HangingFigures::setPresented(bool presented) {
    if (presented == presented_)
        return;
    presented_ = presented;
    // Back on show at a new place, without sliding there.
    if (presented && !presence().isAway())
        presence().nextPosition();
    restartReturn();
}

void HangingFigures::setWindowVisible(bool visible) {
    if (visible == windowVisible_)
        return;
    windowVisible_ = visible;
    restartReturn();
}

void HangingFigures::spinTriggersChanged() {
    const double now = clock_();
    // The busy window holds even under Reduce Motion, so the skits wait as long either way.
    presence().markBusy(now, SPIN_SECONDS);
    if (motionAllowed_)
        spinStart_ = now;
    scheduleWork();
    update();
}

void HangingFigures::handleTap() {
    HangingFiguresPresence& p = presence();
    if (p.isAway())
        return;
    const double now = clock_();
    // The tap count picks the act: flex, spin, leave, then flex again. Without motion the first
    // two taps show nothing but still count, so the third tap sends the figures away either way.
    // Taps while away are not counted.
    switch (completedTaps_ % 3) {
        case 0:
            if (motionAllowed_) {
                p.markBusy(now, FLEX_SECONDS);
                flexStart_ = now;
            }
            break;
        case 1:
            if (motionAllowed_) {
                ++tapSpinTrigger_;
                spinTriggersChanged();
            }
            break;
        case 2:
            p.goAway(now, motionAllowed_);
            // A duration of 0 makes offset jump straight to the target.
            move_ = {0, AWAY_OFFSET, now, motionAllowed_ ? LEAVE_SECONDS : 0, true};
            break;
    }
    completedTaps_ = (completedTaps_ + 1) % 3;
    scheduleWork();
    update();
}

void HangingFigures::restartReturn() {
    // A new deadline or a change of who can see the figures starts the return afresh.
    returnArrival_.reset();
    // The deadline itself is kept. If it has passed by the time the figures can be seen again, the
    // delay comes out as 0 and the return begins at once.
    scheduleWork();
}

// A return takes two runs. The first, once the deadline has passed, picks the new place and sets
// returnArrival_; the second, RETURN_SETTLE later, brings the figures back. The second need not
// ask whether they can be seen, because a change of presented_ or windowVisible_ clears
// returnArrival_.
void HangingFigures::runDueWork() {
    const double now = clock_();
    HangingFiguresPresence& p = presence();
    p.clearBusyIfExpired(now);
    if (returnArrival_ && now >= *returnArrival_) {
        returnArrival_.reset();
        const bool animate = motionAllowed_;
        p.setIsAway(false);
        p.setReturnDeadline(std::nullopt);
        if (animate) {
            p.markBusy(now, ARRIVE_SECONDS);
            move_ = {AWAY_OFFSET, 0, now, ARRIVE_SECONDS, false};
        } else {
            move_ = {0, 0, now, 0, false};
        }
    } else if (!returnArrival_ && p.isAway() && presented_ && windowVisible_ &&
               p.shouldReturn(now, true)) {
        // Moved while still out of sight, then dropped in a moment later.
        p.nextPosition();
        returnArrival_ = now + RETURN_SETTLE;
    }
    updateReport();
    scheduleWork();
    update();
}

// Safe to call repeatedly: it recomputes both timers from the current state, restarting the
// single-shot one for the earliest due moment.
void HangingFigures::scheduleWork() {
    const double now = clock_();
    const HangingFiguresPresence& p = presence();
    double due = std::numeric_limits<double>::infinity();
    if (p.busyUntil())
        due = std::min(due, *p.busyUntil());
    // The deadline has already passed while an arrival is pending. Taking it into account as well
    // would give a delay of 0 and wake the timer over and over until the landing.
    if (returnArrival_) {
        due = std::min(due, *returnArrival_);
    } else if (p.isAway() && p.returnDeadline() && presented_ && windowVisible_) {
        due = std::min(due, *p.returnDeadline());
    }
    if (std::isfinite(due)) {
        // Rounded up so that the timer is not set short of the due moment: 40.2 ms becomes 41.
        // Moments already past give 0.
        work_.start(std::max(0, static_cast<int>(std::ceil((due - now) * 1000))));
    } else {
        work_.stop();
    }
    const bool animating = (flexStart_ && now - *flexStart_ < FLEX_SECONDS) ||
                           (spinStart_ && now - *spinStart_ < SPIN_SECONDS) ||
                           (move_.duration > 0 && now - move_.start < move_.duration);
    if (animating && isVisible()) {
        if (!frames_.isActive())
            frames_.start();
    } else {
        frames_.stop();
    }
}

void HangingFigures::updateReport() {
    const HangingFiguresPresence& p = presence();
    std::optional<QRectF> frame;
    // Skits get a target only while the figures hang idle at home; otherwise the report is
    // withdrawn by sending none.
    if (skitTargetEnabled_ && motionAllowed_ && !p.isAway() && !p.isBusy()) {
        const QWidget* top = window();
        const QPoint origin = top == this ? QPoint(0, 0) : mapTo(top, QPoint(0, 0));
        frame = QRectF(QPointF(origin), QSizeF(size()));
    }
    if (frame == reportedFrame_)
        return;
    reportedFrame_ = frame;
    Q_EMIT reportedFrameChanged(frame);
}

// The start time is never cleared. After the last key the tracks hold 1, 1, 0 and 0, which is the
// resting pose.
HangingFiguresFlexPose HangingFigures::flexPose(double now) const {
    if (!motionAllowed_ || !flexStart_)
        return {};
    const double t = now - *flexStart_;
    return {sampleTrack(1, FLEX_WIDTH, t), sampleTrack(1, FLEX_HEIGHT, t),
            sampleTrack(0, FLEX_DROP, t), sampleTrack(0, FLEX_TILT, t)};
}

HangingFiguresSpinPose HangingFigures::spinPose(double now) const {
    if (!motionAllowed_ || !spinStart_)
        return {};
    const double t = now - *spinStart_;
    // A finished turn rests at a whole turn, which draws as no turn at all.
    return {std::fmod(sampleTrack(0, SPIN_ANGLE, t), 360.0), sampleTrack(0, SPIN_LIFT, t),
            sampleTrack(1, SPIN_STRETCH, t)};
}

double HangingFigures::offset(double now) const {
    const double target = presence().isAway() ? AWAY_OFFSET : 0;
    // Only a move that leads to the present state is played. If the presence changed in another
    // way, the figures stand at their target without a slide.
    if (move_.to != target || move_.duration <= 0)
        return target;
    const double u = std::clamp((now - move_.start) / move_.duration, 0.0, 1.0);
    // Leaving speeds up, arriving slows down. Halfway through its time, leaving has covered 0.25
    // of the way and arriving 0.75, so both stand at -38.
    const double eased = move_.easeIn ? u * u : 1 - (1 - u) * (1 - u);
    return move_.from + (move_.to - move_.from) * eased;
}

void HangingFigures::paintEvent(QPaintEvent*) {
    const double now = clock_();
    QPainter painter(this);
    painter.translate(0, offset(now));
    paintHangingFigures(painter, HangingFiguresStyle(plate_), flexPose(now), spinPose(now));
}

void HangingFigures::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the widget before release is no tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        handleTap();
    }
    QWidget::mouseReleaseEvent(event);
}

void HangingFigures::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateReport();
}

// The reported frame is in window coordinates, so a move changes it even when the size does not.
void HangingFigures::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateReport();
}

void HangingFigures::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateReport();
}

}  // namespace tarnbell
