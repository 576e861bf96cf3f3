/*
 * Draws the cart popover from the model's snapshot in two layers. The constructor makes the header
 * once, rebuild replaces the body below it to suit the attempt at hand, and showMoment fills in
 * what depends on the time. A model signal leads to rebuild, which ends in showMoment; a timer
 * tick goes straight to showMoment and makes no widgets. The label pointers are the shared state:
 * they point into the current body, and null means that the body has no such label.
 */
#include "shell/window/views/cart_status_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "shell/common/glass_button.h"
#include "shell/window/views/status_symbol.h"

namespace tarnbell {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Both levels must hold a value: an outcome alone is not a match. buildAttempt reads the
// reservation's id through both without testing again, so it relies on this answer.
bool isMatched(const CartAttemptStatus& attempt) {
    return attempt.reservationOutcome && attempt.reservationOutcome->matchingReservation;
}

// The title points at a string literal, so a Badge can be copied and returned freely with nothing
// to free.
struct Badge {
    const char* title;
    StatusSymbol symbol;
};

// A match outranks the phase, so a booked attempt reads "Booked" even while its phase is still
// inCart. needsReview leaves the switch for the return at the end, which also serves a value
// outside the listed phases.
Badge badgeFor(bool matched, CartStatusPhase phase) {
    if (matched) {
        return {"Booked", StatusSymbol::sealCheck};
    }
    switch (phase) {
        case CartStatusPhase::trying:
            return {"Adding to cart", StatusSymbol::cartPlus};
        case CartStatusPhase::inCart:
            return {"In cart", StatusSymbol::cartFill};
        case CartStatusPhase::customerControl:
            return {"Ready for your review", StatusSymbol::personCircle};
        case CartStatusPhase::needsReview:
            break;
    }
    return {"Cart needs review", StatusSymbol::exclamationCircle};
}

// A symbol and a title side by side.
QWidget* symbolLabel(StatusSymbol symbol, const QString& title, double pixels, QFont::Weight weight,
                     const QColor& colour, QWidget* parent, QLabel** iconOut = nullptr,
                     QLabel** textOut = nullptr) {
    // The icon and the text become children of this row, so deleting the row deletes both.
    // showMoment counts on the text's direct parent being the row, since it puts the accessible
    // name there.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(statusSymbolPixmap(symbol, pixels, colour));
    auto* text = PopoverSurface::text(title, pixels, weight, colour, row);
    text->setWordWrap(false);
    line->addWidget(icon);
    line->addWidget(text);
    // The stretch takes the spare width, which keeps the symbol and the title together at the
    // leading edge.
    line->addStretch(1);
    row->setAccessibleName(title);
    if (iconOut) {
        *iconOut = icon;
    }
    if (textOut) {
        *textOut = text;
    }
    return row;
}

// Hands back the label it was given, so a label can be made, made selectable and added to a layout
// in one expression.
QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// The title sits in the header, outside the replaceable body, so rebuild changes its text and
// keeps the widget.
CartStatusPanel::CartStatusPanel(WindowModel& model, QWidget* parent, bool dark)
    : PopoverSurface(parent, dark), model_(model) {
    setObjectName(QStringLiteral("cart-status-panel"));
    setAccessibleName(QStringLiteral("Cart status"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    title_ = text(QString(), 17, QFont::DemiBold, ink(), this);
    title_->setWordWrap(false);
    header->addWidget(title_);
    header->addStretch(1);
    addDoneButton(header);
    column->addLayout(header);

    // Both signals lead to a full rebuild. The second is needed because buildAttempt also shows
    // the model's action error, which can change while the attempt stays the same.
    connect(&model_, &WindowModel::cartStatusChanged, this, &CartStatusPanel::rebuild);
    connect(&model_, &WindowModel::bannersChanged, this, &CartStatusPanel::rebuild);
    // The timer gets its interval and its slot here but is not started; showEvent does that.
    tick_.setInterval(TICK_MS);
    connect(&tick_, &QTimer::timeout, this, [this] { showMoment(now()); });
    // Comes last because rebuild writes to title_ and adds the body to the layout installed above.
    rebuild();
}

QString CartStatusPanel::observedHoldText(double remainingSeconds) {
    // Negative values become 0 and anything over a day becomes 86400, which reads "1440m 0s". A
    // NaN passes the clamp, since its comparisons are false, and the finite test below turns it
    // into 0 before the cast to an integer, which would be undefined for NaN.
    const double limited = std::clamp(remainingSeconds, 0.0, 86400.0);
    // Rounds down, so 59.9 s reads "0m 59s" and the text does not promise more time than is left.
    const auto r = static_cast<long long>(std::floor(std::isfinite(limited) ? limited : 0));
    return QStringLiteral("Observed hold: about %1m %2s remaining").arg(r / 60).arg(r % 60);
}

void CartStatusPanel::rebuild() {
    // A hidden widget takes no room in a Qt layout, so the old body does not add to the panel's
    // height while its deletion waits for the event loop.
    if (body_) {
        // The open button may be the sender of the change that led here.
        body_->hide();
        body_->deleteLater();
    }
    // These pointed into the old body. Without an attempt they stay null, which showMoment and the
    // accessors test for; left as they were, they would dangle once the old body is deleted.
    badgeIcon_ = badge_ = countdown_ = note_ = nullptr;
    open_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    const std::optional<CartAttemptStatus>& attempt = model_.cartStatus().attempt;
    const bool matched = attempt && isMatched(*attempt);
    setText(title_, matched ? QStringLiteral("Reservation") : QStringLiteral("Cart"));
    if (!attempt) {
        column->addWidget(symbolLabel(StatusSymbol::cart, QStringLiteral("No cart to review"), 16,
                                      QFont::Medium, ink(), body_));
        column->addWidget(text(QStringLiteral("When TarnbellUSA tries to hold a match, its details "
                                              "will stay here while you finish on Recreation.gov."),
                               14, QFont::Normal, faded(ink(), SECONDARY), body_));
    } else {
        buildAttempt(body_, *attempt, matched);
    }
    // The footer goes with an unmatched attempt and with no attempt at all; a matched one ends
    // with its button and any action error.
    if (!matched) {
        buildFooter(body_, attempt);
    }
    layout()->addWidget(body_);
    // A child made after its parent was shown stays hidden until told otherwise.
    body_->show();
    // Fills in the labels that buildAttempt left empty, so the new body does not wait for the next
    // tick to show its badge and note.
    showMoment(now());
}

// Lays out the parts that hold for the whole life of a snapshot. The badge, the countdown and the
// closing note are made with empty text here, and showMoment gives them their content.
void CartStatusPanel::buildAttempt(QWidget* body, const CartAttemptStatus& attempt, bool matched) {
    // The cast is unchecked: rebuild must have given the body a QVBoxLayout before this call.
    // buildFooter depends on the same order.
    auto* column = static_cast<QVBoxLayout*>(body->layout());
    const QColor secondary = faded(ink(), SECONDARY);

    auto* timeline = new QWidget(body);
    auto* lines = new QVBoxLayout(timeline);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(10);
    lines->addWidget(symbolLabel(StatusSymbol::cart, QString(), 16, QFont::DemiBold, ink(),
                                 timeline, &badgeIcon_, &badge_));
    // Joining a list keeps the separator out when a part is empty: "Elk Flat" and "12" give "Elk
    // Flat · Site 12", while an empty campground gives "Site 12".
    QStringList place;
    if (!attempt.campground.empty()) {
        place << q(attempt.campground);
    }
    if (!attempt.site.empty()) {
        place << QStringLiteral("Site ") + q(attempt.site);
    }
    lines->addWidget(selectable(
        text(place.join(QStringLiteral(" \u00B7 ")), 16, QFont::Medium, ink(), timeline)));
    lines->addWidget(selectable(text(QStringLiteral("Check in ") + q(attempt.checkin) +
                                         QStringLiteral("\nCheck out ") + q(attempt.checkout),
                                     14, QFont::Normal, ink(), timeline)));
    countdown_ = text(QString(), 14, QFont::Normal, ink(), timeline);
    countdown_->setObjectName(QStringLiteral("cart-observed-countdown"));
    lines->addWidget(countdown_);
    // A match gets its reservation id and a fixed sentence, and note_ stays null; otherwise note_
    // is made and its wording can change from one tick to the next.
    if (matched) {
        QLabel* id =
            selectable(text(QStringLiteral("Reservation ") +
                                q(attempt.reservationOutcome->matchingReservation->record.id()),
                            14, QFont::Medium, ink(), timeline));
        id->setObjectName(QStringLiteral("confirmed-reservation-id"));
        lines->addWidget(id);
        lines->addWidget(text(QStringLiteral("A matching reservation for this campsite and these "
                                             "dates was confirmed on Recreation.gov."),
                              14, QFont::Normal, secondary, timeline));
    } else {
        note_ = text(QString(), 14, QFont::Normal, secondary, timeline);
        lines->addWidget(note_);
    }
    column->addWidget(timeline);

    auto* open = new AppGlassButton(
        matched ? QStringLiteral("Open booking browser") : QStringLiteral("Open cart"), true,
        AppGlassButtonShape::capsule, body);
    open->setObjectName(QStringLiteral("open-existing-cart"));
    open->setAccessibleName(open->text());
    open->setFont(font(13, QFont::DemiBold));
    // Without a window to open, the button stays in place but disabled, so openButton still
    // returns it.
    open->setEnabled(attempt.canOpenCart);
    connect(open, &QAbstractButton::clicked, this, [this] { model_.openCart(); });
    column->addWidget(open, 0, Qt::AlignLeft);
    open_ = open;

    // The error is read once per rebuild and sits right under the button it concerns.
    if (const std::optional<std::string>& error = model_.actionError()) {
        QLabel* shown = text(q(*error), 14, QFont::Normal, secondary, body);
        shown->setObjectName(QStringLiteral("cart-open-error"));
        column->addWidget(shown);
    }
    // An attempt that merely ended (a taken site, a refusal) leaves its window open: only a
    // closed or replaced window is said to be gone; the detail above says why it ended.
    if (!attempt.canOpenCart && !matched &&
        (attempt.phase == CartStatusPhase::trying || attempt.windowGone)) {
        column->addWidget(
            text(attempt.phase == CartStatusPhase::trying
                     ? QStringLiteral("The booking browser will be available when this attempt "
                                      "is ready for review.")
                     : QStringLiteral("There is no existing booking window for this result. "
                                      "This does not tell us whether you completed a "
                                      "reservation."),
                 14, QFont::Normal, secondary, body));
    }
}

void CartStatusPanel::buildFooter(QWidget* body, const std::optional<CartAttemptStatus>& attempt) {
    auto* column = static_cast<QVBoxLayout*>(body->layout());
    column->addWidget(rule(faded(ink(), 0.15), body));
    auto* footer = new QWidget(body);
    auto* lines = new QVBoxLayout(footer);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    const QColor secondary = faded(ink(), SECONDARY);
    // No attempt counts as no detection. The line about another device below is outside this test
    // and is part of the footer either way.
    if (!attempt || !attempt->bookingDetectionAvailable) {
        lines->addWidget(symbolLabel(StatusSymbol::wrench,
                                     QStringLiteral("Booking confirmation \u00B7 Coming soon"), 13,
                                     QFont::Medium, ink(), footer));
        lines->addWidget(
            text(QStringLiteral("TarnbellUSA does not yet verify completed reservations."), 14,
                 QFont::Normal, secondary, footer));
    }
    lines->addWidget(text(QStringLiteral("Finish on another device \u00B7 Coming soon"), 13,
                          QFont::Normal, secondary, footer));
    column->addWidget(footer);
}

// Reads the attempt from the model again and takes the time as an argument, so repeated calls with
// the same snapshot and time give the same texts.
void CartStatusPanel::showMoment(double now) {
    const std::optional<CartAttemptStatus>& attempt = model_.cartStatus().attempt;
    // Without a badge there is nothing to fill in, but the panel still has to be sized, because
    // rebuild may have just swapped a tall body for a short one.
    if (!attempt || !badge_) {
        fitToWidth(WIDTH);
        return;
    }
    const bool matched = isMatched(*attempt);
    // The phase as it counts at this moment, which can differ from the stored one. That difference
    // is what selects the lapsed note further down.
    const CartStatusPhase shown = attempt->effectivePhase(now);
    const Badge badge = badgeFor(matched, shown);
    setText(badge_, QString::fromUtf8(badge.title));
    badgeIcon_->setPixmap(statusSymbolPixmap(badge.symbol, 16, ink()));
    // The parent is the row made by symbolLabel, whose accessible name was set from an empty
    // title; without this, assistive tools would not get the badge's wording from the row.
    badge_->parentWidget()->setAccessibleName(badge_->text());

    // Stays empty for a match and for phases without a hold, and an empty value hides the
    // countdown line, so it leaves no gap in the column.
    std::optional<double> remaining;
    if (!matched &&
        (shown == CartStatusPhase::inCart || shown == CartStatusPhase::customerControl)) {
        remaining = attempt->remainingObservedSeconds(now);
    }
    countdown_->setHidden(!remaining);
    setText(countdown_, remaining ? observedHoldText(*remaining) : QString());

    // The first case that applies wins: an earlier confirmation that no longer matches, then a
    // hold that lapsed by the clock, then the attempt's own detail. If the stored phase is already
    // needsReview, the detail is shown, since it belongs to that result.
    if (note_) {
        QString note;
        if (attempt->reservationOutcome && attempt->reservationOutcome->lastConfirmedReservation) {
            note = QStringLiteral(
                "The previously confirmed reservation needs review. Its latest "
                "details no longer establish this stay.");
        } else if (shown == CartStatusPhase::needsReview &&
                   attempt->phase != CartStatusPhase::needsReview) {
            note = QString::fromUtf8(LAPSED_NOTE);
        } else {
            note = q(attempt->detail);
        }
        setText(note_, note);
    }
    // Runs after the texts and the hidden flag are set, because a longer note or a vanished
    // countdown changes the height needed.
    fitToWidth(WIDTH);
    update();
}

QString CartStatusPanel::title() const {
    return title_->text();
}

QString CartStatusPanel::badge() const {
    return badge_ ? badge_->text() : QString();
}

// isHidden looks at the label's own flag. isVisible would also be false while the panel itself is
// off screen, and a countdown that is due would then be reported as absent.
std::optional<QString> CartStatusPanel::countdown() const {
    if (!countdown_ || countdown_->isHidden()) {
        return std::nullopt;
    }
    return countdown_->text();
}

// Empty for a matched attempt and without an attempt, since neither has a note label.
QString CartStatusPanel::closingNote() const {
    return note_ ? note_->text() : QString();
}

// No tick runs while the panel is hidden, so its texts may be old; they are refreshed at once and
// not a second later.
void CartStatusPanel::showEvent(QShowEvent* event) {
    PopoverSurface::showEvent(event);
    showMoment(now());
    tick_.start();
}

// Stops the once-a-second work while nobody sees it. Model signals still rebuild a hidden panel.
void CartStatusPanel::hideEvent(QHideEvent* event) {
    PopoverSurface::hideEvent(event);
    tick_.stop();
}

}  // namespace tarnbell
