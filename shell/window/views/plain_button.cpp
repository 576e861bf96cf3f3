/*
 * Builds the window's basic text widgets and a button that paints itself. PlainButton asks for a
 * fixed size worked out from its font, text and padding, paints an optional surface first and the
 * text over it, and takes clicks inside its rectangle or, if set, a capsule. The free functions
 * make fonts, labels and see-through scroll areas, and windowFont also gives the button its font.
 */
#include "shell/window/views/plain_button.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

namespace tarnbell {

QFont windowFont(double pixelSize, int weight, double tracking) {
    QFont font;
    // QFont takes whole pixel sizes, so the size is rounded with halves going up: 12.5 gives 13.
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QLabel* windowLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

QScrollArea* clearScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget of its own and fills its own background, so both it and the scroll
    // area must be told not to.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 3px;"
        " min-height: 24px; margin: 0 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    return scroll;
}

PlainButton::PlainButton(const QString& text, double pixelSize, int weight, QWidget* parent)
    : QAbstractButton(parent), colour_(palette().color(QPalette::ButtonText)) {
    setText(text);
    setFont(windowFont(pixelSize, weight));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text);
    // Fixed policies hold the button to its size hint, so a layout can't stretch the hit area.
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
    // The size hint includes the padding, so the layout has to ask for it again.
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
    // The radius is half the height, so the ends are half circles. On a 60 × 20 button a click at
    // (1, 1) is 12.7 from the end's centre (10, 10), more than the radius 10, and misses.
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
    // Pressing dims the text relative to its own alpha, so a colour at 0.5 goes to 0.3.
    if (isDown())
        ink.setAlphaF(ink.alphaF() * 0.6f);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(rect()).marginsRemoved(QMarginsF(padding_)), Qt::AlignCenter, text());
}

}  // namespace tarnbell
