/*
 * Builds the header row and two banners and keeps their looks in step with the model and the
 * colour scheme. In WindowHeader the work is split in two: restyle() sets what depends on the
 * scheme or the cart label and ends in refresh(), which sets what follows the model's running,
 * armed, sound and sign-in states. Clicks leave as signals to the owner or as calls on the model,
 * and the model's signals lead back to these two methods. The banners hold no model; their owner
 * hands them the scheme and, for the error, the text.
 */
#include "shell/window/views/window_header.h"

#include <QHBoxLayout>
#include <QPainter>

#include "shell/common/glass_button.h"
#include "shell/common/glass_surface.h"
#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/window/views/line_symbol.h"
#include "shell/window/views/plain_button.h"
#include "shell/window/views/window_environment.h"

namespace tarnbell {

namespace {

// A filled circle of a fixed size.
class Dot : public QWidget {
  public:
    // The widget is rounded up to whole pixels so that a fractional circle fits: a size of 6.5
    // gives a 7 x 7 widget with a 6.5 circle in it.
    Dot(double size, QWidget* parent) : QWidget(parent), size_(size) {
        setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(0, 0, size_, size_));
    }

  private:
    double size_;
    QColor colour_;
};

// "Armed" on glass tinted with the accent: not a control, so it publishes no frame.
class ArmedBadge : public QWidget {
  public:
    explicit ArmedBadge(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(7);
        dot_ = new Dot(6, this);
        label_ = new QLabel(tr("Armed"), this);
        label_->setFont(windowFont(12, QFont::DemiBold));
        row->addWidget(dot_);
        row->addWidget(label_);
        // The layout's margins and contents alone decide the badge's size; the header row cannot
        // stretch it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setInks(const WindowInks& inks, bool dark) {
        dark_ = dark;
        accent_ = inks.accent;
        dot_->setColour(inks.accent);
        QPalette p = label_->palette();
        p.setColor(QPalette::WindowText, withOpacity(inks.ink, 0.85));
        label_->setPalette(p);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlassAppearance appearance;
        appearance.dark = dark_;
        paintGlassSurface(painter, QRectF(rect()), AppGlassShape::capsule(),
                          AppGlassMaterial::regular, withOpacity(accent_, 0.5), appearance);
    }

  private:
    Dot* dot_;
    QLabel* label_;
    QColor accent_;
    bool dark_ = false;
};

void setButtonInk(QWidget* button, const QColor& ink) {
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, ink);
    button->setPalette(p);
}

void setLabelInk(QLabel* label, const QColor& ink) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ink);
    label->setPalette(p);
}

}  // namespace

WindowInks WindowInks::forScheme(bool dark) {
    // This accent is the badge's in both schemes. The chip shares it only in the dark one; in the
    // light one the chip takes the ember colour.
    const QColor accent = colorFromHex(QStringLiteral("#E08D5A"));
    if (dark)
        return {Palette::mist(), accent, colorFromHex(QStringLiteral("#FFD60A")), accent};
    return {Palette::ink(), Palette::ember(), colorFromHex(QStringLiteral("#7A4E00")), accent};
}

// The model is kept by reference and must outlive the header's use of it; the environment is used
// only here, to publish the frames.
WindowHeader::WindowHeader(WindowModel& model, WindowEnvironment& environment, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);

    wordmark_ = new QLabel(tr("TARNBELL"), this);
    wordmark_->setFont(windowFont(11, QFont::DemiBold, 2.4));
    row->addWidget(wordmark_);
    row->addStretch(1);

    const QFont controlFont = windowFont(12, QFont::Medium);
    emailPreview_ =
        new AppGlassButton(tr("Email preview"), false, AppGlassButtonShape::capsule, this);
    emailPreview_->setFont(controlFont);
    emailPreview_->setObjectName(QStringLiteral("email-preview-button"));
    emailPreview_->setToolTip(tr("Review example alerts. Email delivery is not connected."));
    emailPreview_->setAccessibleName(tr("Email preview"));
    row->addWidget(emailPreview_);

    // Read before the button is made, which takes its first title from it.
    cartLabel_ = CartButtonLabel::of(model_.cartStatus());
    cartStatus_ = new AppGlassButton(cartLabel_.title, false, AppGlassButtonShape::capsule, this);
    cartStatus_->setFont(controlFont);
    cartStatus_->setObjectName(QStringLiteral("cart-status-button"));
    cartStatus_->setToolTip(tr("Review the latest cart status and return to the booking window."));
    row->addWidget(cartStatus_);

    stop_ = new PlainButton(tr("Stop"), 12, QFont::DemiBold, this);
    stop_->setPadding(QMargins(12, 6, 12, 6));
    stop_->setCapsule(true);
    row->addWidget(stop_);

    armed_ = new ArmedBadge(this);
    row->addWidget(armed_);

    sound_ = new AppGlassButton(QString(), false, AppGlassButtonShape::capsule, this);
    sound_->setFixedSize(24 + 2 * AppGlassButton::RING_MARGIN,
                         22 + 2 * AppGlassButton::RING_MARGIN);
    row->addWidget(sound_);

    signIn_ = new AppGlassButton(tr("Sign in"), true, AppGlassButtonShape::capsule, this);
    signIn_->setFont(windowFont(12, QFont::DemiBold));
    signIn_->setAccessibleName(tr("Sign in"));
    signIn_->setFixedHeight(22 + 2 * AppGlassButton::RING_MARGIN);
    // Measured from the text in the chip's own font, so the font has to be set first: the text's
    // advance, 16 more, and the ring margin on both sides.
    signIn_->setFixedWidth(QFontMetrics(signIn_->font()).horizontalAdvance(signIn_->text()) + 16 +
                           2 * AppGlassButton::RING_MARGIN);
    row->addWidget(signIn_);
    signedInPlaceholder_ = new QWidget(this);
    // Takes the chip's place once signed in, so the account popover still has a widget of a known
    // size to hang from.
    signedInPlaceholder_->setFixedSize(64, 22);
    row->addWidget(signedInPlaceholder_);

    // Published once although refresh() shows and hides some of them later: the environment
    // follows those changes by itself.
    environment.publishChromeFrame(wordmark_, QStringLiteral("wordmark"));
    environment.publishChromeFrame(emailPreview_, QStringLiteral("email-preview"));
    environment.publishChromeFrame(cartStatus_, QStringLiteral("cart-status"));
    environment.publishChromeFrame(stop_, QStringLiteral("stop"));
    environment.publishChromeFrame(sound_, QStringLiteral("sound"));
    environment.publishChromeFrame(signIn_, QStringLiteral("signin"));

    connect(emailPreview_, &QAbstractButton::clicked, this, &WindowHeader::emailPreviewRequested);
    connect(cartStatus_, &QAbstractButton::clicked, this, &WindowHeader::cartStatusRequested);
    connect(signIn_, &QAbstractButton::clicked, this, &WindowHeader::accountRequested);
    connect(stop_, &QAbstractButton::clicked, this, [this] { model_.stop(); });
    // Asks for the opposite of the present state and draws nothing here; the symbol changes when
    // the model's signals reach refresh().
    connect(sound_, &QAbstractButton::clicked, this, [this] { model_.mute(!model_.silent()); });
    // The three signals have one signature, which lets their pointers stand in one list.
    for (auto signal : {&WindowModel::runningChanged, &WindowModel::switchesChanged,
                        &WindowModel::authStateChanged})
        connect(&model_, signal, this, &WindowHeader::refresh);
    // The cart button's title follows the cart status ("Cart · Review" once an attempt shows).
    connect(&model_, &WindowModel::cartStatusChanged, this, [this] {
        cartLabel_ = CartButtonLabel::of(model_.cartStatus());
        // A full restyle, since the title and the symbol are set there and not in refresh().
        restyle();
    });
    // Comes last because it goes on into refresh(), and between them they touch the controls made
    // above.
    restyle();
}

void WindowHeader::setDark(bool dark) {
    if (dark == dark_)
        return;
    dark_ = dark;
    restyle();
}

void WindowHeader::setWatchingPhase(bool watching) {
    if (watching == watchingPhase_)
        return;
    watchingPhase_ = watching;
    refresh();
}

CartButtonLabel CartButtonLabel::of(const CartStatusSnapshot& status) {
    // Three cases in order. No attempt gives the plain "Cart" with the outline symbol. An attempt
    // whose outcome holds a matching reservation gives "Booked". An attempt with no outcome yet,
    // or with an outcome that matched nothing, falls through to the review title. The last two are
    // filled.
    if (!status.attempt)
        return {QObject::tr("Cart"), false};
    const auto& outcome = status.attempt->reservationOutcome;
    if (outcome && outcome->matchingReservation)
        return {QObject::tr("Booked"), true};
    return {QObject::tr("Cart \u00B7 Review"), true};
}

QWidget* WindowHeader::accountAnchor() const {
    // Asked relative to the header, so the answer holds even while the header itself is not on
    // screen. It changes with the sign-in state, so ask again at each opening.
    return signIn_->isVisibleTo(this) ? static_cast<QWidget*>(signIn_) : signedInPlaceholder_;
}

QWidget* WindowHeader::emailPreviewButton() const {
    return emailPreview_;
}

QWidget* WindowHeader::cartStatusButton() const {
    return cartStatus_;
}

// Sets again whatever carries a scheme colour or the cart label. Palettes alone are not enough:
// the symbols are drawn with their ink, so the icons have to be made anew as well.
void WindowHeader::restyle() {
    const WindowInks inks = WindowInks::forScheme(dark_);
    setLabelInk(wordmark_, withOpacity(inks.ink, 0.55));
    const QColor controlInk = withOpacity(inks.ink, 0.85);
    setButtonInk(emailPreview_, controlInk);
    QSize label;
    // The symbol, text, font and ink all go into the icon, and its size comes back through the
    // last argument for setIconSize(); without it the button would scale the picture to its
    // default icon size.
    emailPreview_->setIcon(lineSymbolLabelIcon(LineSymbol::envelope, 12, emailPreview_->text(),
                                               emailPreview_->font(), controlInk, &label));
    emailPreview_->setIconSize(label);
    setButtonInk(cartStatus_, controlInk);
    cartStatus_->setText(cartLabel_.title);
    cartStatus_->setAccessibleName(cartLabel_.title);
    const LineSymbol cart = cartLabel_.filled ? LineSymbol::cartFill : LineSymbol::cart;
    cartStatus_->setIcon(
        lineSymbolLabelIcon(cart, 12, cartLabel_.title, cartStatus_->font(), controlInk, &label));
    cartStatus_->setIconSize(label);
    // The new title may be wider or narrower, so the row is asked to lay the button out again.
    cartStatus_->updateGeometry();
    stop_->setColour(withOpacity(inks.ink, 0.7));
    // The member is a plain QWidget because the badge's class is local to these sources; the
    // constructor puts nothing but an ArmedBadge in it.
    static_cast<ArmedBadge*>(armed_)->setInks(inks, dark_);
    QPalette chip = signIn_->palette();
    chip.setColor(QPalette::Highlight, inks.signInAccent);
    signIn_->setPalette(chip);
    // The sound symbol's ink depends on the scheme too, and it is drawn there.
    refresh();
}

void WindowHeader::refresh() {
    const WindowInks inks = WindowInks::forScheme(dark_);
    stop_->setVisible(model_.running());
    // Both conditions count: an armed model shows no badge during the watching phase, and leaving
    // that phase brings it back.
    armed_->setVisible(model_.armed() && !watchingPhase_);
    const bool silent = model_.silent();
    const QColor soundInk = withOpacity(inks.ink, silent ? 0.5 : 0.85);
    const LineSymbol speaker = silent ? LineSymbol::speakerSlash : LineSymbol::speakerWave2;
    sound_->setIcon(lineSymbolIcon(speaker, 12, soundInk));
    sound_->setIconSize(lineSymbolSize(speaker, 12).toSize());
    // The tooltip tells the present state, while the accessible name tells what a click will do,
    // so the two read as opposites: "Sounds are off" goes with "Turn sounds on".
    sound_->setToolTip(silent ? tr("Sounds are off") : tr("Sounds are on"));
    sound_->setAccessibleName(silent ? tr("Turn sounds on") : tr("Turn sounds off"));
    // Only the exact state "in" counts as signed in; any other value shows the chip. The chip and
    // the placeholder are set from one flag, so one of them is shown and the other hidden.
    const bool signedIn = model_.authState() == "in";
    signIn_->setVisible(!signedIn);
    signedInPlaceholder_->setVisible(signedIn);
}

SignedOutBanner::SignedOutBanner(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 9, 20, 9);
    row->setSpacing(10);
    dot_ = new Dot(6, this);
    row->addWidget(dot_);
    text_ = new QLabel(tr("Not signed in to Recreation.gov. Matches can't be added to your cart."),
                       this);
    text_->setFont(windowFont(12.5, QFont::Medium));
    row->addWidget(text_);
    row->addStretch(1);
    signIn_ = new PlainButton(tr("Sign in"), 12, QFont::DemiBold, this);
    row->addWidget(signIn_);
    connect(signIn_, &QAbstractButton::clicked, this, &SignedOutBanner::signInRequested);
    // setDark() returns early when nothing changes, and dark_ starts as false. Setting it to true
    // first makes the call below go through and give the dot, text and button their first colours.
    dark_ = true;
    setDark(false);
}

void SignedOutBanner::setDark(bool dark) {
    if (dark == dark_)
        return;
    dark_ = dark;
    warning_ = WindowInks::forScheme(dark).warning;
    static_cast<Dot*>(dot_)->setColour(warning_);
    setLabelInk(text_, withOpacity(warning_, 0.9));
    signIn_->setColour(warning_);
    update();
}

void SignedOutBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A faint wash of the warning colour, a little stronger on the light scheme, with a line one
    // pixel high along the bottom edge.
    painter.fillRect(rect(), withOpacity(warning_, dark_ ? 0.07 : 0.10));
    painter.fillRect(QRectF(0, height() - 1, width(), 1), withOpacity(warning_, 0.15));
}

namespace {

// The error banner's glass: a rounded rectangle of regular glass behind its row.
class ErrorGlass : public QWidget {
  public:
    explicit ErrorGlass(QWidget* parent) : QWidget(parent) {}
    // Read at the next paint; whoever sets it must also call update().
    bool dark = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlassAppearance appearance;
        appearance.dark = dark;
        paintGlassSurface(painter, QRectF(rect()), AppGlassShape::rounded(10),
                          AppGlassMaterial::regular, std::nullopt, appearance);
    }
};

}  // namespace

ActionErrorBanner::ActionErrorBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("booking-action-error"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 0, 24, 8);
    panel_ = new ErrorGlass(this);
    // The outer margins stay clear, so the glass stands 24 in from the sides and 8 above the
    // bottom.
    outer->addWidget(panel_);
    auto* row = new QHBoxLayout(panel_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    text_ = new QLabel(panel_);
    text_->setFont(windowFont(13));
    text_->setWordWrap(true);
    // Without this QLabel guesses the format, and a message that looks like markup would be
    // rendered instead of shown as it came.
    text_->setTextFormat(Qt::PlainText);
    row->addWidget(text_, 1);
    dismiss_ = new PlainButton(tr("Dismiss"), 13, QFont::Normal, panel_);
    row->addWidget(dismiss_);
    connect(dismiss_, &QAbstractButton::clicked, this, &ActionErrorBanner::dismissed);
    // This setDark() has no early return, so the plain call is enough to set the first colours.
    setDark(false);
}

void ActionErrorBanner::setText(const QString& text) {
    text_->setText(text);
    // Screen readers get the message from the banner itself, so it has to change along with the
    // label.
    setAccessibleName(text);
}

void ActionErrorBanner::setDark(bool dark) {
    const QColor ink = WindowInks::forScheme(dark).ink;
    static_cast<ErrorGlass*>(panel_)->dark = dark;
    setLabelInk(text_, ink);
    dismiss_->setColour(ink);
    panel_->update();
}

}  // namespace tarnbell
