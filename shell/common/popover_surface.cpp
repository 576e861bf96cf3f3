/*
 * Provides the glass sheet behind a popover and the helpers that fill it with labels, rules and a
 * closing button. The widget's palette ties these together: the constructor darkens it on request,
 * the ink colour comes from it, and painting derives the glass appearance from it. Once the
 * content is in a layout, the sheet is sized to fit.
 */
#include "shell/common/popover_surface.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>

#include <cmath>

#include "shell/common/glass_surface.h"

namespace tarnbell {

PopoverSurface::PopoverSurface(QWidget* parent, bool dark) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (dark) {
        QPalette scheme = palette();
        // The window colour does more than fill: painting reads the dark scheme from it, so it
        // must stay dark for the glass to match the light texts.
        scheme.setColor(QPalette::Window, QColor(30, 32, 38));
        scheme.setColor(QPalette::WindowText, QColor(235, 235, 245));
        scheme.setColor(QPalette::ButtonText, QColor(235, 235, 245));
        scheme.setColor(QPalette::Button, QColor(58, 60, 68));
        scheme.setColor(QPalette::Text, QColor(235, 235, 245));
        scheme.setColor(QPalette::Base, QColor(44, 46, 54));
        setPalette(scheme);
    }
}

QFont PopoverSurface::font(double pixels, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(static_cast<int>(std::lround(pixels)));
    f.setWeight(weight);
    return f;
}

// The opacity is not clamped here, so the caller keeps it within 0 to 1.
QColor PopoverSurface::faded(const QColor& colour, double opacity) {
    QColor c = colour;
    c.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return c;
}

QLabel* PopoverSurface::text(const QString& text, double pixels, QFont::Weight weight,
                             const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font(pixels, weight));
    label->setWordWrap(true);
    // Plain text shows characters such as < and & literally instead of letting the label detect
    // rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    label->setAccessibleName(text);
    return label;
}

void PopoverSurface::setText(QLabel* label, const QString& text) {
    label->setText(text);
    // The accessible name is stored separately, so changing the label's text alone would leave
    // screen readers with the old one.
    label->setAccessibleName(text);
}

void PopoverSurface::addDoneButton(QBoxLayout* row) {
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setAccessibleName(QStringLiteral("Done"));
    // The button just emits the signal; the popover stays open until its host reacts.
    connect(done, &QPushButton::clicked, this, &PopoverSurface::dismissRequested);
    row->addWidget(done);
}

void PopoverSurface::fitToWidth(int width) {
    setFixedWidth(width);
    if (QLayout* box = layout()) {
        // Activating first makes the layout take in changed content before it is measured. Wrapped
        // labels grow taller as the width shrinks, hence the height for this width rather than the
        // plain size hint. Without a layout, only the width is fixed.
        box->activate();
        setFixedHeight(box->hasHeightForWidth() ? box->heightForWidth(width)
                                                : box->sizeHint().height());
    }
}

QFrame* PopoverSurface::rule(const QColor& colour, QWidget* parent, int height) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(height);
    // The line is the widget's own background, filled from the Window role set below; no frame
    // style is needed.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, colour);
    line->setPalette(p);
    return line;
}

void PopoverSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const GlassAppearance appearance = GlassAppearance::fromPalette(palette());
    // The dark glass alone lets the scene through too much for reading; a deep tint settles it.
    const std::optional<QColor> tint =
        appearance.dark ? std::optional(QColor(24, 26, 32, 225)) : std::nullopt;
    // Inset by the glass's shadow so the sheet's edge stays inside the widget.
    paintGlassSurface(painter, QRectF(rect()).adjusted(1, 1, -1, -2),
                      AppGlassShape::rounded(CORNER_RADIUS), AppGlassMaterial::regular, tint,
                      appearance);
}

}  // namespace tarnbell
