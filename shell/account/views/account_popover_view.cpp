/*
 * Builds a popover that switches between a signed-in panel and a sign-in form, with a hint and a
 * status line beneath. Edits go straight to the model, and its changed() signal leads back to
 * refresh(), which works out visibility, texts and enabled states again from the model and
 * authState_. While the popover is visible, a timer limits the wait for a sign-in to be confirmed
 * and then asks the model to expire the attempt. Sign-in states that arrive while it is hidden are
 * held back, and showEvent() hands the model the latest one.
 */
#include "shell/account/views/account_popover_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/common/glass_button.h"
#include "shell/common/glass_surface.h"

namespace tarnbell {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A field without a border on a capsule of glass, 34 pixels tall, its text inset 14 at the sides.
QLineEdit* capsuleField(const QString& placeholder, const QColor& ink, QWidget* parent,
                        QVBoxLayout* into) {
    // The glass panel draws the capsule, so the field inside it gives up its own frame and
    // background.
    auto* glass = new AppGlassPanel(AppGlassMaterial::regular, AppGlassShape::capsule(),
                                    std::nullopt, parent);
    glass->setFixedHeight(34);
    auto* row = new QHBoxLayout(glass);
    row->setContentsMargins(14, 0, 14, 0);
    auto* field = new QLineEdit(glass);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    // Set once: refresh() later switches the password field's placeholder to "Password (saved)",
    // while the accessible name stays the same.
    field->setAccessibleName(placeholder);
    field->setFont(PopoverSurface::font(13));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = field->palette();
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::PlaceholderText, PopoverSurface::faded(ink, 0.45));
    p.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(p);
    row->addWidget(field);
    into->addWidget(glass);
    return field;
}

// Space above a piece that shows only sometimes: the piece in a box whose top margin is the space.
QWidget* spacedAbove(QWidget* piece, int space, QWidget* parent) {
    // Hiding the box takes the space away together with the piece; spacing added to the outer
    // column would remain as a gap. Callers therefore hide the box, not the piece.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, space, 0, 0);
    column->setSpacing(0);
    column->addWidget(piece);
    return box;
}

}  // namespace

// The base class is initialized before the members, so `ink` is still whole when its lightness is
// read and is moved into ink_ only afterwards.
AccountPopoverView::AccountPopoverView(AccountSheetModel& model, std::string authState, QColor ink,
                                       QColor accent, QWidget* parent)
    // A light ink stands on the dark sheet.
    : PopoverSurface(parent, ink.lightness() > 128),
      model_(model),
      authState_(std::move(authState)),
      ink_(std::move(ink)),
      accent_(std::move(accent)) {
    setAccessibleName(QStringLiteral("Recreation.gov account"));
    QPalette own = palette();
    own.setColor(QPalette::WindowText, ink_);
    setPalette(own);
    const QColor secondary = faded(ink_, SECONDARY);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);

    signedIn_ = new QWidget(this);
    auto* in = new QVBoxLayout(signedIn_);
    in->setContentsMargins(0, 0, 0, 0);
    in->setSpacing(6);
    in->addWidget(text(QStringLiteral("Signed in to Recreation.gov"), 12.5, QFont::Normal,
                       secondary, signedIn_));
    savedAccount_ = text(QString(), 13, QFont::Normal, ink_, signedIn_);
    // Leaves room for two lines, so a long address cannot stretch the popover further.
    savedAccount_->setMaximumHeight(savedAccount_->fontMetrics().lineSpacing() * 2);
    in->addWidget(savedAccount_);
    changeAccount_ = new QPushButton(QStringLiteral("Change account"), signedIn_);
    changeAccount_->setFlat(true);
    changeAccount_->setFont(font(12.5, QFont::Medium));
    changeAccount_->setCursor(Qt::PointingHandCursor);
    changeAccount_->setAccessibleName(QStringLiteral("Change account"));
    changeAccount_->setStyleSheet(
        QStringLiteral("QPushButton{border:none;padding:0;text-align:left;color:%1;}")
            .arg(accent_.name(QColor::HexArgb)));
    in->addSpacing(4);
    in->addWidget(changeAccount_, 0, Qt::AlignLeft);
    column->addWidget(signedIn_);

    form_ = new QWidget(this);
    auto* out = new QVBoxLayout(form_);
    out->setContentsMargins(0, 0, 0, 0);
    out->setSpacing(8);
    out->addWidget(text(QStringLiteral("Recreation.gov"), 12.5, QFont::Normal, secondary, form_));
    email_ = capsuleField(QStringLiteral("Email"), ink_, form_, out);
    email_->setText(q(model_.email()));
    password_ = capsuleField(QStringLiteral("Password"), ink_, form_, out);
    password_->setEchoMode(QLineEdit::Password);
    signIn_ =
        new AppGlassButton(QStringLiteral("Sign In"), true, AppGlassButtonShape::capsule, form_);
    signIn_->setFont(font(13, QFont::DemiBold));
    signIn_->setAccessibleName(QStringLiteral("Sign In"));
    // The widget's height includes a margin for the ring above and below, which leaves 24 pixels
    // for the button itself.
    signIn_->setFixedHeight(24 + 2 * AppGlassButton::RING_MARGIN);
    signIn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette tinted = signIn_->palette();
    tinted.setColor(QPalette::Highlight, accent_);
    tinted.setColor(QPalette::ButtonText, ink_);  // a disabled button shows its label in ink
    signIn_->setPalette(tinted);
    // The button's own top margin already adds to the gap, so it is taken off the 4 extra pixels.
    out->addSpacing(4 - AppGlassButton::RING_MARGIN);
    out->addWidget(signIn_);
    column->addWidget(form_);

    // hint_ is the box around the text, so refresh() shows and hides the text and its 10 pixels
    // together.
    hint_ = spacedAbove(text(QString::fromUtf8(PENDING_HINT), 12, QFont::Normal, secondary, this),
                        10, this);
    column->addWidget(hint_);
    column->addSpacing(14);
    column->addWidget(rule(faded(ink_, 0.12), this));
    column->addSpacing(14);
    status_ = text(QString(), 12, QFont::Normal, secondary, this);
    // Lets the user select and copy a failure's text.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBox_ = spacedAbove(status_, 10, this);
    column->addWidget(statusBox_);

    // textEdited fires for the user's typing but not for setText(), so what refresh() writes into
    // the fields is not sent back to the model as an edit.
    connect(email_, &QLineEdit::textEdited, this,
            [this](const QString& value) { model_.setEmail(value.toStdString()); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& value) { model_.setPassword(value.toStdString()); });
    connect(signIn_, &QAbstractButton::clicked, this, [this] { signIn(); });
    // Return in either field submits the form, as a sign-in form does, when Sign In could be
    // pressed.
    for (QLineEdit* field : {email_, password_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (signInEnabled())
                signIn();
        });
    }
    connect(changeAccount_, &QPushButton::clicked, this, [this] { model_.changeAccount(); });
    // A change of the attempt, whether started, cleared or replaced, restarts the wait for the new
    // value; other changes leave a running wait alone. While hidden no wait is started, since
    // showEvent() does that.
    connect(&model_, &AccountSheetModel::changed, this, [this] {
        if (isVisible() && model_.attemptedAt() != waitingFor_) {
            restartConfirmationWait();
        }
        refresh();
    });
    confirmation_.setSingleShot(true);
    // Qt's default coarse timer may fire up to 5% early, when the model would still find the
    // attempt too young to expire.
    confirmation_.setTimerType(Qt::PreciseTimer);
    connect(&confirmation_, &QTimer::timeout, this, [this] { confirmationWaitEnded(); });
    refresh();
}

QAbstractButton* AccountPopoverView::signInButton() const {
    return signIn_;
}

QAbstractButton* AccountPopoverView::changeAccountButton() const {
    return changeAccount_;
}

bool AccountPopoverView::showsSignedIn() const {
    // During an account change the form is shown even though the browser may still report the old
    // session as "in".
    return authState_ == "in" && !model_.changingAccount();
}

bool AccountPopoverView::signInEnabled() const {
    // An address of spaces alone counts as empty, as it does in the model's save(). A pending
    // attempt disables the button, so a second sign-in cannot start until the first is confirmed
    // or expires.
    return !QString::fromStdString(model_.email()).trimmed().isEmpty() &&
           (!model_.password().empty() || model_.canReuseSavedPassword()) && !model_.attemptedAt();
}

bool AccountPopoverView::hintShown() const {
    // isHidden() reads the widget's own flag, so the answer also holds while the popover itself is
    // not on screen; isVisible() would then be false in any case.
    return !hint_->isHidden();
}

bool AccountPopoverView::statusShown() const {
    return !statusBox_->isHidden();
}

void AccountPopoverView::setAuthState(const std::string& state) {
    if (state == authState_) {
        return;
    }
    authState_ = state;
    // While hidden, only authState_ is updated.
    if (isVisible()) {
        model_.authChanged(state);
    }
    // Needed even after authChanged(): authState_ belongs to this view, and the model emits
    // nothing when none of its own fields change.
    refresh();
}

void AccountPopoverView::refresh() {
    const bool in = showsSignedIn();
    signedIn_->setHidden(!in);
    form_->setHidden(in);
    savedAccount_->setHidden(model_.savedEmail().empty());
    setText(savedAccount_, QStringLiteral("Saved sign-in: ") + q(model_.savedEmail()));
    // The user's typing stays where it is; only a change from the model is written back.
    if (email_->text() != q(model_.email())) {
        // Setting the text moves the cursor to its end, which would disturb someone typing in the
        // middle of the address if it were done on every refresh.
        email_->setText(q(model_.email()));
    }
    if (password_->text() != q(model_.password())) {
        password_->setText(q(model_.password()));
    }
    password_->setPlaceholderText(model_.canReuseSavedPassword()
                                      ? QStringLiteral("Password (saved)")
                                      : QStringLiteral("Password"));
    signIn_->setEnabled(signInEnabled());
    // Shown only on the form, from the moment an attempt is recorded until it is confirmed,
    // expires or is cleared.
    hint_->setHidden(in || !model_.attemptedAt());
    statusBox_->setHidden(model_.status().empty());
    setText(status_, q(model_.status()));
    // Comes last because the height depends on which pieces are shown and on how their new texts
    // wrap.
    fitToWidth(WIDTH);
}

void AccountPopoverView::signIn() {
    if (!signInEnabled()) {
        return;
    }
    // save() also returns true when the stored password is to be used. When it returns false it
    // has already put the reason in the status line.
    if (model_.save()) {
        model_.signIn();
    }
}

void AccountPopoverView::showEvent(QShowEvent* event) {
    PopoverSurface::showEvent(event);
    // Goes before the wait is started: if the sign-in was confirmed while the popover was hidden,
    // this clears the attempt and no timer is needed.
    model_.authChanged(authState_);
    restartConfirmationWait();
    refresh();
}

void AccountPopoverView::hideEvent(QHideEvent* event) {
    PopoverSurface::hideEvent(event);
    // The attempt stays recorded; a reopening waits afresh.
    confirmation_.stop();
    waitingFor_.reset();
}

void AccountPopoverView::restartConfirmationWait() {
    confirmation_.stop();
    // Keeps the attempt's time as its identity, so that a time-out can tell whether the model
    // still holds the same attempt.
    waitingFor_ = model_.attemptedAt();
    stateAtWaitStart_ = authState_;
    if (waitingFor_) {
        confirmation_.start(confirmationWaitMs_);
    }
}

void AccountPopoverView::confirmationWaitEnded() {
    // Nothing expires when no attempt is awaited, when another has taken its place, or when the
    // session was already "in" as the wait began.
    if (!waitingFor_ || model_.attemptedAt() != waitingFor_ || stateAtWaitStart_ == "in") {
        return;
    }
    // The model judges by its own 45 seconds: at an age of 44.9 the attempt stays, and the look a
    // second later, at about 45.9, expires it. The timer is single-shot, so that second look has
    // to be started explicitly.
    model_.expireStaleAttempt(stateAtWaitStart_);
    if (model_.attemptedAt() == waitingFor_) {
        // The model's own clock has not yet seen the whole wait go by (the two clocks differ by
        // a moment); look again shortly.
        confirmation_.start(1000);
    }
}

}  // namespace tarnbell
