#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnbell {

// Tells whether the window holding a widget can be seen: the widget is shown with all its
// ancestors, and its window is shown, not minimised and exposed. Reports the first answer once and
// afterwards only changes. There is no application-wide hidden state on the Linux desktop, so only
// the window counts.
class WindowVisibility : public QObject {
    Q_OBJECT

  public:
    WindowVisibility(QWidget* watched, std::function<void(bool)> onChange);

    std::optional<bool> lastValue() const { return lastValue_; }
    // Runs the check now (events call it too).
    void check();

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;

  private:
    void watchWindow();

    QPointer<QWidget> watched_;
    QPointer<QWidget> window_;
    QPointer<QObject> handle_;
    std::function<void(bool)> onChange_;
    std::optional<bool> lastValue_;
};

}  // namespace tarnbell
