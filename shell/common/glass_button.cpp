/*
 * Draws a glass push button and animates its press wash. Press and release signals record a
 * starting wash, a target and a time; the wash is then computed from the clock whenever it is
 * asked for, and a timer merely requests repaints until the ease has run out. Painting, hit
 * testing and the size hint share one geometry, in which the glass is inset from the widget by the
 * ring margin.
 */
#include "shell/common/glass_button.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

namespace tarnbell {

namespace {

constexpr double PRESSED_WASH = 0.15;

// Fast at first, then settling: half the time gives 0.75 of the way. The clamp holds the end value
// once the time has run out.
double easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - (1 - t) * (1 - t);
}

}  // namespace

AppGlassButton::AppGlassButton(const QString& text, bool prominent, AppGlassButtonShape shape,
                               QWidget* parent, SceneClock clock)
    : QAbstractButton(parent), prominent_(prominent), shape_(shape), clock_(std::move(clock)) {
    setText(text);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    animation_.setInterval(16);
    connect(&animation_, &QTimer::timeout, this, [this] {
        // The repaint is requested before the stop test, so the tick that ends the ease still
        // draws the final value.
        update();
        if (clock_() - washSince_ >= PRESS_SECONDS)
            animation_.stop();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { pressChanged(true); });
    connect(this, &QAbstractButton::released, this, [this] { pressChanged(false); });
}

void AppGlassButton::setAppearance(std::optional<GlassAppearance> appearance) {
    appearance_ = appearance;
    update();
}

void AppGlassButton::pressChanged(bool down) {
    // A repeated state must not restart the ease.
    if (down == washDown_)
        return;
    // Read the current wash before the target and time change, as it depends on both. A release
    // 0.06 s into a press from rest starts at 0.15 * 0.75 = 0.1125 and fades from there without a
    // jump.
    washFrom_ = pressWash();
    washDown_ = down;
    washSince_ = clock_();
    if (!reduceMotion_)
        animation_.start();
    update();
}

double AppGlassButton::pressWash() const {
    const double target = washDown_ ? PRESSED_WASH : 0;
    if (reduceMotion_)
        return target;
    const double f = easeOut((clock_() - washSince_) / PRESS_SECONDS);
    return washFrom_ + (target - washFrom_) * f;
}

QRectF AppGlassButton::glassRect() const {
    const QRectF inner =
        QRectF(rect()).adjusted(RING_MARGIN, RING_MARGIN, -RING_MARGIN, -RING_MARGIN);
    // The circle takes the shorter side and stays centred: a 40 by 30 widget leaves 34 by 24
    // inside, so the diameter is 24.
    if (shape_ == AppGlassButtonShape::circle) {
        const double d = std::min(inner.width(), inner.height());
        return {inner.center().x() - d / 2, inner.center().y() - d / 2, d, d};
    }
    return inner;
}

QPainterPath AppGlassButton::glassPath() const {
    const AppGlassShape shape =
        shape_ == AppGlassButtonShape::circle ? AppGlassShape::circle() : AppGlassShape::capsule();
    return shape.path(glassRect());
}

QSize AppGlassButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int horizontal = shape_ == AppGlassButtonShape::capsule ? 12 : 4;
    // A 40 by 16 label makes a capsule of 64 by 24, or 70 by 30 with the ring margin; a circle
    // takes the longer side, 48, and becomes 54 by 54.
    QSize label(metrics.horizontalAdvance(text()), metrics.height());
    if (!icon().isNull())
        label = label.expandedTo(iconSize());
    QSize size(label.width() + 2 * horizontal, label.height() + 2 * 4);
    if (shape_ == AppGlassButtonShape::circle) {
        const int d = std::max(size.width(), size.height());
        size = QSize(d, d);
    }
    return size + QSize(2 * RING_MARGIN, 2 * RING_MARGIN);
}

bool AppGlassButton::hitButton(const QPoint& pos) const {
    // Clicks and hovering follow the capsule or the circle, not the square around it.
    return glassPath().contains(QPointF(pos));
}

void AppGlassButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void AppGlassButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

void AppGlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF glass = glassRect();
    const QPainterPath path = glassPath();
    const GlassAppearance appearance =
        appearance_.value_or(GlassAppearance::fromPalette(palette()));
    const AppGlassShape shape =
        shape_ == AppGlassButtonShape::circle ? AppGlassShape::circle() : AppGlassShape::capsule();
    // Limits the shadow to 2 pixels beyond the glass, inside the 3 pixel margin, so the widget's
    // edge does not cut it off.
    paintGlassSurface(painter, glass, shape, AppGlassMaterial::regular, std::nullopt, appearance,
                      RING_MARGIN - 1);

    const QColor accent = palette().color(QPalette::Highlight);
    const bool filled = prominent_ && isEnabled();
    if (filled)
        painter.fillPath(path, accent);
    // Both washes go over the accent fill, so hover and press show on prominent buttons too.
    painter.fillPath(path, QColor(255, 255, 255, static_cast<int>(std::lround(255 * hoverWash()))));
    painter.fillPath(path, QColor(0, 0, 0, static_cast<int>(std::lround(255 * pressWash()))));
    if (filled) {
        QLinearGradient rim(glass.topLeft(), glass.bottomRight());
        rim.setColorAt(0, QColor(255, 255, 255, static_cast<int>(255 * 0.3)));
        rim.setColorAt(1, QColor(255, 255, 255, static_cast<int>(255 * 0.06)));
        painter.save();
        // The clip hides the outer half of the one pixel stroke, keeping the rim inside the glass.
        painter.setClipPath(path);
        painter.strokePath(path, QPen(QBrush(rim), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.restore();
    }
    if (hasFocus()) {
        // A 3 pixel pen centred 1.5 pixels out covers 0 to 3 pixels beyond the glass, exactly
        // RING_MARGIN; change these together.
        const QRectF ring = glass.adjusted(-1.5, -1.5, 1.5, 1.5);
        const AppGlassShape ringShape = shape;
        painter.strokePath(ringShape.path(ring), QPen(accent, 3));
    }

    // Set after the glass and ring are drawn, so it fades just the label or icon.
    painter.setOpacity(labelOpacity());
    QColor foreground = palette().color(QPalette::ButtonText);
    if (filled)
        foreground = QColor(255, 255, 255, static_cast<int>(255 * 0.85));
    painter.setPen(foreground);
    // An icon replaces the text, which is then not drawn.
    if (!icon().isNull()) {
        const QRect iconRect(QPoint(0, 0), iconSize());
        icon().paint(&painter, iconRect.translated(glass.center().toPoint() - iconRect.center()));
    } else {
        painter.drawText(glass, Qt::AlignCenter, text());
    }
}

}  // namespace tarnbell
