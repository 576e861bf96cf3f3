#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <string>

#include "shell/account/account_popover_model.h"
#include "shell/common/popover_surface.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnbell {

class AppGlassButton;

// The popover in which the user signs the booking browser in to Recreation.gov: the signed-in
// account with "Change account", or the e-mail and password form with "Sign In"; below it the
// hint while a sign-in is pending and the model's status line. It keeps nothing of its own: what
// shows follows from the sign-in state and the model.
//
// While shown it hands the model the sign-in state (on opening and at every change) and waits
// for a pending sign-in to be confirmed; closing it stops both. Main thread.
class AccountPopoverView : public PopoverSurface {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 300;
    static constexpr int CONFIRMATION_WAIT_MS = 45'000;
    static constexpr const char* PENDING_HINT =
        "Signing in\u2026 finish in the Recreation.gov window.";

    // `authState` is the booking browser's sign-in state as the window model holds it ("in",
    // "out" or "unknown"); `ink` colours the texts, `accent` the link and the Sign In button.
    AccountPopoverView(AccountSheetModel& model, std::string authState, QColor ink, QColor accent,
                       QWidget* parent = nullptr);

    // A new sign-in state from the window model.
    void setAuthState(const std::string& state);
    const std::string& authState() const { return authState_; }
    // How long a pending sign-in may go unconfirmed while the popover is open.
    void setConfirmationWait(int milliseconds) { confirmationWaitMs_ = milliseconds; }

    // Sign In is enabled: an e-mail, a password (or the saved one to reuse), no attempt pending.
    bool signInEnabled() const;
    bool showsSignedIn() const;

    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QAbstractButton* signInButton() const;
    QAbstractButton* changeAccountButton() const;
    QLabel* statusLine() const { return status_; }
    // The pending hint and the status line are showing.
    bool hintShown() const;
    bool statusShown() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();
    void signIn();
    // (Re)starts the wait for the current attempt, holding the sign-in state of this moment.
    void restartConfirmationWait();
    void confirmationWaitEnded();

    AccountSheetModel& model_;
    std::string authState_;
    QColor ink_;
    QColor accent_;
    int confirmationWaitMs_ = CONFIRMATION_WAIT_MS;

    QWidget* signedIn_ = nullptr;
    QLabel* savedAccount_ = nullptr;
    QPushButton* changeAccount_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    AppGlassButton* signIn_ = nullptr;
    QWidget* hint_ = nullptr;
    QWidget* statusBox_ = nullptr;
    QLabel* status_ = nullptr;

    QTimer confirmation_;
    std::optional<double> waitingFor_;  // the attempt the running wait is for
    std::string stateAtWaitStart_;
};

}  // namespace tarnbell
