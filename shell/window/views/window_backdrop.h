#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace tarnbell {

// The window's back layer: a dark gradient from a warm brown at the top to near black, with a
// glow of the accent above the top edge and a faint blue glow at the bottom-right. Drawn once per
// size and kept.
class WindowBackdrop : public QWidget {
  public:
    explicit WindowBackdrop(QColor accent, QWidget* parent = nullptr);

    static void paint(QPainter& painter, const QSizeF& size, const QColor& accent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor accent_;
    QImage cache_;
};

}  // namespace tarnbell
