/*
 * Draws small symbols as vector strokes whose size follows a font size, so they can stand beside
 * text. lineSymbolSize gives a symbol's extent, and paintLineSymbol centres that extent in a box
 * and draws it with points given as fractions of its width and height. The two icon functions use
 * both to render into a transparent pixmap at twice the logical size, one with the symbol alone
 * and one with a title beside it.
 */
#include "shell/window/views/line_symbol.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarnbell {

namespace {

// Width to height of each symbol's box.
double aspect(LineSymbol symbol) {
    // There is no default, so a compiler can warn about a symbol left out; a value outside the
    // list falls through to a square box.
    switch (symbol) {
        case LineSymbol::envelope:
            return 1.35;
        case LineSymbol::cart:
        case LineSymbol::cartFill:
            return 1.2;
        case LineSymbol::speakerSlash:
        case LineSymbol::speakerWave2:
            return 1.35;
        case LineSymbol::chevronRight:
            return 0.6;
        case LineSymbol::xmark:
        case LineSymbol::checkmark:
            return 1.0;
    }
    return 1.0;
}

}  // namespace

// The height is 0.78 of the font size and the width follows from the aspect: an envelope at 20 is
// 15.6 high and 21.06 wide.
QSizeF lineSymbolSize(LineSymbol symbol, double fontSize) {
    const double h = fontSize * 0.78;
    return {h * aspect(symbol), h};
}

// The box gives only the place: the symbol is centred in it but not scaled to it, so a box smaller
// than lineSymbolSize is overdrawn.
void paintLineSymbol(QPainter& painter, LineSymbol symbol, const QRectF& box, double fontSize,
                     const QColor& colour, bool bold) {
    const QSizeF size = lineSymbolSize(symbol, fontSize);
    const QRectF r(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                   size.width(), size.height());
    // The stroke grows with the font but stays at least 1 wide: 16 gives 1.44, or 2.08 in bold,
    // while 10 would give 0.9 and is raised to 1.
    const double w = std::max(1.0, fontSize * (bold ? 0.13 : 0.09));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double x = r.left(), y = r.top(), W = r.width(), H = r.height();
    switch (symbol) {
        case LineSymbol::envelope: {
            // Moved in by half the stroke, so the line's outer side stays within the symbol's
            // extent.
            const QRectF body = r.adjusted(w / 2, w / 2, -w / 2, -w / 2);
            painter.drawRoundedRect(body, H * 0.12, H * 0.12);
            QPainterPath flap;
            flap.moveTo(body.left() + w, body.top() + w);
            flap.lineTo(body.center().x(), body.top() + body.height() * 0.55);
            flap.lineTo(body.right() - w, body.top() + w);
            painter.drawPath(flap);
            break;
        }
        case LineSymbol::cart:
        case LineSymbol::cartFill: {
            QPainterPath handle;
            handle.moveTo(x, y + H * 0.08);
            handle.lineTo(x + W * 0.16, y + H * 0.08);
            handle.lineTo(x + W * 0.3, y + H * 0.66);
            handle.lineTo(x + W * 0.88, y + H * 0.66);
            painter.drawPath(handle);
            QPainterPath basket;
            basket.moveTo(x + W * 0.2, y + H * 0.22);
            basket.lineTo(x + W * 0.98, y + H * 0.22);
            basket.lineTo(x + W * 0.88, y + H * 0.54);
            basket.lineTo(x + W * 0.28, y + H * 0.54);
            basket.closeSubpath();
            // The filled cart differs only in this brush; the handle, the outline and the wheels
            // are the same for both.
            if (symbol == LineSymbol::cartFill)
                painter.setBrush(colour);
            painter.drawPath(basket);
            // The wheels are solid discs in both carts. Without a pen their radius is exactly the
            // one computed below, with no stroke added.
            painter.setBrush(colour);
            painter.setPen(Qt::NoPen);
            const double wheel = std::max(w * 0.9, H * 0.1);
            painter.drawEllipse(QPointF(x + W * 0.36, y + H * 0.88), wheel, wheel);
            painter.drawEllipse(QPointF(x + W * 0.8, y + H * 0.88), wheel, wheel);
            break;
        }
        case LineSymbol::speakerSlash:
        case LineSymbol::speakerWave2: {
            QPainterPath speaker;
            speaker.moveTo(x + W * 0.04, y + H * 0.34);
            speaker.lineTo(x + W * 0.18, y + H * 0.34);
            speaker.lineTo(x + W * 0.42, y + H * 0.08);
            speaker.lineTo(x + W * 0.42, y + H * 0.92);
            speaker.lineTo(x + W * 0.18, y + H * 0.66);
            speaker.lineTo(x + W * 0.04, y + H * 0.66);
            speaker.closeSubpath();
            // The speaker's body is filled, then the brush is cleared again so that it is off for
            // the strokes that follow.
            painter.setBrush(colour);
            painter.drawPath(speaker);
            painter.setBrush(Qt::NoBrush);
            if (symbol == LineSymbol::speakerWave2) {
                const QPointF c(x + W * 0.44, y + H * 0.5);
                // Two arcs around one point near the speaker's mouth. Qt counts angles in
                // sixteenths of a degree, anticlockwise from three o'clock, so starting at -50 and
                // spanning 100 opens them evenly to the right.
                for (double radius : {H * 0.26, H * 0.48}) {
                    painter.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius),
                                    -50 * 16, 100 * 16);
                }
            } else {
                // Two crossing strokes to the right of the body, in place of the arcs.
                painter.drawLine(QPointF(x + W * 0.6, y + H * 0.3),
                                 QPointF(x + W * 0.96, y + H * 0.7));
                painter.drawLine(QPointF(x + W * 0.96, y + H * 0.3),
                                 QPointF(x + W * 0.6, y + H * 0.7));
            }
            break;
        }
        case LineSymbol::xmark:
            // The ends are moved in by half the stroke because the round caps reach that far
            // beyond them. The chevron and the check mark keep the same margin.
            painter.drawLine(r.topLeft() + QPointF(w / 2, w / 2),
                             r.bottomRight() - QPointF(w / 2, w / 2));
            painter.drawLine(r.topRight() + QPointF(-w / 2, w / 2),
                             r.bottomLeft() + QPointF(w / 2, -w / 2));
            break;
        case LineSymbol::chevronRight: {
            QPainterPath chevron;
            chevron.moveTo(x + w / 2, y + w / 2);
            chevron.lineTo(x + W - w / 2, y + H / 2);
            chevron.lineTo(x + w / 2, y + H - w / 2);
            painter.drawPath(chevron);
            break;
        }
        case LineSymbol::checkmark: {
            QPainterPath check;
            check.moveTo(x + w / 2, y + H * 0.55);
            check.lineTo(x + W * 0.38, y + H - w / 2);
            check.lineTo(x + W - w / 2, y + w / 2);
            painter.drawPath(check);
            break;
        }
    }
    // Undoes the pen, brush and antialiasing changes, so the caller's painter is as it was.
    painter.restore();
}

// A cart at 16 measures 14.976 by 12.48, which at ratio 2 rounds up to a pixmap of 30 by 25
// pixels. With the device pixel ratio set, the painting below still works in logical units.
QIcon lineSymbolIcon(LineSymbol symbol, double fontSize, const QColor& colour, bool bold) {
    const QSizeF size = lineSymbolSize(symbol, fontSize);
    const double ratio = 2;
    QPixmap pixmap(std::ceil(size.width() * ratio), std::ceil(size.height() * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintLineSymbol(painter, symbol, QRectF(QPointF(0, 0), size), fontSize, colour, bold);
    painter.end();
    return QIcon(pixmap);
}

// Puts the symbol and the title into one picture, for a place that takes a single icon. The
// optional size receives the logical extent, not the doubled pixel size, and may be null.
QIcon lineSymbolLabelIcon(LineSymbol symbol, double fontSize, const QString& title,
                          const QFont& font, const QColor& colour, QSize* size) {
    const QSizeF symbolSize = lineSymbolSize(symbol, fontSize);
    const QFontMetricsF metrics(font);
    const double gap = 5;
    // Rounded up so neither part is cut: a symbol of 14.976, the gap of 5 and a title of 40.2 make
    // 60.176, so 61 wide. The height is that of the taller of the two.
    const QSize whole(
        static_cast<int>(std::ceil(symbolSize.width() + gap + metrics.horizontalAdvance(title))),
        static_cast<int>(std::ceil(std::max(symbolSize.height(), metrics.height()))));
    const double ratio = 2;
    QPixmap pixmap(whole * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box has exactly the symbol's size and is centred in the height, in line with the
    // vertically centred title.
    paintLineSymbol(painter, symbol,
                    QRectF(0, (whole.height() - symbolSize.height()) / 2, symbolSize.width(),
                           symbolSize.height()),
                    fontSize, colour);
    painter.setFont(font);
    painter.setPen(colour);
    // The rectangle starts after the gap yet keeps the full width, so it runs past the pixmap's
    // right edge; with left alignment this does not move the title.
    painter.drawText(QRectF(symbolSize.width() + gap, 0, whole.width(), whole.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.end();
    if (size)
        *size = whole;
    return QIcon(pixmap);
}

}  // namespace tarnbell
