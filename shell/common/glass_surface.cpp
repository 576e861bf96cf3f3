/*
 * Paints glass surfaces as stacked translucent layers: shadow, material, tint and rim. A caller
 * gives shape, material and appearance; the shadow is first shrunk to the room available, then the
 * layers are either drawn directly or taken from a picture in the shared pixmap cache. The same
 * layer routine serves both routes, so they look alike. Desktop preferences are one process-wide
 * value, and changing it repaints the top-level windows.
 */
#include "shell/common/glass_surface.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>

namespace tarnbell {

namespace {

// The desktop has no frosted materials, so each stands in as a translucent wash of the scheme's
// window colour: thicker for the regular glass, thinner for the clear one.
QColor materialWash(AppGlassMaterial material, bool dark) {
    if (material == AppGlassMaterial::regular) {
        return dark ? QColor(44, 46, 52, 190) : QColor(250, 250, 250, 165);
    }
    return dark ? QColor(36, 38, 44, 110) : QColor(250, 250, 250, 90);
}

// Opaque, unlike the material washes, because it replaces them when transparency is reduced.
QColor windowBackground(bool dark) {
    return dark ? QColor(30, 30, 32) : QColor(246, 246, 246);
}

QColor white(double opacity) {
    QColor c(Qt::white);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// A soft shadow as a few widening, fading strokes of the outline below the shape.
void paintShadow(QPainter& painter, const QPainterPath& path, const GlassShadow& shadow) {
    const QPainterPath moved = path.translated(0, shadow.offsetY);
    const int steps = 5;
    painter.save();
    // Only outside the surface: the glass itself stays clear of its own shadow.
    QPainterPath outside;
    // The widest stroke reaches the shadow's radius beyond the moved outline, so the clip area
    // extends that far plus 2 pixels to spare for soft edges.
    outside.addRect(moved.boundingRect().adjusted(-shadow.radius - 2, -shadow.radius - 2,
                                                  shadow.radius + 2, shadow.radius + 2));
    painter.setClipPath(outside.subtracted(path), Qt::IntersectClip);
    painter.fillPath(moved, QColor(0, 0, 0, static_cast<int>(255 * shadow.opacity * 0.5)));
    // With a radius of 10 the pens are 4, 8, 12, 16 and 20 wide, reaching 2 to 10 pixels out. All
    // five overlap near the outline and just the last reaches the edge, which makes the fade. Each
    // has a fifth of half the shadow's opacity.
    for (int i = 1; i <= steps; ++i) {
        const double width = 2 * shadow.radius * i / steps;
        QColor c(0, 0, 0);
        c.setAlphaF(static_cast<float>(shadow.opacity * 0.5 / steps));
        painter.strokePath(moved, QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    painter.restore();
}

}  // namespace

QPainterPath AppGlassShape::path(const QRectF& rect) const {
    QPainterPath p;
    switch (kind) {
        case Kind::capsule: {
            // Half the shorter side rounds the ends fully: a 100 by 40 rectangle gets a radius of
            // 20.
            const double r = std::min(rect.width(), rect.height()) / 2;
            p.addRoundedRect(rect, r, r);
            break;
        }
        case Kind::circle: {
            const double d = std::min(rect.width(), rect.height());
            p.addEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
            break;
        }
        case Kind::roundedRectangle:
            p.addRoundedRect(rect, radius, radius);
            break;
    }
    return p;
}

namespace {

// One shared value, created on first use, which avoids any dependence on the order of static
// initialisation.
DesktopGlassPreferences& desktopPreferences() {
    static DesktopGlassPreferences preferences;
    return preferences;
}

}  // namespace

DesktopGlassPreferences desktopGlassPreferences() {
    return desktopPreferences();
}

void setDesktopGlassPreferences(DesktopGlassPreferences preferences) {
    DesktopGlassPreferences& kept = desktopPreferences();
    // Setting the same values again causes no repaint. A preference added to the struct must be
    // compared here too, or a change to it alone would be dropped.
    if (kept.increasedContrast == preferences.increasedContrast &&
        kept.reduceTransparency == preferences.reduceTransparency)
        return;
    kept = preferences;
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

GlassAppearance GlassAppearance::fromPalette(const QPalette& palette) {
    GlassAppearance a;
    // Lightness runs from 0 to 255, so 128 splits it in the middle. The other fields keep whatever
    // a new GlassAppearance starts with.
    a.dark = palette.color(QPalette::Window).lightness() < 128;
    return a;
}

GlassRim glassRim(const GlassAppearance& appearance) {
    // Tested before the scheme, so increased contrast gives the same strong rim in dark and light.
    if (appearance.increasedContrast)
        return {0.65, 0.45};
    return appearance.dark ? GlassRim{0.26, 0.08} : GlassRim{0.7, 0.08};
}

GlassShadow glassShadow(AppGlassMaterial material, const GlassAppearance& appearance) {
    const double opacity = appearance.dark ? 0.18 : 0.1;
    if (material == AppGlassMaterial::clear)
        return {opacity, 8, 2};
    return {opacity, 14, 7};
}

namespace {

void paintGlassLayers(QPainter& painter, const QRectF& rect, const AppGlassShape& shape,
                      AppGlassMaterial material, const std::optional<QColor>& tint,
                      const GlassAppearance& appearance, const GlassShadow& shadow) {
    const QPainterPath path = shape.path(rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A shadow scaled down to nothing has radius 0 and is skipped.
    if (shadow.radius > 0)
        paintShadow(painter, path, shadow);

    // Reduced transparency overrides the material, so both kinds of glass become the same opaque
    // fill; tint and rim still go on top.
    if (appearance.reduceTransparency) {
        painter.fillPath(path, windowBackground(appearance.dark));
    } else if (material == AppGlassMaterial::clear) {
        QColor wash = materialWash(material, appearance.dark);
        // Clear glass uses half its wash's strength, so the dark alpha of 110 becomes about 55.
        wash.setAlphaF(wash.alphaF() * 0.5f);
        painter.fillPath(path, wash);
        painter.fillPath(path, white(0.035));
    } else {
        painter.fillPath(path, materialWash(material, appearance.dark));
        // Light regular glass gets a nearly opaque warm white on top, so little of what lies
        // beneath shows through.
        if (!appearance.dark) {
            QColor warm = QColor::fromRgbF(1.0f, 0.99f, 0.94f);
            warm.setAlphaF(0.92f);
            painter.fillPath(path, warm);
        }
    }
    if (tint)
        painter.fillPath(path, *tint);

    const GlassRim rim = glassRim(appearance);
    // The rim runs from the top left corner to the bottom right, as if lit from above.
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, white(rim.topLeading));
    gradient.setColorAt(1, white(rim.bottomTrailing));
    QPen pen(QBrush(gradient), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Clipped to the shape, so only the inner half of the line shows.
    painter.setClipPath(path, Qt::IntersectClip);
    painter.strokePath(path, pen);
    painter.restore();
}

// The cached picture's key: everything the layers depend on, the position's fraction of a pixel
// included (it moves the antialiased edges).
QString glassKey(const QRectF& rect, QPointF fraction, const AppGlassShape& shape,
                 AppGlassMaterial material, const std::optional<QColor>& tint,
                 const GlassAppearance& appearance, const GlassShadow& shadow, qreal ratio) {
    // A new input to the layers must be added here, or a picture made for another look would be
    // reused. The shadow's opacity and the rim can stay out because they follow from the material
    // and appearance, which are in the key. Three decimals hold an eighth of a pixel exactly.
    return QStringLiteral("tarnbell-glass:%1x%2+%3+%4:%5:%6:%7:%8:%9:%10:%11")
        .arg(rect.width(), 0, 'f', 2)
        .arg(rect.height(), 0, 'f', 2)
        .arg(fraction.x(), 0, 'f', 3)
        .arg(fraction.y(), 0, 'f', 3)
        .arg(static_cast<int>(shape.kind))
        .arg(shape.radius, 0, 'f', 2)
        .arg(static_cast<int>(material))
        .arg(tint ? QString::number(tint->rgba64(), 16) : QStringLiteral("-"))
        .arg(QString(QLatin1Char(appearance.dark ? 'd' : 'l')) +
             QLatin1Char(appearance.increasedContrast ? 'c' : '-') +
             QLatin1Char(appearance.reduceTransparency ? 'o' : '-'))
        .arg(QString::number(shadow.radius, 'f', 3) + QLatin1Char('/') +
             QString::number(shadow.offsetY, 'f', 3))
        .arg(ratio, 0, 'f', 2);
}

}  // namespace

void paintGlassSurface(QPainter& painter, const QRectF& rect, const AppGlassShape& shape,
                       AppGlassMaterial material, const std::optional<QColor>& tint,
                       const GlassAppearance& appearance, double shadowReach) {
    GlassShadow shadow = glassShadow(material, appearance);
    const double reach = shadow.radius + std::abs(shadow.offsetY);
    // Radius and offset shrink by one factor, which keeps the shadow's proportions. A radius of 14
    // and an offset of 7 reach 21; with 2 allowed they become about 1.33 and 0.67. A negative
    // allowance counts as 0.
    if (reach > shadowReach) {
        const double scale = std::max(shadowReach, 0.0) / reach;
        shadow.radius *= scale;
        shadow.offsetY *= scale;
    }
    // Glass sits over an animated landscape, so it is repainted with every frame beneath it; its
    // layers (a shadow of several wide strokes, clipped fills, a gradient rim) are drawn once
    // into a picture and copied from then on. Anything the picture cannot reproduce exactly (a
    // scaled or rotated painter, a group opacity, another composition) is drawn directly.
    const QTransform transform = painter.worldTransform();
    if (transform.type() > QTransform::TxTranslate || painter.opacity() < 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || !painter.device() ||
        rect.isEmpty()) {
        paintGlassLayers(painter, rect, shape, material, tint, appearance, shadow);
        return;
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Rounded up to a whole number, so the margin adds no fraction of its own to the position; the
    // extra 3 leaves room for soft edges.
    const double margin = std::ceil(shadow.radius + std::abs(shadow.offsetY) + 3);
    const QPointF at = transform.map(rect.topLeft());
    // Rounding to eighths bounds how many pictures a moving surface can create. A position of 10.3
    // gives 0.25, and 10.97 gives 1, not 0.
    const auto eighth = [](double v) { return std::round((v - std::floor(v)) * 8) / 8; };
    const QPointF fraction(eighth(at.x()), eighth(at.y()));
    const QString key = glassKey(rect, fraction, shape, material, tint, appearance, shadow, ratio);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        // The extra 1 makes room for the fraction, which can be as large as a whole pixel.
        const QSizeF logical(rect.width() + 2 * margin + 1, rect.height() + 2 * margin + 1);
        // The image is sized in device pixels and then told its ratio, so the layers can be drawn
        // in logical units and stay sharp on dense screens.
        QImage image(QSize(static_cast<int>(std::ceil(logical.width() * ratio)),
                           static_cast<int>(std::ceil(logical.height() * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels, so it must be cleared before translucent layers are
        // blended in.
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is moved from; an image must not
            // be given away while still being painted on.
            QPainter layers(&image);
            paintGlassLayers(layers, QRectF(QPointF(margin, margin) + fraction, rect.size()), shape,
                             material, tint, appearance, shadow);
        }
        picture = QPixmap::fromImage(std::move(image));
        // The cache may drop or refuse a picture at its size limit; the local copy is still drawn,
        // and a later paint rebuilds it.
        QPixmapCache::insert(key, picture);
    }
    // The picture's origin falls on a whole device pixel.
    painter.drawPixmap(rect.topLeft() - QPointF(margin, margin) - fraction, picture);
}

AppGlassPanel::AppGlassPanel(AppGlassMaterial material, AppGlassShape shape,
                             std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), material_(material), shape_(shape), tint_(std::move(tint)) {}

void AppGlassPanel::setTint(std::optional<QColor> tint) {
    tint_ = std::move(tint);
    update();
}

void AppGlassPanel::setAppearance(std::optional<GlassAppearance> appearance) {
    appearance_ = appearance;
    update();
}

void AppGlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without an explicit appearance the palette is read at each paint, so a scheme change shows
    // at the next repaint.
    paintGlassSurface(painter, QRectF(rect()), shape_, material_, tint_,
                      appearance_.value_or(GlassAppearance::fromPalette(palette())));
}

}  // namespace tarnbell
