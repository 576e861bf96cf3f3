#pragma once

// The booking browser's top-level window. It watches the input that reaches it or its web view
// (the view's render widget among them) and reports the kinds that mean the user is using
// the window: a mouse button pressed or dragged, a key pressed, the wheel turned. Moving the
// mouse, releasing a button or a key and changing modifiers do not count.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnbell {

class BookingInteractionWindow : public QWidget {
    Q_OBJECT

  public:
    BookingInteractionWindow();
    ~BookingInteractionWindow() override;

    // The widget whose input counts besides the window's own: the web view, whose render widget
    // (its focus proxy) receives the page's input.
    void setContent(QWidget* content);

    std::function<void()> onUserActivity;
    std::function<void()> onClose;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QPointer<QWidget> content_;
    // The last event counted: a propagated event reaches several widgets of the window.
    const QEvent* lastEvent_ = nullptr;
    unsigned long lastTimestamp_ = 0;
};

}  // namespace tarnbell
