#include "shell/scenery/native_vista_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QPainter>

#include "core/base/run_context.h"
#include "core/base/task_runner.h"
#include "shell/scenery/vista_motion.h"
#include "shell/scenery/vista_pictures.h"

namespace tarnbell {

VistaGeometry vistaGeometry(const QSizeF& viewSize) {
    VistaGeometry g;
    const double w = viewSize.width();
    const double h = viewSize.height();
    g.scale = std::max(w / VISTA_CANVAS_WIDTH, h / VISTA_CANVAS_HEIGHT);
    if (!(g.scale > 0))
        g.scale = 1;
    g.visibleBottom = (h / g.scale) / 2 + VISTA_CANVAS_HEIGHT / 2;
    g.canvasToView = QTransform::fromTranslate(-VISTA_CANVAS_WIDTH / 2, -VISTA_CANVAS_HEIGHT / 2) *
                     QTransform::fromScale(g.scale, g.scale) *
                     QTransform::fromTranslate(w / 2, h / 2);
    return g;
}

QStringList nightVistaLayers() {
    const bool approved = qgetenv("TARNBELL_SKY") == "approved";
    return {approved ? QStringLiteral("00-sky-stars-milky-way")
                     : QStringLiteral("00-sky-stars-milky-way-glasslight"),
            QStringLiteral("10-valley-atmosphere-haze"),
            QStringLiteral("20-half-dome"),
            QStringLiteral("25-distant-right-ridge"),
            QStringLiteral("30-el-capitan"),
            QStringLiteral("40-cathedral-rocks"),
            QStringLiteral("41-el-cap-rim-repair"),
            QStringLiteral("42-depth-mist"),
            QStringLiteral("45-bridalveil-static"),
            QStringLiteral("50-back-treeline"),
            QStringLiteral("60-front-forest"),
            QStringLiteral("70-campfire-anchor"),
            QStringLiteral("71-el-cap-surface-cleanup")};
}

QString dayVistaLayer(VistaAppearance appearance) {
    return appearance == VistaAppearance::welcome ? QStringLiteral("81-welcome-two-tone-mineral")
                                                  : QStringLiteral("80-daytime-approved");
}

// What the view and its compositions on the task runner share. One composition runs at a time:
// a wish made while one runs is taken up when it ends, so a resize storm composes the sizes it
// passes through at most one behind.
struct NativeVistaView::Ahead {
    std::mutex mutex;
    std::condition_variable settled;
    // The composition asked for and not yet done.
    std::optional<StillKey> wanted;
    // A composition is queued or running.
    bool busy = false;
    // A composition is running (not merely queued).
    bool running = false;
    // The view has gone: a running composition stops at its next picture.
    std::atomic<bool> abandoned = false;
    std::optional<StillKey> doneKey;
    QImage done;
    // Told when a composition is ready; cleared when the view or the receiver goes.
    QObject* receiver = nullptr;
    std::function<void()> ready;
    QMetaObject::Connection receiverGone;

    static void run(const std::shared_ptr<Ahead>& ahead) {
        Ahead& a = *ahead;
        std::unique_lock lock(a.mutex);
        a.running = true;
        while (a.wanted) {
            const StillKey key = *a.wanted;
            lock.unlock();
            QImage image = composeStill(key, &a.abandoned);
            lock.lock();
            if (a.wanted == key) {
                a.done = std::move(image);
                a.doneKey = key;
                a.wanted.reset();
            }
        }
        a.busy = false;
        a.running = false;
        a.settled.notify_all();
        if (a.receiver && a.ready)
            QMetaObject::invokeMethod(a.receiver, a.ready, Qt::QueuedConnection);
    }

    // The notice's receiver and function, taken out under the lock; the caller lets go of them
    // outside it, so whatever the function holds is released without the lock held.
    std::function<void()> dropNotice() {
        QObject::disconnect(receiverGone);
        receiver = nullptr;
        return std::exchange(ready, nullptr);
    }
};

NativeVistaView::NativeVistaView(VistaAppearance appearance)
    : appearance_(appearance), ahead_(std::make_shared<Ahead>()) {}

NativeVistaView::~NativeVistaView() {
    // A composition still running would go on reading pictures, the picture cache and the
    // toolkit's image readers after the window, and at the process's end after the statics
    // behind them: it stops at its next picture and the view waits for that. One merely queued
    // finds nothing wanted and touches only the state it shares.
    std::function<void()> dropped;
    {
        std::lock_guard lock(ahead_->mutex);
        ahead_->abandoned = true;
        ahead_->wanted.reset();
        dropped = ahead_->dropNotice();
    }
    dropped = nullptr;
    std::unique_lock lock(ahead_->mutex);
    ahead_->settled.wait(lock, [&] { return !ahead_->running; });
}

void NativeVistaView::setAppearance(VistaAppearance appearance) {
    if (appearance == appearance_)
        return;
    appearance_ = appearance;
    cache_ = QImage();
    cacheKey_.reset();
}

void NativeVistaView::setResourceDirectory(std::optional<QString> directory) {
    resourceDirectory_ = std::move(directory);
    cache_ = QImage();
    cacheKey_.reset();
}

void NativeVistaView::setReadyNotice(QObject* receiver, std::function<void()> ready) {
    std::function<void()> dropped;
    std::lock_guard lock(ahead_->mutex);
    dropped = ahead_->dropNotice();
    if (!receiver)
        return;
    ahead_->receiver = receiver;
    ahead_->ready = std::move(ready);
    // A receiver that goes before the view is never told: the composition posts to it under
    // the same lock this clears it under.
    std::weak_ptr<Ahead> weak = ahead_;
    ahead_->receiverGone = QObject::connect(receiver, &QObject::destroyed, [weak, receiver] {
        const std::shared_ptr<Ahead> ahead = weak.lock();
        if (!ahead)
            return;
        std::function<void()> gone;
        std::lock_guard lock(ahead->mutex);
        if (ahead->receiver == receiver)
            gone = ahead->dropNotice();
    });
}

NativeVistaView::StillKey NativeVistaView::keyFor(const QSizeF& viewSize,
                                                  qreal devicePixelRatio) const {
    return {viewSize, (viewSize * devicePixelRatio).toSize(), devicePixelRatio, layers(),
            resourceDirectory_};
}

QImage NativeVistaView::composeStill(const StillKey& key) {
    return composeStill(key, nullptr);
}

QImage NativeVistaView::composeStill(const StillKey& key, const std::atomic<bool>* abandoned) {
    QImage image(key.pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(key.devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(QRectF(QPointF(0, 0), key.viewSize));
    p.setTransform(vistaGeometry(key.viewSize).canvasToView, true);
    for (const QString& name : key.layers) {
        if (abandoned && *abandoned)
            break;
        drawVistaRasterLayer(p, name, key.resourceDirectory);
    }
    p.end();
    return image;
}

void NativeVistaView::prepare(const QSizeF& viewSize, qreal devicePixelRatio) {
    if (viewSize.isEmpty())
        return;
    const StillKey key = keyFor(viewSize, devicePixelRatio);
    if (cacheKey_ == key)
        return;
    {
        std::lock_guard lock(ahead_->mutex);
        if (ahead_->doneKey == key || ahead_->wanted == key)
            return;
        ahead_->wanted = key;
        if (ahead_->busy)
            return;  // the running composition takes the wish up when it ends
        ahead_->busy = true;
    }
    std::shared_ptr<Ahead> ahead = ahead_;
    if (!RunContext::current()->tasks().post([ahead] { Ahead::run(ahead); })) {
        // Stopping: frames compose for themselves.
        std::lock_guard lock(ahead_->mutex);
        ahead_->busy = false;
        ahead_->wanted.reset();
        ahead_->settled.notify_all();
    }
}

bool NativeVistaView::prepared(const QSizeF& viewSize, qreal devicePixelRatio) const {
    const StillKey key = keyFor(viewSize, devicePixelRatio);
    if (cacheKey_ == key && !cache_.isNull())
        return true;
    std::lock_guard lock(ahead_->mutex);
    return ahead_->doneKey == key;
}

bool NativeVistaView::takeReady(const StillKey& key) {
    std::lock_guard lock(ahead_->mutex);
    if (ahead_->doneKey != key)
        return false;
    cache_ = std::move(ahead_->done);
    cacheKey_ = key;
    ahead_->done = QImage();
    ahead_->doneKey.reset();
    return true;
}

void NativeVistaView::takeAnyReady(const StillKey& key) {
    std::lock_guard lock(ahead_->mutex);
    // Only the same pictures: one composed before the appearance changed is not a stand-in.
    if (!ahead_->doneKey || ahead_->done.isNull() || ahead_->doneKey->layers != key.layers ||
        ahead_->doneKey->resourceDirectory != key.resourceDirectory)
        return;
    cache_ = std::move(ahead_->done);
    cacheKey_ = ahead_->doneKey;
    ahead_->done = QImage();
    ahead_->doneKey.reset();
}

QStringList NativeVistaView::layers() const {
    if (appearance_ == VistaAppearance::night)
        return nightVistaLayers();
    return {dayVistaLayer(appearance_)};
}

bool NativeVistaView::showsMotionOverlay() const {
    return motionEnabled_ && !reduceMotion_ && appearance_ != VistaAppearance::welcome;
}

bool NativeVistaView::isAnimated() const {
    return showsMotionOverlay() || (appearance_ != VistaAppearance::night && skitLayer_);
}

QRegion NativeVistaView::motionRegion(const QSizeF& viewSize) const {
    if (viewSize.isEmpty())
        return {};
    const QRect whole(QPoint(0, 0), viewSize.toSize());
    if (appearance_ != VistaAppearance::night && skitLayer_)
        return whole;
    if (!showsMotionOverlay())
        return {};
    // Canvas rectangles that hold every stroke of the overlay at any moment, pen widths, sway,
    // flicker and the smoke's rise included.
    static const QRectF dayBounds[] = {QRectF(1294, 676, 24, 234)};
    static const QRectF nightBounds[] = {QRectF(1266, 806, 42, 112), QRectF(496, 872, 48, 124)};
    const std::span<const QRectF> bounds = appearance_ == VistaAppearance::night
                                               ? std::span<const QRectF>(nightBounds)
                                               : std::span<const QRectF>(dayBounds);
    const QTransform toView = vistaGeometry(viewSize).canvasToView;
    QRegion region;
    for (const QRectF& rect : bounds) {
        // A pixel more on each side for the antialiased edge.
        region += toView.mapRect(rect).toAlignedRect().adjusted(-1, -1, 1, 1) & whole;
    }
    return region;
}

const QImage* NativeVistaView::stillPictures(const QSizeF& viewSize, qreal devicePixelRatio,
                                             bool live) {
    const StillKey key = keyFor(viewSize, devicePixelRatio);
    if (cacheKey_ == key && !cache_.isNull())
        return &cache_;
    if (takeReady(key))
        return &cache_;
    bool underway = false;
    {
        std::lock_guard lock(ahead_->mutex);
        underway = ahead_->busy && ahead_->wanted == key;
    }
    if (live) {
        if (!underway)
            prepare(viewSize, devicePixelRatio);
        // The last composition, stretched, stands in until the new size is ready; one finished
        // for an earlier size and never shown will do as well.
        if (cache_.isNull())
            takeAnyReady(key);
        if (!cache_.isNull())
            return nullptr;
        std::lock_guard lock(ahead_->mutex);
        underway = ahead_->busy && ahead_->wanted == key;
    }
    if (underway) {
        // Nothing to show yet: the composition under way is the quickest way to a picture.
        std::unique_lock lock(ahead_->mutex);
        ahead_->settled.wait_for(lock, std::chrono::seconds(5), [&] {
            return ahead_->doneKey == key || !(ahead_->busy && ahead_->wanted == key);
        });
        lock.unlock();
        if (takeReady(key))
            return &cache_;
    }
    cache_ = composeStill(key);
    cacheKey_ = key;
    return &cache_;
}

void NativeVistaView::paint(QPainter& painter, const QSizeF& viewSize, double timeline, double now,
                            bool live) {
    if (viewSize.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (const QImage* still = stillPictures(viewSize, dpr, live)) {
        painter.drawImage(QPointF(0, 0), *still);
    } else {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(QPointF(0, 0), viewSize), cache_);
        painter.restore();
    }

    const VistaGeometry geometry = vistaGeometry(viewSize);
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), viewSize), Qt::IntersectClip);
    painter.setTransform(geometry.canvasToView, true);
    if (showsMotionOverlay()) {
        if (appearance_ == VistaAppearance::night) {
            NightVistaMotion{timeline}.draw(painter);
        } else {
            DayVistaMotion{timeline, std::nullopt, std::nullopt}.draw(painter);
        }
    }
    if (appearance_ != VistaAppearance::night && skitLayer_) {
        const SkitHostContext context{appearance_, motionEnabled_, geometry.visibleBottom,
                                      plateFrame_};
        skitLayer_(painter, context, now);
    }
    painter.restore();
}

}  // namespace tarnbell
