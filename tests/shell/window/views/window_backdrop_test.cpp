// The window's back layer, drawn straight into the window at each size it is resized to.

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "shell/window/views/window_backdrop.h"

namespace tarnbell::testing {
namespace {

const QColor accent(0xE0, 0x8D, 0x5A);

QColor faded(QColor colour, double opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

// The backdrop as it looks: the base gradient with both glows filled over the whole window.
QImage wholeWindowPicture(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all(QPointF(0, 0), QSizeF(size));
    QLinearGradient base(0, 0, 0, size.height());
    base.setColorAt(0, QColor(0x2B, 0x1B, 0x16));
    base.setColorAt(0.42, QColor(0x18, 0x14, 0x1A));
    base.setColorAt(1, QColor(0x0C, 0x0D, 0x11));
    painter.fillRect(all, base);
    QRadialGradient glow(QPointF(size.width() / 2.0, -70), 520);
    glow.setColorAt(0, faded(accent, 0.22));
    glow.setColorAt(1, faded(accent, 0));
    painter.fillRect(all, glow);
    QRadialGradient blue(QPointF(size.width() - 200.0, size.height() - 140.0), 360);
    blue.setColorAt(0, faded(QColor(0x5A, 0x8C, 0xDC), 0.07));
    blue.setColorAt(1, faded(QColor(0x5A, 0x8C, 0xDC), 0));
    painter.fillRect(all, blue);
    return image;
}

QImage rendered(WindowBackdrop& backdrop, const QRect& part = QRect()) {
    QImage image(backdrop.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);  // anything the backdrop leaves undrawn shows
    // A part is drawn where it stands in the window.
    backdrop.render(&image, part.topLeft(), part.isNull() ? QRegion() : QRegion(part));
    return image;
}

int largestChannelDifference(const QImage& a, const QImage& b, const QRect& rect) {
    int largest = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Resized back and forth, from a window so small that the blue glow reaches every row to one
// wider than both glows, the backdrop draws at each size exactly the picture with both glows
// filled over the whole window: limiting each glow to the rows it reaches cuts nothing off.
TEST(WindowBackdrop, EachSizeOfAResizeBackAndForthDrawsTheWholePicture) {
    WindowBackdrop backdrop(accent);
    const QSize sizes[] = {{1024, 672}, {2560, 1440}, {420, 300}, {1440, 900}, {1024, 672}};
    for (const QSize& size : sizes) {
        backdrop.resize(size);
        EXPECT_TRUE(rendered(backdrop) == wholeWindowPicture(size))
            << size.width() << " x " << size.height();
    }
}

// A repaint of part of the window draws only there and matches the whole picture to within
// a level of rounding in the glows.
TEST(WindowBackdrop, APartialRepaintMatchesTheWholePicture) {
    WindowBackdrop backdrop(accent);
    backdrop.resize(1440, 900);
    const QRect part(333, 7, 401, 600);
    const QImage image = rendered(backdrop, part);
    EXPECT_LE(largestChannelDifference(image, wholeWindowPicture(backdrop.size()), part), 1);
    EXPECT_EQ(image.pixel(part.right() + 1, part.top()), QColor(Qt::magenta).rgba());
}

}  // namespace
}  // namespace tarnbell::testing
