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

    // The accent's glow: a 1400 x 900 frame centred at the top, lifted by 520.
    QRadialGradient glow(QPointF(size.width() / 2, 450 - 520), 520);
    glow.setColorAt(0, withOpacity(accent, 0.22));
    glow.setColorAt(1, withOpacity(accent, 0));
    painter.fillRect(all, glow);

    // The blue glow: a 720 x 720 frame at the bottom-right corner, moved by (160, 220).
    QRadialGradient blue(QPointF(size.width() - 360 + 160, size.height() - 360 + 220), 360);
    const QColor tint = colorFromHex(QStringLiteral("#5A8CDC"));
    blue.setColorAt(0, withOpacity(tint, 0.07));
    blue.setColorAt(1, withOpacity(tint, 0));
    painter.fillRect(all, blue);
}

void WindowBackdrop::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (cache_.size() != pixels) {
        cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cache_.setDevicePixelRatio(ratio);
        QPainter painter(&cache_);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QSizeF(size()), accent_);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, cache_);
}

}  // namespace tarnbell
