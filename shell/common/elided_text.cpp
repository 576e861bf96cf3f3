/*
 * Draws one-line texts that end in an ellipsis when they are wider than their widget. Both widgets
 * keep the full string as their text and shorten it afresh from the current width at each paint,
 * so a resize needs no extra state. The line edit steps aside for its base class whenever plain
 * drawing will do.
 */
#include "shell/common/elided_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace tarnbell {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The paint code draws the raw string, so markup must not be interpreted when the label
    // measures itself either.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// Lets a layout squeeze the label down to the ellipsis; the base class hint would hold it wider.
QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right(),
            metrics.height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine,
                     shownText());
}

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent) {}

QRect ElidingLineEdit::textArea() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The style decides where text may go inside the frame, so the measured width follows the
    // current style.
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // The field's own inner margin, as QLineEdit lays its text out.
    return area.marginsRemoved(margins).adjusted(2, 0, -2, 0);
}

QString ElidingLineEdit::shownText() const {
    if (hasFocus())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, textArea().width());
}

void ElidingLineEdit::paintEvent(QPaintEvent* event) {
    const QString full = text();
    // The base class paints while editing, for an empty field (it draws the placeholder), for
    // masked echo modes whose text must not appear, and when everything fits.
    if (hasFocus() || full.isEmpty() || echoMode() != Normal ||
        fontMetrics().horizontalAdvance(full) <= textArea().width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // The frame and background as the field draws them, then the shortened text in its place.
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownText());
}

}  // namespace tarnbell
