#include "shell/scenery/native_vista_view.h"

#include <algorithm>
#include <span>

#include <QPainter>

#include "shell/scenery/vista_motion.h"
#include "shell/scenery/vista_pictures.h"

namespace tarnbell {

VistaGeometry vistaGeometry(const QSizeF& viewSize) {
    VistaGeometry g;
    const double w = viewSize.width();
    const double h = viewSize.height();
    g.scale = std::max(w / vistaCanvasWidth, h / vistaCanvasHeight);
    if (!(g.scale > 0))
        g.scale = 1;
    g.visibleBottom = (h / g.scale) / 2 + vistaCanvasHeight / 2;
    g.canvasToView = QTransform::fromTranslate(-vistaCanvasWidth / 2, -vistaCanvasHeight / 2) *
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

NativeVistaView::NativeVistaView(VistaAppearance appearance) : appearance_(appearance) {}

void NativeVistaView::setAppearance(VistaAppearance appearance) {
    if (appearance == appearance_)
        return;
    appearance_ = appearance;
    cache_ = QImage();
}

void NativeVistaView::setResourceDirectory(std::optional<QString> directory) {
    resourceDirectory_ = std::move(directory);
    cache_ = QImage();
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

const QImage& NativeVistaView::stillPictures(const QSizeF& viewSize, qreal devicePixelRatio) {
    const QStringList names = layers();
    const QSize pixels = (viewSize * devicePixelRatio).toSize();
    if (!cache_.isNull() && cacheSize_ == viewSize && cache_.size() == pixels &&
        cacheLayers_ == names) {
        return cache_;
    }
    cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    cache_.setDevicePixelRatio(devicePixelRatio);
    cache_.fill(Qt::transparent);
    {
        QPainter p(&cache_);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setClipRect(QRectF(QPointF(0, 0), viewSize));
        p.setTransform(vistaGeometry(viewSize).canvasToView, true);
        for (const QString& name : names)
            drawVistaRasterLayer(p, name, resourceDirectory_);
    }
    cacheSize_ = viewSize;
    cacheLayers_ = names;
    return cache_;
}

void NativeVistaView::paint(QPainter& painter, const QSizeF& viewSize, double timeline,
                            double now) {
    if (viewSize.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(QPointF(0, 0), stillPictures(viewSize, dpr));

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
