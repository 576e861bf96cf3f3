#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

#include "shell/common/palette.h"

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

// The colour to draw a glass button's label in so that it shows at `opacity` after the button's
// own dimming of its label (`labelOpacity`, lower while disabled), as near as that allows.
QColor undimmedLabel(const QColor& colour, double opacity, double labelOpacity);

// A label as a button icon, drawn at twice the pixel density: an optional symbol, then the text,
// `spacing` apart, in one colour.
QIcon composeLabelIcon(std::optional<ComposeSymbol> symbol, double symbolSize, const QString& text,
                       const QFont& font, const QColor& colour, double spacing, QSize* size);

// The toolkit's ease-in-out timing curve, a cubic Bézier through (0.42, 0) and (0.58, 1): the eased
// progress at a fraction `t` of the time (clamped to 0...1).
double easeInOut(double t);

// A choice among values whose change is shown as a fade: the old value's look eases out while the
// new one's eases in, both from the moment of the change. Read at any moment, so a frame at any
// time can be drawn again.
class SelectionFade {
  public:
    explicit SelectionFade(double seconds) : seconds_(seconds) {}

    // The first selection shows at once; a later change fades from the value before, unless
    // `animate` is false (Reduce Motion), when it too shows at once. Selecting the value already
    // selected changes nothing.
    void select(int value, double now, bool animate = true);
    std::optional<int> selected() const { return selected_; }
    // How strongly `value` is drawn as selected at `now`, 0 to 1; at once under Reduce Motion.
    double selectedness(int value, double now, bool reduceMotion) const;
    // Whether a change is still under way at `now`.
    bool fading(double now) const { return now - changedAt_ < seconds_; }

  private:
    double seconds_;
    std::optional<int> selected_;
    std::optional<int> previous_;
    double changedAt_ = -std::numeric_limits<double>::infinity();
};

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
