/*
 * Runs timed events in lanes over a widget and repaints only the area they cover. Each setter of
 * the player refreshes the lanes, and a lane whose inputs changed ends its playback and begins
 * again. A running lane goes through loop, ask, a wait suited to the event, and complete, with one
 * pending step at a time on a single-shot timer. The stage supplies the clock, the next start
 * times and the active event, which the lane's canvas is built from. That canvas is drawn twice:
 * into a measuring device that yields its bounds, then into the widget.
 */
#include "shell/skits/skit_player.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tarnbell {

namespace {

double groundThreshold(TheatreTheme theme) {
    return theme == TheatreTheme::color ? 1008 : 980;
}

// A paint engine that draws nothing and only gathers where the strokes and fills would land, in
// device coordinates: a little more than the truth (control points, full miter spikes), never
// less. Clips are ignored, which only widens the answer.
class BoundsEngine : public QPaintEngine {
  public:
    // Claiming every feature makes QPainter pass shapes on with pen and transform as state instead
    // of emulating what an engine lacks.
    BoundsEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    QRectF bounds;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Qt guarantees a state value only when its dirty flag is set, so the last pen and transform
    // are kept for the shapes that follow.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyPen)
            pen_ = state.pen();
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
    }

    void drawPath(const QPainterPath& path) override { addShape(path.controlPointRect()); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
        // An empty polygon would give a rectangle at the origin, and the pen margin would then
        // pull that spot into the bounds.
        if (count > 0)
            addShape(QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { addFill(r); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&,
                   Qt::ImageConversionFlags) override {
        addFill(r);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { addFill(r); }

  private:
    void addFill(const QRectF& rect) { unite(transform_.mapRect(rect)); }

    void addShape(QRectF rect) {
        if (pen_.style() == Qt::NoPen) {
            addFill(rect);
            return;
        }
        // A pen of width 0 still draws one device pixel, so the width counts as at least 1. Width
        // 4 gives a margin of 2; with a miter join and limit 2 it becomes 4.
        double reach = std::max(pen_.widthF(), 1.0) / 2;
        if (pen_.joinStyle() == Qt::MiterJoin || pen_.joinStyle() == Qt::SvgMiterJoin)
            reach *= std::max(pen_.miterLimit(), 1.0);
        // A cosmetic pen keeps its width in device pixels, so its margin is added after the
        // mapping. Any other pen scales with the shape and is widened before it.
        if (pen_.isCosmetic()) {
            unite(transform_.mapRect(rect).adjusted(-reach, -reach, reach, reach));
        } else {
            unite(transform_.mapRect(rect.adjusted(-reach, -reach, reach, reach)));
        }
    }

    void unite(const QRectF& rect) { bounds = bounds.isNull() ? rect : bounds.united(rect); }

    QPen pen_;
    QTransform transform_;
};

class BoundsDevice : public QPaintDevice {
  public:
    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine() is const yet must hand out a writable engine.
    mutable BoundsEngine engine;

  protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
            case PdmHeight:
                return 1 << 20;
            case PdmWidthMM:
            case PdmHeightMM:
                // Four pixels per millimetre, close to the 96 dpi reported below (about 3.8).
                return (1 << 20) / 4;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // Qt expects this ratio multiplied by its own fixed factor, which at ratio 1 is
                // the factor itself.
                return int(devicePixelRatioFScale());
        }
        return 0;
    }
};

}  // namespace

// --- Lane player ---

SkitLanePlayer::SkitLanePlayer(SkitPlayer& player, ProgrammeLane lane)
    : player_(player), lane_(lane) {
    wakeTimer_.setSingleShot(true);
    wakeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&wakeTimer_, &QTimer::timeout, this, &SkitLanePlayer::runDue);
    // Integer division gives 33 ms, slightly more than 30 frames a second.
    frameTimer_.setInterval(1000 / 30);
    connect(&frameTimer_, &QTimer::timeout, &player_, [this] {
        player_.requestLaneFrame(lane_);
        Q_EMIT player_.frameRequested();
    });
}

SkitLanePlayer::~SkitLanePlayer() {
    stop();
}

// Restarts the lane only when its identity or stage changes. The floor lane's identity holds
// whether the ground shows, not the exact bottom, so resizing on one side of the threshold leaves
// a running event alone.
void SkitLanePlayer::update(SkitStage& stage, bool enabled, TheatreTheme theme,
                            double visibleBottom, const QRectF& plateFrame) {
    bool floor = lane_ == ProgrammeLane::floor;
    Identity identity{enabled, theme,
                      floor ? SkitPlayer::groundOffset(theme, visibleBottom).has_value() : true,
                      floor ? plateFrame : QRectF()};
    if (stage_ == &stage && identity_ == identity)
        return;
    // Must come before stage_ changes, so the playback is finished on the stage that began it.
    stop();
    if (stage_ != &stage) {
        disconnect(stageConnection_);
        stage_ = &stage;
        stageConnection_ =
            connect(&stage, &SkitStage::programmeChanged, this, &SkitLanePlayer::refreshFrames);
    }
    identity_ = identity;
    visibleBottom_ = visibleBottom;
    start();
}

void SkitLanePlayer::start() {
    if (!identity_ || !identity_->enabled || !stage_)
        return;
    playback_ = stage_->beginPlayback(lane_, stage_->now());
    loop();
}

// Ends the playback and drops the pending step. A repeated call finds no playback and only
// refreshes the frames.
void SkitLanePlayer::stop() {
    wakeTimer_.stop();
    pending_ = nullptr;
    dueAt_.reset();
    if (playback_ && stage_)
        stage_->finish(lane_, *playback_, stage_->now());
    playback_.reset();
    event_.reset();
    refreshFrames();
}

void SkitLanePlayer::waitUntil(double stageTime, void (SkitLanePlayer::*step)()) {
    pending_ = step;
    dueAt_ = stageTime;
    double wait = std::max(stageTime - stage_->now(), 0.0);
    // Rounded up so the timer does not aim short of the due time: 0.0124 s becomes 13 ms, not 12.
    wakeTimer_.start(int(std::ceil(wait * 1000)));
}

// Reached from the timer and from runDueWork(), so it may come early; the step is then armed again
// for the time left.
void SkitLanePlayer::runDue() {
    if (!pending_ || !stage_ || !dueAt_)
        return;
    if (stage_->now() < *dueAt_) {
        waitUntil(*dueAt_, pending_);
        return;
    }
    // Cleared before the call, because the step usually sets its own successor through waitUntil()
    // and clearing afterwards would erase it.
    auto step = pending_;
    pending_ = nullptr;
    dueAt_.reset();
    wakeTimer_.stop();
    (this->*step)();
}

// Waits for the lane's next start, or asks at once if there is none or it has passed. Even then it
// goes through the timer, so loop() and ask() do not recurse.
void SkitLanePlayer::loop() {
    if (!playback_ || !stage_)
        return;
    double now = stage_->now();
    auto start = stage_->nextStart().find(lane_);
    double wake = start != stage_->nextStart().end() ? start->second : now;
    waitUntil(std::max(wake, now), &SkitLanePlayer::ask);
}

void SkitLanePlayer::ask() {
    if (!playback_ || !stage_)
        return;
    SkitStage& stage = *stage_;
    std::optional<QRectF> aimed;
    std::optional<QPointF> target;
    // Only the floor lane aims. The target is the frame's centre moved 8 down, so a centre of
    // (100, 50) gives (100, 58) before the mapping to the canvas; the unmapped frame is kept for
    // judgeShot().
    if (lane_ == ProgrammeLane::floor && stage.boysFrame()) {
        aimed = stage.boysFrame();
        target = SkitStage::canvasPoint(QPointF(aimed->center().x(), aimed->center().y() + 8),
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
    if (event->kind == ProgrammeKind::slingshot) {
        // The shot is judged at event time 18, converted to stage time: a start of 100 at speed
        // 1.5 gives 112.
        waitUntil(event->start + 18 / event->playbackSpeed, &SkitLanePlayer::judgeShot);
    } else if (isClimb(event->kind)) {
        pollClimb();
    } else {
        waitUntil(event->end(), &SkitLanePlayer::complete);
    }
}

// A hit needs a frame captured when the event began, visible ground and the stage's agreement. Hit
// or miss, the event plays to its end.
void SkitLanePlayer::judgeShot() {
    bool hit = aimedFrame_ && SkitPlayer::groundOffset(identity_->theme, visibleBottom_) &&
               stage_->shotLands(*aimedFrame_);
    missedShot_ = !hit;
    waitUntil(event_->end(), &SkitLanePlayer::complete);
}

void SkitLanePlayer::pollClimb() {
    double now = stage_->now();
    if (stage_->eventTime(*event_, now) >= durationOf(event_->kind)) {
        complete();
        return;
    }
    // The projected end is checked again at least once a second, as it may move. An end 5 s away
    // waits 1 s; one 0.002 s away waits 0.01 s, which keeps the timer from spinning.
    double wait = std::clamp(stage_->projectedEnd(*event_) - now, 0.01, 1.0);
    waitUntil(now + wait, &SkitLanePlayer::pollClimb);
}

void SkitLanePlayer::complete() {
    if (playback_)
        stage_->completeEvent(lane_, *playback_);
    event_.reset();
    loop();
}

void SkitLanePlayer::refreshFrames() {
    bool show = identity_ && identity_->enabled && stage_ && stage_->activeEvent(lane_);
    if (show && !frameTimer_.isActive()) {
        frameTimer_.start();
    } else if (!show && frameTimer_.isActive()) {
        frameTimer_.stop();
    }
    // Also needed when the lane has just gone quiet: its bounds are then empty, but the region
    // last painted still has to be erased.
    player_.requestLaneFrame(lane_);
}

std::optional<ProgrammeCanvas> SkitLanePlayer::canvas() const {
    if (!identity_ || !identity_->enabled || !stage_)
        return std::nullopt;
    auto event = stage_->activeEvent(lane_);
    if (!event)
        return std::nullopt;
    double now = stage_->now();
    ProgrammeCanvas canvas;
    canvas.event = *event;
    canvas.time = stage_->eventTime(*event, now);
    canvas.theme = identity_->theme;
    // Read from the player, since the lane's own copy stays old when update() returns early.
    canvas.groundOffset = SkitPlayer::groundOffset(player_.theme_, player_.visibleBottom_);
    canvas.slingshotTarget = target_;
    // Before time 18 a missing frame shows as a miss and can still change back; from 18 on, only
    // the judged result counts.
    canvas.missedShot = missedShot_ || (canvas.time < 18 && !stage_->boysFrame());
    canvas.cliffAttention = stage_->cliffAttention(now);
    return canvas;
}

// --- Player ---

SkitPlayer::SkitPlayer(QWidget* parent, std::unique_ptr<SkitStage> fallback)
    : QWidget(parent), fallbackStage_(fallback ? std::move(fallback) : SkitStage::makeStandard()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    for (ProgrammeLane lane : PROGRAMME_LANES) {
        lanes_[int(lane)] = std::make_unique<SkitLanePlayer>(*this, lane);
    }
    visibility_ = new WindowVisibility(this, [this](bool visible) {
        windowVisible_ = visible;
        refresh();
    });
    refresh();
}

SkitPlayer::~SkitPlayer() {
    // Lanes go while the widget is still whole, because each one's destructor calls
    // requestLaneFrame(). reset() empties the pointer before deleting, hence the null check in
    // laneBounds().
    for (auto& lane : lanes_)
        lane.reset();
}

SkitStage& SkitPlayer::stage() const {
    return sharedStage_ ? *sharedStage_ : *fallbackStage_;
}

bool SkitPlayer::lanesEnabled() const {
    return motionEnabled_ && windowVisible_ && stage().director().configuration.isUsable();
}

void SkitPlayer::refresh() {
    bool enabled = lanesEnabled();
    for (auto& lane : lanes_) {
        if (lane)
            lane->update(stage(), enabled, theme_, visibleBottom_, plateFrame_);
    }
}

void SkitPlayer::setMotionEnabled(bool enabled) {
    motionEnabled_ = enabled;
    refresh();
}

void SkitPlayer::setTheme(TheatreTheme theme) {
    theme_ = theme;
    refresh();
}

void SkitPlayer::setVisibleBottom(double visibleBottom) {
    visibleBottom_ = visibleBottom;
    refresh();
}

void SkitPlayer::setPlateFrame(const QRectF& plateFrame) {
    plateFrame_ = plateFrame;
    refresh();
}

void SkitPlayer::setStage(SkitStage* stage) {
    if (stage == sharedStage_)
        return;
    // The old stage's runs end before the lanes move to the new one.
    for (auto& lane : lanes_)
        lane->stop();
    sharedStage_ = stage;
    refresh();
}

// Runs overdue steps without waiting for their timers.
void SkitPlayer::runDueWork() {
    for (auto& lane : lanes_)
        lane->runDue();
}

// In the mineral theme a bottom of 1000 gives -24 and 1100 gives 0; in colour, 1000 is below the
// threshold and gives nothing. The negated test also turns NaN away.
std::optional<double> SkitPlayer::groundOffset(TheatreTheme theme, double visibleBottom) {
    if (!(visibleBottom >= groundThreshold(theme)))
        return std::nullopt;
    return std::min(visibleBottom - 1024, 0.0);
}

// Scales the 1536 by 1024 canvas to cover the widget, centred, cropping the excess. At 768 by 1024
// the scale is max(0.5, 1) = 1, so 384 units are lost on each side. Qt applies the leftmost factor
// first.
QTransform SkitPlayer::canvasTransform() const {
    const double s = std::max(width() / 1536.0, height() / 1024.0);
    return QTransform::fromTranslate(-768, -512) * QTransform::fromScale(s, s) *
           QTransform::fromTranslate(width() / 2.0, height() / 2.0);
}

QRect SkitPlayer::drawnBounds(const ProgrammeCanvas& canvas, const QTransform& toView) {
    BoundsDevice device;
    {
        // The block ends the painter before the device it draws on is destroyed.
        QPainter measure(&device);
        measure.setTransform(toView);
        canvas.draw(measure);
    }
    const QRectF& bounds = device.engine.bounds;
    if (bounds.isEmpty())
        return {};
    // The antialiased edge reaches a pixel beyond the geometry.
    return bounds.toAlignedRect().adjusted(-2, -2, 2, 2);
}

QRect SkitPlayer::laneBounds(ProgrammeLane lane) const {
    // A lane being torn down with the player has nothing left to show.
    const SkitLanePlayer* player = lanes_[int(lane)].get();
    const std::optional<ProgrammeCanvas> canvas =
        player ? player->canvas() : std::optional<ProgrammeCanvas>();
    if (!canvas)
        return {};
    return drawnBounds(*canvas, canvasTransform()) & rect();
}

void SkitPlayer::requestLaneFrame(ProgrammeLane lane) {
    // Where the lane was last painted, and where it will be now: the rest of the window keeps
    // its pixels.
    const QRegion dirty = shownRegions_[int(lane)] + laneBounds(lane);
    if (!dirty.isEmpty())
        update(dirty);
}

// Expects the canvas transform to be set on the painter already. Later lanes paint over earlier
// ones.
void SkitPlayer::paintFrame(QPainter& painter) const {
    for (const auto& lane : lanes_) {
        if (auto canvas = lane->canvas())
            canvas->draw(painter);
    }
}

void SkitPlayer::paintEvent(QPaintEvent* event) {
    // A paint renews only the pixels inside its region (the overlay beneath may ask for a strip
    // of its own); the lane's older strokes elsewhere are still on screen.
    bool drawing = false;
    for (ProgrammeLane lane : PROGRAMME_LANES) {
        const QRect bounds = laneBounds(lane);
        QRegion& shown = shownRegions_[int(lane)];
        // For example, with columns 0 to 100 shown, a paint of 80 to 120 and new bounds of 30 to
        // 130, the result is 0 to 120. Columns past 120 were not painted, so they are not
        // recorded.
        shown = shown.subtracted(event->region()).united(event->region().intersected(bounds));
        drawing = drawing || !bounds.isEmpty();
    }
    // Returns only after the regions are updated, so an erased lane is no longer recorded as
    // shown.
    if (!drawing)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(canvasTransform());
    paintFrame(painter);
}

}  // namespace tarnbell
