#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

#include "shell/common/popover_surface.h"
#include "shell/window/window_model.h"

class QAbstractButton;
class QLabel;

namespace tarnbell {

// The cart popover: the booking attempt the window model keeps (what was tried, whether a hold
// was seen and how much of it is left, what the user should do) and the button that hands its
// booking window to the user. It keeps nothing of its own: a new snapshot or action error in
// the model rebuilds it, and once a second, while shown, the badge, the countdown and the closing
// note are evaluated again against the model's clock, so a hold turns to "Cart needs review" the
// moment it runs out. What a moment shows is a function of that moment alone (showMoment), so a
// test can draw any second of a hold. Main thread.
class CartStatusPanel : public PopoverSurface {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 440;
    static constexpr int TICK_MS = 1000;
    static constexpr const char* LAPSED_NOTE =
        "The last observed hold time has passed or is no longer reliable. Review Recreation.gov "
        "for the current result.";

    explicit CartStatusPanel(WindowModel& model, QWidget* parent = nullptr, bool dark = false);

    // The badge, countdown and closing note as they stand at `now` (seconds since 1970).
    void showMoment(double now);
    // "Observed hold: about 2m 5s remaining" for 125.7 s; the seconds are kept to 0 … 86400.
    static QString observedHoldText(double remainingSeconds);

    QString title() const;
    QString badge() const;
    // The countdown's text, none while it is not shown.
    std::optional<QString> countdown() const;
    QString closingNote() const;
    // None without an attempt.
    QAbstractButton* openButton() const { return open_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void rebuild();
    void buildAttempt(QWidget* body, const CartAttemptStatus& attempt, bool matched);
    void buildFooter(QWidget* body, const std::optional<CartAttemptStatus>& attempt);
    double now() const { return model_.clock()(); }

    WindowModel& model_;
    QLabel* title_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* badgeIcon_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* note_ = nullptr;
    QAbstractButton* open_ = nullptr;
    QTimer tick_;
};

}  // namespace tarnbell
