#pragma once

// The ground the header's popovers stand on: a rounded glass sheet, with the small text pieces
// that each popover builds from (texts in the window's ink at a given strength, thin rules).

#include <QColor>
#include <QFont>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QLabel;

class QBoxLayout;

namespace tarnbell {

class PopoverSurface : public QWidget {
    Q_OBJECT

  public:
    // Secondary texts are the ink at this strength.
    static constexpr double SECONDARY = 0.65;
    static constexpr double CORNER_RADIUS = 14;

    // `dark`: a dark sheet with light texts, for the window's dark scheme.
    explicit PopoverSurface(QWidget* parent = nullptr, bool dark = false);

    // The colour of the texts; secondary ones use it at a lower opacity.
    QColor ink() const { return palette().color(QPalette::WindowText); }

    // The system font at a pixel size (a half pixel rounds up) and weight.
    static QFont font(double pixels, QFont::Weight weight = QFont::Normal);
    // A word-wrapped text in `colour`, its accessible name the text itself.
    static QLabel* text(const QString& text, double pixels, QFont::Weight weight,
                        const QColor& colour, QWidget* parent);
    // A full-width rule `height` pixels tall in `colour`.
    static QFrame* rule(const QColor& colour, QWidget* parent, int height = 1);
    // `colour` at `opacity` (0 to 1).
    static QColor faded(const QColor& colour, double opacity);
    // A label's text and its accessible name together.
    static void setText(QLabel* label, const QString& text);

    // A "Done" button that asks for the popover to close, added at the end of `row`.
    void addDoneButton(QBoxLayout* row);

    // Fixes the width and takes the height the content needs at it; call after the content
    // changed.
    void fitToWidth(int width);

  Q_SIGNALS:
    // The popover's own "Done": its host closes it.
    void dismissRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnbell
