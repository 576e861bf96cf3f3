#pragma once

#include <QPointer>
#include <QWidget>

namespace tarnbell {

// A popover of the main window: a small floating panel that opens below the control it belongs
// to, with its arrow pointing up at the control, and closes on a click elsewhere or Escape.
class WindowPopover : public QWidget {
    Q_OBJECT

  public:
    static constexpr int ARROW_HEIGHT = 8;

    // Takes `content` as its own.
    WindowPopover(QWidget* content, bool dark, QWidget* parent);

    // Opens below `anchor`, centred on it, kept inside the anchor's window where it can be.
    void openBelow(QWidget* anchor);
    QWidget* content() const { return content_; }

  Q_SIGNALS:
    void closed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* content_;
    bool dark_;
    double arrowX_ = 0;
};

}  // namespace tarnbell
