#include "shell/window/views/plain_button.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace tarnbell {

QFont windowFont(double pixelSize, int weight, double tracking) {
    QFont font;
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

PlainButton::PlainButton(const QString& text, double pixelSize, int weight, QWidget* parent)
    : QAbstractButton(parent), colour_(palette().color(QPalette::ButtonText)) {
    setText(text);
    setFont(windowFont(pixelSize, weight));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PlainButton::setColour(const QColor& colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

void PlainButton::setPadding(QMargins padding) {
    padding_ = padding;
    updateGeometry();
}

void PlainButton::setSurface(Surface surface) {
    surface_ = std::move(surface);
    update();
}

QSize PlainButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()), metrics.height()) +
           QSize(padding_.left() + padding_.right(), padding_.top() + padding_.bottom());
}

bool PlainButton::hitButton(const QPoint& pos) const {
    if (!capsule_)
        return rect().contains(pos);
    QPainterPath path;
    const double r = height() / 2.0;
    path.addRoundedRect(QRectF(rect()), r, r);
    return path.contains(QPointF(pos));
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (surface_)
        surface_(painter, QRectF(rect()), *this);
    QColor ink = colour_;
    if (isDown())
        ink.setAlphaF(ink.alphaF() * 0.6f);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(rect()).marginsRemoved(QMarginsF(padding_)), Qt::AlignCenter, text());
}

}  // namespace tarnbell
