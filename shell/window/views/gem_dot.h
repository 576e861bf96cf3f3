#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

class QPainter;

namespace tarnbell {

// A glossy coloured dot: the colour, a white gloss from the top-leading edge to the centre, a
// thin white rim, and a glow of the colour that reaches GEM_DOT_SHADOW points beyond the dot.
inline constexpr double GEM_DOT_SHADOW = 4;
void paintGemDot(QPainter& painter, const QPointF& centre, double size, const QColor& color);

// The dot as a widget. A widget cannot draw outside itself, so it is as large as the dot plus
// its glow on every side; the dot itself stays `size` by `size`, centred.
class GemDot : public QWidget {
  public:
    GemDot(QColor color, double size, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    double dotSize() const { return size_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
    double size_;
};

}  // namespace tarnbell
