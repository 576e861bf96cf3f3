#include "shell/scenery/vista_crossfade.h"

#include <cmath>

#include <QPainter>

#include "shell/scenery/fireworks_vista_stage.h"

namespace tarnbell {

namespace {

constexpr int FRAME_INTERVAL_MS = 33;  // at most 30 frames a second
// A resize that stood still this long has settled.
constexpr int RESIZE_SETTLED_MS = 400;

}  // namespace

VistaCrossfade::VistaCrossfade(VistaAppearance day, bool watching, std::function<bool()> isMuted,
                               std::function<void()> hawkCall, bool reduceMotion, QWidget* parent,
                               SceneClocks clocks)
    : QWidget(parent),
      clocks_(std::move(clocks)),
      model_(day, watching, reduceMotion),
      isMuted_(std::move(isMuted)),
      hawkCall_(std::move(hawkCall)),
      dayScene_(day),
      nightScene_(VistaAppearance::night) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    frameTimer_.setInterval(FRAME_INTERVAL_MS);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        requestFrame();
        scheduleTimers();
    });
    cueTimer_.setSingleShot(true);
    connect(&cueTimer_, &QTimer::timeout, this, &VistaCrossfade::runDueSoundCue);
    settledTimer_.setSingleShot(true);
    settledTimer_.setInterval(RESIZE_SETTLED_MS);
    connect(&settledTimer_, &QTimer::timeout, this, [this] { preparePictures(size()); });
    skits_ = new SkitPlayer(this);
    // A composition finished off the main thread is shown with the next frame.
    dayScene_.setReadyNotice(this, [this] { update(); });
    nightScene_.setReadyNotice(this, [this] { update(); });
    syncScenes();
}

bool VistaCrossfade::picturesPrepared(const QSize& size) const {
    const qreal dpr = devicePixelRatioF();
    return dayScene_.prepared(QSizeF(size), dpr) && nightScene_.prepared(QSizeF(size), dpr);
}

void VistaCrossfade::preparePictures(const QSize& size) {
    // Both pictures, so the night is ready long before a watch starts.
    const qreal dpr = devicePixelRatioF();
    dayScene_.prepare(QSizeF(size), dpr);
    nightScene_.prepare(QSizeF(size), dpr);
}

void VistaCrossfade::prepareShownPictures() {
    if (!isVisible())
        return;
    const qreal dpr = devicePixelRatioF();
    const double dayOpacity = model_.dayOpacity(clocks_.continuous());
    if (dayOpacity > 0)
        dayScene_.prepare(QSizeF(size()), dpr);
    if (dayOpacity < 1)
        nightScene_.prepare(QSizeF(size()), dpr);
}

void VistaCrossfade::syncScenes() {
    dayScene_.setAppearance(model_.day());
    dayScene_.setMotionEnabled(model_.dayMotionEnabled());
    dayScene_.setReduceMotion(model_.reduceMotion());
    nightScene_.setMotionEnabled(model_.nightMotionEnabled());
    nightScene_.setReduceMotion(model_.reduceMotion());
    syncSkits();
}

void VistaCrossfade::syncSkits() {
    if (!skits_)
        return;
    const VistaGeometry geometry = vistaGeometry(QSizeF(size()));
    skits_->setGeometry(rect());
    skits_->setTheme(model_.day() == VistaAppearance::welcome ? TheatreTheme::mineral
                                                              : TheatreTheme::color);
    skits_->setVisibleBottom(geometry.visibleBottom);
    skits_->setPlateFrame(QRectF(mapTo(window(), QPoint(0, 0)), QSizeF(size())));
    skits_->setMotionEnabled(model_.dayMotionEnabled());
}

void VistaCrossfade::setSkitStage(SkitStage* stage) {
    skits_->setStage(stage);
}

void VistaCrossfade::setDay(VistaAppearance day) {
    model_.setDay(day, clocks_.continuous());
    syncScenes();
    preparePictures(size());
    scheduleTimers();
    update();
}

void VistaCrossfade::setWatching(bool watching) {
    // Nobody sees a change made off screen (the window hidden, or the list of openings in
    // front): the backdrop comes back settled and silent, never replaying the change later.
    if (isVisible())
        model_.setWatching(watching, clocks_.continuous());
    else if (watching != model_.watching())
        model_.showAnew(watching);
    syncScenes();
    scheduleTimers();
    update();
}

void VistaCrossfade::setReduceMotion(bool reduceMotion) {
    model_.setReduceMotion(reduceMotion, clocks_.continuous());
    syncScenes();
    scheduleTimers();
    update();
}

void VistaCrossfade::setResourceDirectory(std::optional<QString> directory) {
    dayScene_.setResourceDirectory(directory);
    nightScene_.setResourceDirectory(std::move(directory));
    preparePictures(size());
    update();
}

void VistaCrossfade::runDueSoundCue() {
    model_.runSoundCue(clocks_.continuous(), isMuted_, hawkCall_);
    scheduleTimers();
}

void VistaCrossfade::scheduleTimers() {
    const double now = clocks_.continuous();
    if (const auto due = model_.soundCueDue(); due && isVisible()) {
        cueTimer_.start(std::max(0, static_cast<int>(std::ceil((*due - now) * 1000))));
    } else {
        cueTimer_.stop();
    }
    const double dayOpacity = model_.dayOpacity(now);
    const bool moving = model_.isAnimating(now) || (dayOpacity > 0 && dayScene_.isAnimated()) ||
                        (dayOpacity < 1 && nightScene_.isAnimated());
    if (moving && isVisible()) {
        if (!frameTimer_.isActive())
            frameTimer_.start();
    } else {
        frameTimer_.stop();
    }
}

QRegion VistaCrossfade::frameRegion() {
    const double now = clocks_.continuous();
    const bool changing = model_.isAnimating(now) || model_.showsFireworks(now);
    // The frame that ends a change still repaints everything: the pictures moved under it.
    const bool whole = changing || changeShown_;
    changeShown_ = changing;
    if (whole)
        return rect();
    const double dayOpacity = model_.dayOpacity(now);
    QRegion region;
    if (dayOpacity > 0)
        region += dayScene_.motionRegion(QSizeF(size()));
    if (dayOpacity < 1)
        region += nightScene_.motionRegion(QSizeF(size()));
    return region;
}

void VistaCrossfade::requestFrame() {
    const QRegion region = frameRegion();
    if (!region.isEmpty())
        update(region);
}

void VistaCrossfade::paintBackdrop(QPainter& painter, const QSizeF& size, bool live) {
    const double now = clocks_.continuous();
    const double timeline = clocks_.timeline();
    const QRectF plate(mapTo(window(), QPoint(0, 0)), size);
    dayScene_.setPlateFrame(plate);

    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), size));
    const double dayOpacity = model_.dayOpacity(now);
    if (dayOpacity < 1)
        nightScene_.paint(painter, size, timeline, now, live);
    if (dayOpacity >= 1) {
        dayScene_.paint(painter, size, timeline, now, live);
    } else if (dayOpacity > 0) {
        // The day landscape fades as one flattened picture, not layer by layer.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (size * dpr).toSize();
        if (fadeBuffer_.size() != pixels) {
            fadeBuffer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            fadeBuffer_.setDevicePixelRatio(dpr);
        }
        fadeBuffer_.fill(Qt::transparent);
        {
            QPainter buffer(&fadeBuffer_);
            dayScene_.paint(buffer, size, timeline, now, live);
        }
        painter.setOpacity(dayOpacity);
        painter.drawImage(QPointF(0, 0), fadeBuffer_);
        painter.setOpacity(1);
    }
    if (model_.showsFireworks(now)) {
        FireworksVistaStage::drawFireworks(painter, size, model_.progress(now));
    }
    painter.restore();
}

void VistaCrossfade::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackdrop(painter, size(), true);
}

void VistaCrossfade::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    preparePictures(size());
    scheduleTimers();
}

void VistaCrossfade::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the window ends a pending cue and stops every timer.
    model_.cancelSoundCue();
    cueTimer_.stop();
    frameTimer_.stop();
}

void VistaCrossfade::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    syncSkits();
    update();
}

void VistaCrossfade::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each step of a drag composes only the picture on show; the one that does not show (or
    // both, behind the list of openings) waits until the resize settles, so that compositions
    // nobody sees yet leave the cores to the frames.
    prepareShownPictures();
    settledTimer_.start();
    syncSkits();
    update();
}

}  // namespace tarnbell
