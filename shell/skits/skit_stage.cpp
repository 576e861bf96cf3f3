/*
 * Keeps the timetable of the cliff and floor lanes: when each may start next, what it plays and
 * which playback run owns it. A caller opens a run with beginPlayback, takes an event from
 * nextEvent once the start is due, and closes the event with completeEvent or the run with finish;
 * these three ignore a run id that has been replaced. A floor encounter that begins during a climb
 * records a pause and moves the climb's times later, and eventTime, projectedEnd and
 * cliffAttention work from those recorded pauses.
 */
#include "shell/skits/skit_stage.h"

#include <algorithm>
#include <cmath>

#include "shell/common/scene_clock.h"
#include "shell/skits/skit_scenes.h"

namespace tarnbell {

namespace {

double smoothstep(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

}  // namespace

SkitStage::SkitStage(uint64_t seed, ProgrammeConfiguration configuration,
                             QObject* parent, MonotonicClock clock)
    : QObject(parent),
      seed_(seed),
      clock_(clock ? std::move(clock) : MonotonicClock(continuousSeconds)),
      director_(seed, configuration) {
    origin_ = clock_();
}

std::unique_ptr<SkitStage> SkitStage::makeStandard(QObject* parent, MonotonicClock clock) {
    return std::make_unique<SkitStage>(freshSkitSeed(), ProgrammeConfiguration::standard(),
                                           parent, std::move(clock));
}

double SkitStage::now() const {
    return clock_() - origin_;
}

void SkitStage::setBoysFrame(std::optional<QRectF> frame) {
    if (frame == boysFrame_)
        return;
    boysFrame_ = frame;
    Q_EMIT boysFrameChanged();
}

void SkitStage::setSpinTrigger(int value) {
    if (value == spinTrigger_)
        return;
    spinTrigger_ = value;
    Q_EMIT spinTriggerChanged();
}

std::optional<ProgrammeEvent> SkitStage::activeEvent(ProgrammeLane lane) const {
    auto it = activeEvents_.find(lane);
    if (it == activeEvents_.end())
        return std::nullopt;
    return it->second;
}

double SkitStage::quietGap() {
    return director_.configuration.delay(false, director_.random.unit()).value_or(180);
}

QUuid SkitStage::beginPlayback(ProgrammeLane lane, double now) {
    QUuid id = QUuid::createUuid();
    playbackRuns_[lane] = id;
    activeEvents_.erase(lane);
    if (lane == ProgrammeLane::cliff)
        cliffPauses_.clear();
    auto start = nextStart_.find(lane);
    // A start still ahead survives the restart; only a missing or passed one is drawn again. With
    // a stored start of 280, a run begun at 150 keeps 280, while one begun at 300 gets 300 plus a
    // fresh delay.
    if (start == nextStart_.end() || start->second <= now) {
        double d = director_.configuration.delay(true, director_.random.unit()).value_or(35);
        nextStart_[lane] = now + d;
    }
    Q_EMIT programmeChanged();
    return id;
}

std::optional<ProgrammeEvent> SkitStage::nextEvent(ProgrammeLane lane,
                                                           const QUuid& playback, double now,
                                                           bool encountersEnabled,
                                                           bool slingshotReady,
                                                           bool patrioticAllowed) {
    auto run = playbackRuns_.find(lane);
    if (run == playbackRuns_.end() || run->second != playback)
        return std::nullopt;
    if (activeEvents_.count(lane))
        return std::nullopt;
    auto start = nextStart_.find(lane);
    if (start == nextStart_.end() || start->second > now)
        return std::nullopt;

    auto event = director_.next(now, encountersEnabled, slingshotReady, patrioticAllowed, lane);
    double horizon = now;
    if (event) {
        activeEvents_[lane] = *event;
        horizon = event->end();
    }
    // Without an event the horizon stays at now, so the lane tries again after a gap. The 0.01
    // minimum keeps the new start strictly ahead even if the gap comes out as zero.
    nextStart_[lane] = horizon + std::max(quietGap(), 0.01);
    if (event)
        checkCliffPause(now);
    Q_EMIT programmeChanged();
    return event;
}

void SkitStage::completeEvent(ProgrammeLane lane, const QUuid& playback) {
    auto run = playbackRuns_.find(lane);
    if (run == playbackRuns_.end() || run->second != playback)
        return;
    if (activeEvents_.erase(lane))
        Q_EMIT programmeChanged();
}

void SkitStage::finish(ProgrammeLane lane, const QUuid& playback, double now) {
    auto run = playbackRuns_.find(lane);
    if (run == playbackRuns_.end() || run->second != playback)
        return;
    if (lane == ProgrammeLane::floor)
        endCliffPauseEarly(now);
    playbackRuns_.erase(lane);
    activeEvents_.erase(lane);
    auto start = nextStart_.find(lane);
    double a = start != nextStart_.end() ? start->second : now;
    // Takes the later of the two, so stopping an event early does not bring the lane's next start
    // forward.
    nextStart_[lane] = std::max(a, now + quietGap());
    Q_EMIT programmeChanged();
}

void SkitStage::checkCliffPause(double now) {
    auto floor = activeEvents_.find(ProgrammeLane::floor);
    if (floor == activeEvents_.end() || isOrdinary(floor->second.kind))
        return;
    auto cliff = activeEvents_.find(ProgrammeLane::cliff);
    if (cliff == activeEvents_.end() || !(now < cliff->second.end()))
        return;
    // Elapsed time is in event seconds, so the story mark is converted before the comparison. A
    // climb pauses only after its first 2 seconds and before that mark; one that has just begun
    // has elapsed 0 and keeps running even beside an encounter.
    double elapsed = eventTime(cliff->second, now);
    double storyMark = cliff->second.climbScene() == 5 ? 256.2 : 360;
    double limit = SkitScenes::climbPlaybackTime(storyMark, 420);
    if (!(elapsed > 2 && elapsed < limit))
        return;
    double floorEnd = floor->second.end();
    cliffPauses_.push_back({now, floorEnd});
    shiftCliff(floorEnd - now);
}

void SkitStage::endCliffPauseEarly(double now) {
    if (cliffPauses_.empty())
        return;
    Pause& last = cliffPauses_.back();
    if (!(now < last.end))
        return;
    // With a pause {100, 130} cut at 110, amount is 110 - 130 = -20, which takes back 20 of the 30
    // seconds the climb was moved by.
    double cut = std::max(now, last.start);
    double amount = cut - last.end;
    last.end = cut;
    shiftCliff(amount);
}

void SkitStage::shiftCliff(double amount) {
    auto cliff = activeEvents_.find(ProgrammeLane::cliff);
    if (cliff == activeEvents_.end())
        return;
    director_.shiftEnds(cliff->second, amount);
    if (auto start = nextStart_.find(ProgrammeLane::cliff); start != nextStart_.end()) {
        start->second += amount;
    }
}

// Only the pauses that began inside this climb count: a pause left from an earlier climb of
// the same run must not freeze a later one.
double SkitStage::pausedWithin(const ProgrammeEvent& event,
                                   std::optional<double> now) const {
    double total = 0;
    for (const Pause& pause : cliffPauses_) {
        if (pause.start < event.start)
            continue;
        double end = now ? std::min(pause.end, *now) : pause.end;
        total += std::max(0.0, end - pause.start);
    }
    return total;
}

double SkitStage::eventTime(const ProgrammeEvent& event, double now) const {
    double paused = isClimb(event.kind) ? pausedWithin(event, now) : 0;
    // For speed 1, a climb begun at 50 and a pause {100, 130}: at 110 this gives 110 - 50 - 10 =
    // 50, still 50 at 130, then 60 at 140.
    return event.playbackSpeed * std::max(0.0, now - event.start - paused);
}

double SkitStage::projectedEnd(const ProgrammeEvent& event) const {
    return event.end() + (isClimb(event.kind) ? pausedWithin(event, std::nullopt) : 0);
}

double SkitStage::cliffAttention(double now) const {
    for (auto it = cliffPauses_.rbegin(); it != cliffPauses_.rend(); ++it) {
        if (it->start <= now && now <= it->end) {
            // Eases in over 0.6 s and out again: 0.3 s into a long pause gives 0.5 * 1, and both
            // ends give 0.
            return smoothstep((now - it->start) / 0.6) * smoothstep((it->end - now) / 0.6);
        }
    }
    return 0;
}

bool SkitStage::shotLands(const QRectF& aimed) {
    if (!boysFrame_)
        return false;
    const QRectF& frame = *boysFrame_;
    if (std::abs(frame.center().x() - aimed.center().x()) < 2 &&
        std::abs(frame.center().y() - aimed.center().y()) < 2 &&
        std::abs(frame.width() - aimed.width()) < 2) {
        // With the frame taken, no further shot can land until setBoysFrame supplies a new one.
        // Both values change before either signal goes out, so a slot reads the finished state.
        boysFrame_.reset();
        ++spinTrigger_;
        Q_EMIT boysFrameChanged();
        Q_EMIT spinTriggerChanged();
        return true;
    }
    return false;
}

std::optional<QPointF> SkitStage::canvasPoint(QPointF point, const QRectF& plate) {
    if (!(plate.width() > 0 && plate.height() > 0))
        return std::nullopt;
    // The larger ratio makes the canvas cover the plate, cropped on the other axis. A 1536 x 2048
    // plate at the origin gives s = 2, so its top left corner maps to (384, 0).
    double s = std::max(plate.width() / 1536, plate.height() / 1024);
    QPointF c = plate.center();
    return QPointF((point.x() - c.x()) / s + 768, (point.y() - c.y()) / s + 512);
}

}  // namespace tarnbell
