/*
 * Paints a dot in four layers from back to front: glow, solid colour, gloss and rim. The free
 * function does the drawing on any painter, and the widget only reserves room for the glow and
 * passes its centre, size and colour on.
 */
#include "shell/window/views/gem_dot.h"

#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "shell/common/palette.h"

namespace tarnbell {

void paintGemDot(QPainter& painter, const QPointF& centre, double size, const QColor& color) {
    const double r = size / 2;
    // A size of zero or less draws nothing, not even the glow.
    if (r <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The glow: the colour at 0.7 fading out over the shadow radius around the dot.
    const double outer = r + GEM_DOT_SHADOW;
    // The middle stop falls on the dot's edge: a size of 10 gives r = 5, outer = 9 and a stop at
    // about 0.56, so the visible ring fades from 0.55 to nothing.
    QRadialGradient glow(centre, outer);
    glow.setColorAt(0, withOpacity(color, 0.7));
    glow.setColorAt(r / outer, withOpacity(color, 0.55));
    glow.setColorAt(1, withOpacity(color, 0));
    painter.setBrush(glow);
    painter.drawEllipse(centre, outer, outer);

    const QRectF dot(centre.x() - r, centre.y() - r, size, size);
    painter.setBrush(color);
    painter.drawEllipse(dot);

    // Past the centre the gradient keeps its last, transparent stop, so the lower right of the dot
    // gets no gloss.
    QLinearGradient gloss(dot.topLeft(), dot.center());
    gloss.setColorAt(0, QColor(255, 255, 255, static_cast<int>(std::lround(0.55 * 255))));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(gloss);
    painter.drawEllipse(dot);

    // The rim sits inside the edge.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(std::lround(0.35 * 255))), 0.5));
    // Moved in by half the 0.5 pen, so the stroke's outer side meets the dot's edge.
    painter.drawEllipse(dot.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.restore();
}

GemDot::GemDot(QColor color, double size, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Needs size_ to be set already, since sizeHint computes from it.
    setFixedSize(sizeHint());
}

void GemDot::setColor(const QColor& color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    update();
}

QSize GemDot::sizeHint() const {
    // Rounded up so the glow is not cut off: a dot of 8.5 needs 16.5 and gets 17.
    const int side = static_cast<int>(std::ceil(size_ + 2 * GEM_DOT_SHADOW));
    return {side, side};
}

void GemDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The centre is taken in floating point: a side of 17 gives 8.5, where the integer rectangle
    // would give a whole pixel and shift the dot.
    paintGemDot(painter, QRectF(rect()).center(), size_, color_);
}

}  // namespace tarnbell
