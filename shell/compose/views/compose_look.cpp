/*
 * Draws the composer's shared look: fonts, line symbols, label icons, the timing of selection
 * fades and a button painted by a callback. Label icons are built on the symbol painter, once per
 * pixel density. A fade keeps only the current value, one earlier value and the moment of change,
 * so its strength is worked out from the time passed in, with no timer here. The button draws
 * nothing of its own except the focus ring; its event handlers record hover and keyboard focus and
 * ask for a repaint, and the callback reads that state from the button it is handed.
 */
#include "shell/compose/views/compose_look.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace tarnbell {

// Rounds to whole pixels, so 12.5 becomes 13, and keeps at least 1 because QFont rejects a pixel
// size of zero or less.
QFont composeFont(double pixelSize, int weight) {
    QFont font(QStringLiteral("sans-serif"));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The early returns pin both ends exactly and also take an infinite `t`, which SelectionFade
// produces when there is no change to fade.
double easeInOut(double t) {
    if (t <= 0) {
        return 0;
    }
    if (t >= 1) {
        return 1;
    }
    // x(u) = 3(1-u)^2 u x1 + 3(1-u) u^2 x2 + u^3 with x1 = 0.42, x2 = 0.58, increasing in u:
    // find u by bisection, then y(u) with y1 = 0, y2 = 1.
    auto bezier = [](double u, double p1, double p2) {
        // The end points 0 and 1 are built into the formula, so the same function gives x or y
        // depending on which two inner control values are passed.
        const double v = 1 - u;
        return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
    };
    double low = 0;
    double high = 1;
    // Forty halvings narrow u to less than 1e-12, far finer than a drawn opacity can show. For t =
    // 0.5 the search closes in on u = 0.5, where y is 0.5 too.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (bezier(mid, 0.42, 0.58) < t ? low : high) = mid;
    }
    return bezier((low + high) / 2, 0, 1);
}

QColor undimmedLabel(const QColor& colour, double opacity, double labelOpacity) {
    return withOpacity(colour, labelOpacity > 0 ? std::min(1.0, opacity / labelOpacity) : 1.0);
}

void SelectionFade::select(int value, double now, bool animate) {
    if (selected_ == value) {
        return;
    }
    // Only one earlier value is kept: going from 1 to 2 and then quickly to 3 fades 2 out, while 1
    // drops to 0 at once. `previous_` must be taken before `selected_` is overwritten below.
    if (selected_ && animate) {
        previous_ = selected_;
        changedAt_ = now;
    } else {
        previous_.reset();
        // With the change infinitely long ago, selectedness() gives the new value 1 straight away
        // and fading() is false.
        changedAt_ = -std::numeric_limits<double>::infinity();
    }
    selected_ = value;
}

// The old and new values' strengths add up to 1: halfway through a 0.2 second fade, at 0.1, both
// stand at 0.5. Any other value gets 0, as does every value before the first selection, because an
// empty optional equals no int. A duration of zero or less counts as finished, which avoids
// dividing by it.
double SelectionFade::selectedness(int value, double now, bool reduceMotion) const {
    const double eased =
        reduceMotion || seconds_ <= 0 ? 1 : easeInOut((now - changedAt_) / seconds_);
    if (value == selected_) {
        return eased;
    }
    return value == previous_ ? 1 - eased : 0;
}

void paintComposeSymbol(QPainter& painter, ComposeSymbol symbol, const QRectF& box, double size,
                        const QColor& colour, bool bold) {
    // A symbol stands in a square about as tall as a capital of the font size.
    const double s = size * 0.82;
    const QPointF c = box.center();
    const QRectF r(c.x() - s / 2, c.y() - s / 2, s, s);
    const double line = std::max(1.0, size * (bold ? 0.14 : 0.095));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    auto at = [&](double fx, double fy) { return QPointF(r.left() + fx * s, r.top() + fy * s); };
    switch (symbol) {
        case ComposeSymbol::calendar: {
            const QRectF body(at(0.05, 0.15), at(0.95, 0.95));
            painter.drawRoundedRect(body, s * 0.12, s * 0.12);
            painter.drawLine(at(0.05, 0.38), at(0.95, 0.38));
            painter.drawLine(at(0.3, 0.03), at(0.3, 0.22));
            painter.drawLine(at(0.7, 0.03), at(0.7, 0.22));
            break;
        }
        case ComposeSymbol::magnifyingGlass:
            painter.drawEllipse(QRectF(at(0.02, 0.02), at(0.68, 0.68)));
            painter.drawLine(at(0.6, 0.6), at(0.95, 0.95));
            break;
        case ComposeSymbol::tent: {
            QPainterPath path;
            path.moveTo(at(0.0, 0.92));
            path.lineTo(at(0.5, 0.08));
            path.lineTo(at(1.0, 0.92));
            path.closeSubpath();
            painter.drawPath(path);
            painter.drawLine(at(0.5, 0.45), at(0.35, 0.92));
            painter.drawLine(at(0.5, 0.45), at(0.65, 0.92));
            break;
        }
        // The cross is turned into an outline and subtracted from the disc, so whatever lies
        // behind shows through it. Painting a cross on top would need to know the background
        // colour.
        case ComposeSymbol::clearCircle: {
            QPainterPath path;
            path.addEllipse(r);
            QPainterPathStroker stroker;
            stroker.setWidth(line * 1.2);
            stroker.setCapStyle(Qt::RoundCap);
            QPainterPath cross;
            cross.moveTo(at(0.33, 0.33));
            cross.lineTo(at(0.67, 0.67));
            cross.moveTo(at(0.67, 0.33));
            cross.lineTo(at(0.33, 0.67));
            painter.fillPath(path.subtracted(stroker.createStroke(cross)), colour);
            break;
        }
        case ComposeSymbol::xmark:
            painter.drawLine(at(0.15, 0.15), at(0.85, 0.85));
            painter.drawLine(at(0.85, 0.15), at(0.15, 0.85));
            break;
        case ComposeSymbol::plus:
            painter.drawLine(at(0.5, 0.08), at(0.5, 0.92));
            painter.drawLine(at(0.08, 0.5), at(0.92, 0.5));
            break;
        case ComposeSymbol::minus:
            painter.drawLine(at(0.08, 0.5), at(0.92, 0.5));
            break;
        case ComposeSymbol::chevronLeft:
            painter.drawPolyline(QPolygonF({at(0.65, 0.1), at(0.3, 0.5), at(0.65, 0.9)}));
            break;
        case ComposeSymbol::chevronRight:
            painter.drawPolyline(QPolygonF({at(0.35, 0.1), at(0.7, 0.5), at(0.35, 0.9)}));
            break;
        case ComposeSymbol::chevronDown:
            painter.drawPolyline(QPolygonF({at(0.1, 0.32), at(0.5, 0.7), at(0.9, 0.32)}));
            break;
        case ComposeSymbol::filter:
            painter.drawLine(at(0.02, 0.2), at(0.98, 0.2));
            painter.drawLine(at(0.2, 0.5), at(0.8, 0.5));
            painter.drawLine(at(0.38, 0.8), at(0.62, 0.8));
            break;
        case ComposeSymbol::sun: {
            painter.drawEllipse(QRectF(at(0.3, 0.3), at(0.7, 0.7)));
            // One ray every 45 degrees, from 0.34 to 0.5 of the square's side, which leaves a gap
            // around the disc of radius 0.2.
            for (int i = 0; i < 8; ++i) {
                const double a = i * M_PI / 4;
                const QPointF dir(std::cos(a), std::sin(a));
                painter.drawLine(c + dir * s * 0.34, c + dir * s * 0.5);
            }
            break;
        }
        // The crescent is a disc minus a circle shifted up and right. That circle reaches outside
        // the unit square, which is harmless as it only cuts.
        case ComposeSymbol::moon: {
            QPainterPath disc;
            disc.addEllipse(QRectF(at(0.08, 0.08), at(0.92, 0.92)));
            QPainterPath bite;
            bite.addEllipse(QRectF(at(0.32, -0.08), at(1.12, 0.72)));
            painter.drawPath(disc.subtracted(bite));
            break;
        }
    }
    painter.restore();
}

QIcon composeLabelIcon(std::optional<ComposeSymbol> symbol, double symbolSize, const QString& text,
                       const QFont& font, const QColor& colour, double spacing, QSize* size) {
    const QFontMetricsF metrics(font);
    const double symbolWidth = symbol ? symbolSize : 0;
    // The gap counts only between a symbol and a text. With a symbol of 12, a spacing of 4 and a
    // text 30.2 wide, the width is 46.2, rounded up to 47 so the text isn't cut.
    const double gap = symbol && !text.isEmpty() ? spacing : 0;
    const double width = std::ceil(symbolWidth + gap + metrics.horizontalAdvance(text));
    const double height = std::ceil(std::max(metrics.height(), symbolSize));
    // One picture per pixel density, so that the icon is never scaled: a scaled label blurs.
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(static_cast<int>(width * ratio), static_cast<int>(height * ratio)));
        // With the ratio set before painting starts, the drawing below uses the same logical
        // coordinates at both densities.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined until filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        if (symbol) {
            paintComposeSymbol(painter, *symbol, QRectF(0, 0, symbolWidth, height), symbolSize,
                               colour, true);
        }
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(symbolWidth + gap, 0, width, height), Qt::AlignVCenter, text);
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    // The size is reported in logical pixels, not those of the denser picture; callers that don't
    // need it may pass null.
    if (size) {
        *size = QSize(static_cast<int>(width), static_cast<int>(height));
    }
    return icon;
}

ComposePlainButton::ComposePlainButton(const QString& accessibleName, Painter painter,
                                       QWidget* parent)
    : QAbstractButton(parent), painter_(std::move(painter)) {
    setAccessibleName(accessibleName);
    // The text is never drawn by paintEvent(); what shows comes from the painter function alone.
    setText(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void ComposePlainButton::setPainter(Painter painter) {
    painter_ = std::move(painter);
    update();
}

void ComposePlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // An empty painter function is allowed and leaves just the ring. The ring sets its own pen and
    // brush, but a transform or clip left behind by the function would affect it too.
    if (painter_) {
        painter_(painter, QRectF(rect()), *this);
    }
    if (hasFocus() && keyboardFocus_) {
        // The keyboard's place, in the colour the button's content uses.
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.8f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 keeps the whole 2-wide stroke inside the widget. A button 20 high gets a
        // radius of 9; taller ones stop at 10.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const double radius = std::min(r.height() / 2, 10.0);
        painter.drawRoundedRect(r, radius, radius);
    }
}

void ComposePlainButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // Other reasons leave the ring off, including the popup reason with which ComposePopover
    // focuses its first control on opening.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason ||
                     event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    update();
}

void ComposePlainButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    keyboardFocus_ = false;
    update();
}

void ComposePlainButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Painter functions read this through hovered(), so the change needs a repaint to show.
    hovered_ = true;
    update();
}

void ComposePlainButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

}  // namespace tarnbell
