#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

#include "shell/window/palette.h"

class QPainter;

namespace tarnbell {

// The composer's text: the desktop's sans-serif at a pixel size and weight (QFont::Weight).
QFont composeFont(double pixelSize, int weight = QFont::Normal);

// The composer's small line symbols. The desktop has no symbol font of the kind the form was drawn
// with, so these outlines are our own, drawn with the painter at a font size.
enum class ComposeSymbol {
    calendar,
    magnifyingGlass,
    tent,
    clearCircle,  // a filled circle with a cross cut out
    xmark,
    plus,
    minus,
    chevronLeft,
    chevronRight,
    chevronDown,
    filter,  // three lines, shortening downwards
    sun,
    moon,
};

// Draws the symbol centred in `box`, about as tall as a capital of `size`; `bold` thickens it.
void paintComposeSymbol(QPainter& painter, ComposeSymbol symbol, const QRectF& box, double size,
                        const QColor& colour, bool bold = false);

// A label as a button icon, drawn at twice the pixel density: an optional symbol, then the text,
// `spacing` apart, in one colour.
QIcon composeLabelIcon(std::optional<ComposeSymbol> symbol, double symbolSize, const QString& text,
                       const QFont& font, const QColor& colour, double spacing, QSize* size);

// A plain-style button: its symbol and text alone, with a hit area of its whole rectangle. Its
// content is drawn by a painter function, so each use draws exactly what it shows.
class ComposePlainButton : public QAbstractButton {
    Q_OBJECT

  public:
    using Painter = std::function<void(QPainter&, const QRectF& rect, const ComposePlainButton&)>;

    ComposePlainButton(const QString& accessibleName, Painter painter, QWidget* parent = nullptr);

    void setPainter(Painter painter);
    void setHint(QSize size) { hint_ = size; }
    // A faint wash while the pointer is over the button.
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override { return hint_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    Painter painter_;
    // The ring shows when the keyboard brought the focus, not a click.
    bool keyboardFocus_ = false;
    QSize hint_{20, 20};
    bool hovered_ = false;
};

}  // namespace tarnbell
