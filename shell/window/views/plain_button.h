#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

#include <functional>

class QLabel;
class QScrollArea;

namespace tarnbell {

// A button drawn as its text alone, in a given font and colour, with padding that belongs to its
// hit area: the window's plain-style buttons ("Stop", "Sign in" in the banner, "Dismiss", "Done").
// A painter may draw a surface behind the text (a capsule, a pill). Disabled, it ignores clicks.
class PlainButton : public QAbstractButton {
    Q_OBJECT

  public:
    using Surface = std::function<void(QPainter&, const QRectF& rect, const PlainButton& button)>;

    PlainButton(const QString& text, double pixelSize, int weight, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    void setPadding(QMargins padding);
    void setSurface(Surface surface);
    // A capsule hit shape instead of the whole rectangle.
    void setCapsule(bool capsule) { capsule_ = capsule; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    QColor colour_;
    QMargins padding_;
    Surface surface_;
    bool capsule_ = false;
};

// A font of the window's text at a pixel size and weight (QFont::Weight).
QFont windowFont(double pixelSize, int weight = QFont::Normal, double tracking = 0);

// A one-style text of the window's views, not read as markup.
QLabel* windowLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

// A vertical scroll area that lets the window's background show, with a thin pale scroll bar.
QScrollArea* clearScrollArea(QWidget* parent);

}  // namespace tarnbell
