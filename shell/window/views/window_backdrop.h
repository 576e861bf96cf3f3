#pragma once

#include <QColor>
#include <QWidget>

namespace tarnbell {

// The window's back layer: a dark gradient from a warm brown at the top to near black, with a
// glow of the accent above the top edge and a faint blue glow at the bottom-right.
//
// Drawn straight into the window at each paint, never through a picture of its own: a cached
// full-window picture had to be made afresh at every new size inside the paint, and the first
// touch of its memory cost more than the gradients themselves.
class WindowBackdrop : public QWidget {
  public:
    explicit WindowBackdrop(QColor accent, QWidget* parent = nullptr);

    static void paint(QPainter& painter, const QSizeF& size, const QColor& accent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor accent_;
};

}  // namespace tarnbell
