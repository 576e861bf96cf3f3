#include "shell/window/views/window_backdrop.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "shell/common/hex_color.h"
#include "shell/common/palette.h"

namespace tarnbell {

WindowBackdrop::WindowBackdrop(QColor accent, QWidget* parent) : QWidget(parent), accent_(accent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowBackdrop::paint(QPainter& painter, const QSizeF& size, const QColor& accent) {
    const QRectF all(QPointF(0, 0), size);
    QLinearGradient base(0, 0, 0, size.height());
    base.setColorAt(0, colorFromHex(QStringLiteral("#2B1B16")));
    base.setColorAt(0.42, colorFromHex(QStringLiteral("#18141A")));
    base.setColorAt(1, colorFromHex(QStringLiteral("#0C0D11")));
    painter.fillRect(all, base);

    // Each glow is filled only over the rows it reaches (beyond its radius it is fully clear),
    // in whole rows: the gradient's colours then come out exactly as over the whole window.
    const auto rowsReached = [&all](const QPointF& centre, double radius) {
        return all & QRectF(0, centre.y() - radius, all.width(), 2 * radius);
    };

    // The accent's glow: a 1400 x 900 frame centred at the top, lifted by 520.
    const QPointF glowCentre(size.width() / 2, 450 - 520);
    QRadialGradient glow(glowCentre, 520);
    glow.setColorAt(0, withOpacity(accent, 0.22));
    glow.setColorAt(1, withOpacity(accent, 0));
    painter.fillRect(rowsReached(glowCentre, 520), glow);

    // The blue glow: a 720 x 720 frame at the bottom-right corner, moved by (160, 220).
    const QPointF blueCentre(size.width() - 360 + 160, size.height() - 360 + 220);
    QRadialGradient blue(blueCentre, 360);
    const QColor tint = colorFromHex(QStringLiteral("#5A8CDC"));
    blue.setColorAt(0, withOpacity(tint, 0.07));
    blue.setColorAt(1, withOpacity(tint, 0));
    painter.fillRect(rowsReached(blueCentre, 360), blue);
}

void WindowBackdrop::paintEvent(QPaintEvent*) {
    // The paint's region clips the fills, so a partial repaint costs only its own area.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QSizeF(size()), accent_);
}

}  // namespace tarnbell
