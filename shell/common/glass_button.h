#pragma once

#include <optional>

#include <QAbstractButton>
#include <QTimer>

#include "shell/common/glass_surface.h"
#include "shell/common/scene_clock.h"

namespace tarnbell {

enum class AppGlassButtonShape { capsule, circle };

// A button drawn as glass: plain, or prominent (filled with the accent colour), in a capsule or a
// circle. The pointer's hover adds a faint white wash; a press darkens it with a short ease-out
// (at once under Reduce Motion); keyboard focus rings it in the accent colour; a disabled button
// dims its label while its glass keeps full strength.
class AppGlassButton : public QAbstractButton {
    Q_OBJECT

  public:
    // How far the focus ring reaches beyond the glass; the widget keeps this margin around it.
    static constexpr int RING_MARGIN = 3;
    static constexpr double PRESS_SECONDS = 0.12;

    AppGlassButton(const QString& text, bool prominent, AppGlassButtonShape shape,
                   QWidget* parent = nullptr, SceneClock clock = continuousSeconds);

    bool prominent() const { return prominent_; }
    AppGlassButtonShape shape() const { return shape_; }
    bool hovered() const { return hovered_; }
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    void setAppearance(std::optional<GlassAppearance> appearance);

    // The glass's outline inside the widget.
    QRectF glassRect() const;
    // The black press wash's opacity now: towards 0.15 while pressed, towards 0 after.
    double pressWash() const;
    double hoverWash() const { return isEnabled() && hovered_ ? 0.08 : 0; }
    double labelOpacity() const { return isEnabled() ? 1 : 0.35; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    void pressChanged(bool down);
    QPainterPath glassPath() const;

    bool prominent_;
    AppGlassButtonShape shape_;
    SceneClock clock_;
    bool hovered_ = false;
    bool reduceMotion_ = false;
    std::optional<GlassAppearance> appearance_;
    // The press wash eases from `washFrom` towards the pressed state's value from `washSince`.
    double washFrom_ = 0;
    double washSince_ = -1e9;
    bool washDown_ = false;
    QTimer animation_;
};

}  // namespace tarnbell
