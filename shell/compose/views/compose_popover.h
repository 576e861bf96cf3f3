#pragma once

#include <QPointer>
#include <QWidget>

namespace tarnbell {

// A popover of the compose form: a glass panel hung below the control that opens it, its arrow
// pointing up at the control, inside a widget of the form's window (the form's own, or the window
// where the form is too short to hold it). A press anywhere outside it, or Escape, closes it; a
// press on the opening control closes it without reaching the control, so the control does not
// open it again at once.
class ComposePopover : public QWidget {
    Q_OBJECT

  public:
    static constexpr int ARROW = 9;
    static constexpr int RADIUS = 14;

    // Takes `content` as its own. `host` is the widget the popover floats in.
    ComposePopover(QWidget* content, bool dark, QWidget* host);
    ~ComposePopover() override;

    // Opens below `anchor` (above it when the host has no room below), centred on it, kept
    // inside the host.
    void openBelow(QWidget* anchor);
    void close();
    QWidget* content() const { return content_; }
    QWidget* anchor() const { return anchor_; }
    void setDark(bool dark);
    // Lays the content out again after it changed its size, or the host after it was resized;
    // otherwise an open popover stays where it is.
    void refit();

  Q_SIGNALS:
    void closed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* content_;
    QPointer<QWidget> anchor_;
    bool dark_;
    double arrowX_ = 0;
    // Hung above the control: there was no room below it; or over it, with room on neither side.
    bool above_ = false;
    bool over_ = false;
    // The host's size when the popover was last placed.
    QSize placedIn_;
};

}  // namespace tarnbell
