#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include "shell/window/window_model.h"

namespace tarnbell {

class AppGlassButton;
class PlainButton;
class WindowEnvironment;

// The header's and banners' colours, by the window's colour scheme.
struct WindowInks {
    QColor ink;           // text and symbols of the header and the error banner
    QColor signInAccent;  // the "Sign in" chip
    QColor warning;       // the signed-out banner
    QColor accent;        // the armed badge

    static WindowInks forScheme(bool dark);
};

// The cart status button's title and symbol from the cart attempt: "Booked" once a matching
// reservation is seen, "Cart" with no attempt, "Cart · Review" otherwise.
struct CartButtonLabel {
    QString title;
    bool filled = false;  // the filled cart symbol while an attempt exists

    static CartButtonLabel of(const CartStatusSnapshot& status);
};

// The header row: the wordmark, the e-mail preview and cart status buttons, "Stop" while a watch
// runs, the armed badge (not in the watching phase), the sound toggle and the account area (the
// "Sign in" chip, or a placeholder once signed in). It asks the window to open its popovers and
// sends "Stop" and the sound toggle to the model's actions. Every control but the badge
// publishes its frame.
class WindowHeader : public QWidget {
    Q_OBJECT

  public:
    WindowHeader(WindowModel& model, WindowEnvironment& environment, QWidget* parent = nullptr);

    void setDark(bool dark);
    // The armed badge hides in the watching phase.
    void setWatchingPhase(bool watching);
    // The control the account popover hangs from: the chip, or the placeholder.
    QWidget* accountAnchor() const;
    QWidget* emailPreviewButton() const;
    QWidget* cartStatusButton() const;

  Q_SIGNALS:
    void emailPreviewRequested();
    void cartStatusRequested();
    void accountRequested();

  private:
    void refresh();
    void restyle();

    WindowModel& model_;
    bool dark_ = false;
    bool watchingPhase_ = false;
    CartButtonLabel cartLabel_{QStringLiteral("Cart"), false};
    QLabel* wordmark_;
    AppGlassButton* emailPreview_;
    AppGlassButton* cartStatus_;
    PlainButton* stop_;
    QWidget* armed_;
    AppGlassButton* sound_;
    AppGlassButton* signIn_;
    QWidget* signedInPlaceholder_;
};

// "Not signed in to Recreation.gov…" while a watch runs signed out, with its "Sign in" button.
class SignedOutBanner : public QWidget {
    Q_OBJECT

  public:
    explicit SignedOutBanner(QWidget* parent = nullptr);
    void setDark(bool dark);
    QColor warning() const { return warning_; }

  Q_SIGNALS:
    void signInRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool dark_ = false;
    QColor warning_;
    QLabel* text_;
    PlainButton* signIn_;
    QWidget* dot_;
};

// The last failed booking or cart action, verbatim and wrapped, with "Dismiss".
class ActionErrorBanner : public QWidget {
    Q_OBJECT

  public:
    explicit ActionErrorBanner(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_->text(); }
    void setDark(bool dark);

  Q_SIGNALS:
    void dismissed();

  private:
    QWidget* panel_;
    QLabel* text_;
    PlainButton* dismiss_;
};

}  // namespace tarnbell
