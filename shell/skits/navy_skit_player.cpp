/*
 * Plays a stage's skits on a click-through, transparent widget, with a separate lane player for
 * each programme lane. State changes go through refresh(), which hands the lanes the current stage
 * and display state, and a lane restarts only when its identity or stage differs. A running lane
 * cycles through loop(), ask(), one or more timed waits and complete(), holding at most one
 * pending step. The stage supplies the clock and the active event, so canvas() asks it anew for
 * every paint. A stage must stay alive while a lane points at it, because stop() reports back to
 * it.
 */
#include "shell/skits/navy_skit_player.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnbell {

namespace {

// The canvas y that must be visible before floor skits are drawn and encounters are requested.
double groundThreshold(TheatreTheme theme) {
    return theme == TheatreTheme::color ? 1008 : 980;
}

}  // namespace

// --- Lane player ---

NavySkitLanePlayer::NavySkitLanePlayer(NavySkitPlayer& player, NavyProgrammeLane lane)
    : player_(player), lane_(lane) {
    wakeTimer_.setSingleShot(true);
    // Qt's default coarse timers may drift by about five percent, too much for long waits that end
    // on a cue.
    wakeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&wakeTimer_, &QTimer::timeout, this, &NavySkitLanePlayer::runDue);
    frameTimer_.setInterval(1000 / 30);
    connect(&frameTimer_, &QTimer::timeout, &player_, [this] {
        player_.update();
        Q_EMIT player_.frameRequested();
    });
}

NavySkitLanePlayer::~NavySkitLanePlayer() {
    stop();
}

void NavySkitLanePlayer::update(NavySkitStage& stage, bool enabled, TheatreTheme theme,
                                double visibleBottom, const QRectF& plateFrame) {
    bool floor = lane_ == NavyProgrammeLane::floor;
    // The floor lane's identity holds whether the ground shows, not the exact visibleBottom, so
    // resizing on one side of the threshold does not cut a skit short. The cliff lane uses
    // constants for both floor-only fields and ignores them.
    Identity identity{enabled, theme,
                      floor ? NavySkitPlayer::groundOffset(theme, visibleBottom).has_value() : true,
                      floor ? plateFrame : QRectF()};
    if (stage_ == &stage && identity_ == identity)
        return;
    // Must run before stage_ is replaced, so that the open playback is finished on the stage that
    // began it.
    stop();
    if (stage_ != &stage) {
        disconnect(stageConnection_);
        stage_ = &stage;
        stageConnection_ = connect(&stage, &NavySkitStage::programmeChanged, this,
                                   &NavySkitLanePlayer::refreshFrames);
    }
    identity_ = identity;
    visibleBottom_ = visibleBottom;
    start();
}

void NavySkitLanePlayer::start() {
    if (!identity_ || !identity_->enabled || !stage_)
        return;
    playback_ = stage_->beginPlayback(lane_, stage_->now());
    loop();
}

void NavySkitLanePlayer::stop() {
    wakeTimer_.stop();
    // Clearing the step as well as the timer keeps a later runDueWork() from resuming a stopped
    // lane.
    pending_ = nullptr;
    dueAt_.reset();
    if (playback_ && stage_)
        stage_->finish(lane_, *playback_, stage_->now());
    playback_.reset();
    event_.reset();
    refreshFrames();
}

void NavySkitLanePlayer::waitUntil(double stageTime, void (NavySkitLanePlayer::*step)()) {
    pending_ = step;
    dueAt_ = stageTime;
    double wait = std::max(stageTime - stage_->now(), 0.0);
    // Rounds up so that the timer does not aim short of the due time: a wait of 0.0123 s becomes
    // 13 ms.
    wakeTimer_.start(int(std::ceil(wait * 1000)));
}

void NavySkitLanePlayer::runDue() {
    if (!pending_ || !stage_ || !dueAt_)
        return;
    // The stage clock decides, not the timer. A call that comes early, from the timer or from
    // runDueWork(), just re-arms the same step for the time left.
    if (stage_->now() < *dueAt_) {
        waitUntil(*dueAt_, pending_);
        return;
    }
    // The step is copied and cleared before it runs, because it usually calls waitUntil() itself
    // and clearing afterwards would erase the new step.
    auto step = pending_;
    pending_ = nullptr;
    dueAt_.reset();
    wakeTimer_.stop();
    (this->*step)();
}

void NavySkitLanePlayer::loop() {
    if (!playback_ || !stage_)
        return;
    double now = stage_->now();
    auto start = stage_->nextStart().find(lane_);
    double wake = start != stage_->nextStart().end() ? start->second : now;
    waitUntil(std::max(wake, now), &NavySkitLanePlayer::ask);
}

void NavySkitLanePlayer::ask() {
    if (!playback_ || !stage_)
        return;
    NavySkitStage& stage = *stage_;
    std::optional<QRectF> aimed;
    std::optional<QPointF> target;
    // Only the floor lane aims. Without a frame there is no target, and the stage is told that the
    // slingshot is not ready.
    if (lane_ == NavyProgrammeLane::floor && stage.boysFrame()) {
        aimed = stage.boysFrame();
        target = NavySkitStage::canvasPoint(QPointF(aimed->center().x(), aimed->center().y() + 8),
                                            identity_->plateFrame);
    }
    bool encounters = visibleBottom_ >= groundThreshold(identity_->theme);
    auto event = stage.nextEvent(lane_, *playback_, stage.now(), encounters, target.has_value(),
                                 identity_->theme == TheatreTheme::color);
    if (!event) {
        loop();
        return;
    }
    event_ = event;
    target_ = target;
    aimedFrame_ = aimed;
    missedShot_ = false;
    if (event->kind == NavyProgrammeKind::slingshot) {
        // Event seconds divide by the playback speed to give stage seconds. At speed 1.3 the
        // verdict falls about 13.8 s after the start, and the 44-second scene ends at about 33.8
        // s.
        waitUntil(event->start + 18 / event->playbackSpeed, &NavySkitLanePlayer::judgeShot);
    } else if (isClimb(event->kind)) {
        pollClimb();
    } else {
        waitUntil(event->end(), &NavySkitLanePlayer::complete);
    }
}

void NavySkitLanePlayer::judgeShot() {
    bool hit = aimedFrame_ && NavySkitPlayer::groundOffset(identity_->theme, visibleBottom_) &&
               stage_->shotLands(*aimedFrame_);
    missedShot_ = !hit;
    waitUntil(event_->end(), &NavySkitLanePlayer::complete);
}

// A climb's end can move while it plays, so its progress is read again instead of waiting once for
// event->end(). The clamp rechecks at least once a second and leaves at least 10 ms between polls.
void NavySkitLanePlayer::pollClimb() {
    double now = stage_->now();
    if (stage_->eventTime(*event_, now) >= durationOf(event_->kind)) {
        complete();
        return;
    }
    double wait = std::clamp(stage_->projectedEnd(*event_) - now, 0.01, 1.0);
    waitUntil(now + wait, &NavySkitLanePlayer::pollClimb);
}

void NavySkitLanePlayer::complete() {
    if (playback_)
        stage_->completeEvent(lane_, *playback_);
    event_.reset();
    loop();
}

// Repaints at about 30 frames a second only while the lane has an active event. The closing
// update() runs even when the timer stops, which wipes the last picture.
void NavySkitLanePlayer::refreshFrames() {
    bool show = identity_ && identity_->enabled && stage_ && stage_->activeEvent(lane_);
    if (show && !frameTimer_.isActive()) {
        frameTimer_.start();
    } else if (!show && frameTimer_.isActive()) {
        frameTimer_.stop();
    }
    player_.update();
}

std::optional<NavyProgrammeCanvas> NavySkitLanePlayer::canvas() const {
    if (!identity_ || !identity_->enabled || !stage_)
        return std::nullopt;
    auto event = stage_->activeEvent(lane_);
    if (!event)
        return std::nullopt;
    double now = stage_->now();
    NavyProgrammeCanvas canvas;
    canvas.event = *event;
    canvas.time = stage_->eventTime(*event, now);
    canvas.theme = identity_->theme;
    // Read from the player, since the lane's own copy is not refreshed by changes that leave its
    // identity equal.
    canvas.groundOffset = NavySkitPlayer::groundOffset(player_.theme_, player_.visibleBottom_);
    canvas.slingshotTarget = target_;
    // Before second 18 the shot counts as missed whenever the frame is gone at that moment. From
    // then on only the verdict stored by judgeShot() counts.
    canvas.missedShot = missedShot_ || (canvas.time < 18 && !stage_->boysFrame());
    canvas.cliffAttention = stage_->cliffAttention(now);
    return canvas;
}

// --- Player ---

NavySkitPlayer::NavySkitPlayer(QWidget* parent, std::unique_ptr<NavySkitStage> fallback)
    : QWidget(parent),
      fallbackStage_(fallback ? std::move(fallback) : NavySkitStage::makeStandard()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    for (NavyProgrammeLane lane : kNavyProgrammeLanes) {
        lanes_[int(lane)] = std::make_unique<NavySkitLanePlayer>(*this, lane);
    }
    visibility_ = new NavyWindowVisibility(this, [this](bool visible) {
        windowVisible_ = visible;
        refresh();
    });
    refresh();
}

// Lanes go first, while the stage and this widget still exist, because their stop() calls both.
NavySkitPlayer::~NavySkitPlayer() {
    for (auto& lane : lanes_)
        lane.reset();
}

NavySkitStage& NavySkitPlayer::stage() const {
    return sharedStage_ ? *sharedStage_ : *fallbackStage_;
}

bool NavySkitPlayer::lanesEnabled() const {
    return motionEnabled_ && windowVisible_ && stage().director().configuration.isUsable();
}

void NavySkitPlayer::refresh() {
    bool enabled = lanesEnabled();
    for (auto& lane : lanes_) {
        // Slots can be null once the destructor has begun emptying them.
        if (lane)
            lane->update(stage(), enabled, theme_, visibleBottom_, plateFrame_);
    }
}

void NavySkitPlayer::setMotionEnabled(bool enabled) {
    motionEnabled_ = enabled;
    refresh();
}

void NavySkitPlayer::setTheme(TheatreTheme theme) {
    theme_ = theme;
    refresh();
}

void NavySkitPlayer::setVisibleBottom(double visibleBottom) {
    visibleBottom_ = visibleBottom;
    refresh();
}

void NavySkitPlayer::setPlateFrame(const QRectF& plateFrame) {
    plateFrame_ = plateFrame;
    refresh();
}

void NavySkitPlayer::setStage(NavySkitStage* stage) {
    if (stage == sharedStage_)
        return;
    // The old stage's runs end before the lanes move to the new one.
    for (auto& lane : lanes_)
        lane->stop();
    sharedStage_ = stage;
    refresh();
}

void NavySkitPlayer::runDueWork() {
    for (auto& lane : lanes_)
        lane->runDue();
}

std::optional<double> NavySkitPlayer::groundOffset(TheatreTheme theme, double visibleBottom) {
    // Written as a negation so that NaN also gives nothing. In color, 1000 gives nothing, 1010
    // gives -14, which lifts the scene by 14, and 1100 gives 0.
    if (!(visibleBottom >= groundThreshold(theme)))
        return std::nullopt;
    return std::min(visibleBottom - 1024, 0.0);
}

void NavySkitPlayer::paintFrame(QPainter& painter) const {
    for (const auto& lane : lanes_) {
        if (auto canvas = lane->canvas())
            canvas->draw(painter);
    }
}

void NavySkitPlayer::paintEvent(QPaintEvent*) {
    if (!lanes_[0]->canvas() && !lanes_[1]->canvas())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The larger ratio makes the 1536 x 1024 canvas cover the widget, cropping the excess evenly.
    // At 1920 x 1080 the scale is 1.25, so the canvas is 1280 high and loses 100 at top and
    // bottom.
    double s = std::max(width() / 1536.0, height() / 1024.0);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(s, s);
    painter.translate(-768, -512);
    paintFrame(painter);
}

}  // namespace tarnbell
