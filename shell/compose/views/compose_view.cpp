/*
 * Shows the compose form and keeps it in step with the model. build() makes the fixed widgets
 * once, restyle() gives them their colours, refresh() copies the model's state into them, and
 * layoutChildren() places most of them by hand. Input is written to the model, whose changed
 * signal comes back through modelChanged(), which rebuilds the draft blocks when the stack changed
 * and refreshes the rest. A start runs from pressStart() through a timed pause to the model's
 * startWatching(), and can be called off until that pause ends. Custom painters read colours and
 * model values while painting, so for them an update() is enough.
 */
#include "shell/compose/views/compose_view.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <cmath>

#include "shell/common/day_texts.h"
#include "shell/common/elided_text.h"
#include "shell/common/glass_button.h"
#include "shell/common/glass_surface.h"
#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/compose/views/calendar_card.h"
#include "shell/compose/views/compose_look.h"
#include "shell/compose/views/compose_popover.h"
#include "shell/compose/views/draft_block.h"
#include "shell/compose/views/glass_segments.h"
#include "shell/compose/views/site_filter_panel.h"

namespace tarnbell {

namespace {

constexpr int PADDING = 40;
constexpr int TOOLBAR_TOP = 40;
constexpr int TOOLBAR_GAP = 16;
// The height of the visible capsule only. The glass buttons are made taller and wider than this by
// RING_MARGIN on each side, which the layout has to allow for.
constexpr int BUTTON_HEIGHT = 38;
constexpr int SUGGESTIONS_WIDTH = 384;
constexpr int START_WIDTH = 168;
constexpr int CALENDAR_PADDING = 18;

// build() picks one with placeholderDraw_ % 5, so the 5 there must change with the number of names
// here.
const char* const PLACEHOLDERS[] = {"Upper Pines", "Lower Pines", "North Pines", "Tuolumne Meadows",
                                    "Wawona"};

// Edits a copy of the label's own palette, so the other colour roles stay as they were.
void colourLabel(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

GlassAppearance appearanceFor(bool dark) {
    GlassAppearance appearance;
    appearance.dark = dark;
    return appearance;
}

// The calendar card with the padding it has in its popover.
class PaddedCard : public QWidget {
  public:
    // The layout keeps an equal margin on all four sides. The fixed width is the card's width plus
    // both side paddings, CalendarCard::WIDTH + 36, while the height is left to the layout.
    PaddedCard(CalendarCard* card, QWidget* parent) : QWidget(parent), card_(card) {
        card_->setParent(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(CALENDAR_PADDING, CALENDAR_PADDING, CALENDAR_PADDING,
                                   CALENDAR_PADDING);
        layout->addWidget(card_);
        setFixedWidth(CalendarCard::WIDTH + 2 * CALENDAR_PADDING);
    }
    // The way back from a popover's content to the calendar: ComposeView::calendarCard() casts the
    // content to PaddedCard and asks for this.
    CalendarCard* card() const { return card_; }

  private:
    CalendarCard* card_;
};

}  // namespace

// The campground suggestions' glass. It hangs over the rows below the bar, so it fills its widget
// and casts no shadow: a shadow spread past the widget would be cut into a box at its corners.
class SuggestionPanel : public QWidget {
  public:
    explicit SuggestionPanel(QWidget* parent) : QWidget(parent) {}
    void setAppearance(const GlassAppearance& appearance) {
        appearance_ = appearance;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintGlassSurface(painter, QRectF(rect()), AppGlassShape::rounded(14),
                          AppGlassMaterial::regular, std::nullopt, appearance_, 0);
    }

  private:
    GlassAppearance appearance_;
};

// The model is held by reference and must outlive the form. A null `settings` falls back to the
// application's default QSettings. The placeholder draw lies between 0 and 999, so the remainder
// taken from it in build() is never negative.
ComposeView::ComposeView(ComposeModel& model, QColor accent, std::function<void(int)> spinChanged,
                         std::function<void()> signIn, QWidget* parent,
                         std::shared_ptr<QSettings> settings, SceneClock clock)
    : QWidget(parent),
      model_(model),
      accent_(std::move(accent)),
      spinChanged_(std::move(spinChanged)),
      signIn_(std::move(signIn)),
      settings_(settings ? std::move(settings) : std::make_shared<QSettings>()),
      clock_(std::move(clock)),
      placeholderDraw_(static_cast<int>(QRandomGenerator::global()->bounded(1000))) {
    setAccessibleName(QStringLiteral("Compose searches"));
    // Gives the fade the stored plate before build() makes the buttons that read it while
    // painting.
    plateFade_.select(static_cast<int>(plate()), clock_());
    // Ticks about sixty times a second, and only while a fade runs. The buttons are asked to
    // repaint before the fade is checked, so the tick that stops the timer still schedules one
    // last paint, in the final state.
    plateAnimation_.setInterval(16);
    connect(&plateAnimation_, &QTimer::timeout, this, [this] {
        for (ComposePlainButton* button : plateButtons_) {
            button->update();
        }
        if (!plateFade_.fading(clock_())) {
            plateAnimation_.stop();
        }
    });
    // Has to come before the model connection and refresh(), since both use the widgets it makes.
    build();
    connect(&model_, &ComposeModel::changed, this, &ComposeView::modelChanged);
    rebuildBlocks();
    refresh();
}

// The site popover floats in the form and goes with it, but the calendar's host is the window, so
// it is deleted by hand. If the window deleted it first, the guarded pointer reads null and the
// delete does nothing.
ComposeView::~ComposeView() {
    qApp->removeEventFilter(this);
    // The calendar floats in the window, which may outlive the form.
    delete nightsPopover_.data();
}

// An explicit scheme from setColorScheme() wins; without one, the mineral plate means dark and the
// orange plate light.
bool ComposeView::dark() const {
    return schemeOverride_.value_or(plate() == ComposePlate::mineral);
}

// Sampled from the clock on each call, so every repaint during a fade gets the value for that
// moment.
double ComposeView::plateSelectedness(ComposePlate plate) const {
    return plateFade_.selectedness(static_cast<int>(plate), clock_(), reduceMotion_);
}

// The site panel's controls are not reached from here: toggleSite() hands them the setting when it
// builds the panel.
void ComposeView::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    for (AppGlassButton* button : {add_, start_}) {
        button->setReduceMotion(reduce);
    }
    for (ComposePlainButton* button : plateButtons_) {
        button->update();
    }
}

// Read from the settings on every call and not cached, so storing a new value is all it takes to
// change the plate. With nothing stored the answer starts from "orange".
ComposePlate ComposeView::plate() const {
    return composePlateFromStored(
        settings_->value(QStringLiteral("composePlate"), QStringLiteral("orange"))
            .toString()
            .toStdString());
}

QColor ComposeView::ink() const {
    return composeInk(dark());
}

QWidget* ComposeView::capsuleBar() const {
    return bar_;
}

// Called once, by the constructor. It makes the widgets without their colours and texts:
// restyle(), called at the end, sets the colours, and refresh() fills in what depends on the
// model.
void ComposeView::build() {
    // The plate switch, top-left.
    plateSwitch_ = new QWidget(this);
    plateSwitch_->setAccessibleName(QStringLiteral("Plate"));
    for (ComposePlate plate : {ComposePlate::orange, ComposePlate::mineral}) {
        const bool sun = plate == ComposePlate::orange;
        // The painter asks for ink() and the fade at paint time instead of capturing them. A
        // symbol goes from 0.55 opacity when unselected (0.55 + 0.45 × 0) to 1.0 when fully
        // selected.
        auto* button = new ComposePlainButton(
            sun ? QStringLiteral("Light") : QStringLiteral("Dark"),
            [this, plate, sun](QPainter& p, const QRectF& r, const ComposePlainButton&) {
                const double selected = plateSelectedness(plate);
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(ink(), 0.12 * selected));
                p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
                paintComposeSymbol(p, sun ? ComposeSymbol::sun : ComposeSymbol::moon, r, 11,
                                   withOpacity(ink(), 0.55 + 0.45 * selected), true);
            },
            plateSwitch_);
        button->setToolTip(button->accessibleName());
        button->setCheckable(true);
        // The first button covers x 3 to 31 and the second 33 to 61, which leaves the same margin
        // of 3 at both ends of the 64-wide switch and a gap of 2 between them.
        button->setGeometry(3 + (sun ? 0 : 30), 3, 28, 24);
        connect(button, &QAbstractButton::clicked, this, [this, plate] { choosePlate(plate); });
        plateButtons_.push_back(button);
    }
    plateSwitch_->resize(64, 30);

    // The capsule bar: nights, campground, site filter.
    bar_ = new QWidget(this);
    // The bar's width never changes. The nights and filter buttons get fixed widths from refresh()
    // and the field box has the only stretch, so a longer caption on either side takes its room
    // from the field.
    bar_->setFixedSize(BAR_WIDTH, BAR_HEIGHT);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    nightsButton_ = new ComposePlainButton(
        QStringLiteral("Nights"),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton&) {
            // The offsets here (18 inset, 13 icon, 8 gap, 18 at the end) are the same ones
            // refresh() adds up to size this button. Change them together, or the caption is cut
            // off or leaves a gap.
            paintComposeSymbol(p, ComposeSymbol::calendar, QRectF(18, 0, 13, r.height()), 13,
                               withOpacity(ink(), 0.6));
            p.setFont(composeFont(13, QFont::Medium));
            p.setPen(withOpacity(ink(), model_.pendingStart() ? 1.0 : 0.75));
            p.drawText(QRectF(18 + 13 + 8, 0, r.width() - 39 - 18, r.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, nightsCaption());
        },
        bar_);
    row->addWidget(nightsButton_);
    // The line has no painter of its own: it fills itself with its palette's Window colour, which
    // restyle() sets.
    auto divider = [&] {
        auto* line = new QWidget(bar_);
        line->setFixedSize(1, 22);
        line->setAutoFillBackground(true);
        dividers_.push_back(line);
        return line;
    };
    row->addWidget(divider());
    fieldBox_ = new QWidget(bar_);
    auto* fieldRow = new QHBoxLayout(fieldBox_);
    fieldRow->setContentsMargins(18, 0, 18, 0);
    fieldRow->setSpacing(8);
    // A button only for the sake of its painter: it takes no focus and lets mouse presses through.
    // It shows a tent once a campground is chosen and a magnifying glass until then.
    fieldIcon_ = new ComposePlainButton(
        QString(),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton&) {
            paintComposeSymbol(
                p, model_.chosenCampground() ? ComposeSymbol::tent : ComposeSymbol::magnifyingGlass,
                r, 12, withOpacity(ink(), 0.6), true);
        },
        fieldBox_);
    fieldIcon_->setFocusPolicy(Qt::NoFocus);
    fieldIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    fieldIcon_->setFixedSize(14, BAR_HEIGHT);
    // A chosen name too long for the field ends in "…" until the field is edited.
    field_ = new ElidingLineEdit(fieldBox_);
    field_->setFrame(false);
    field_->setFont(composeFont(13));
    field_->setAccessibleName(QStringLiteral("Campground"));
    field_->setPlaceholderText(QString::fromLatin1(PLACEHOLDERS[placeholderDraw_ % 5]));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->installEventFilter(this);
    // textEdited fires for the user's typing but not for setText(), so when refresh() writes the
    // model's query into the field it does not come back here as an edit.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::string value = text.toStdString();
        model_.setCampgroundQuery(value);
        // Typing over a chosen name un-chooses it.
        if (model_.chosenCampground() && *model_.chosenCampground() != value) {
            model_.setChosenCampground(std::nullopt);
        }
        // The old highlight belonged to the list for the previous text, so each edit starts again
        // from the first row.
        highlighted_ = 0;
        refreshSuggestions();
    });
    clear_ = new ComposePlainButton(
        QStringLiteral("Clear campground"),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton&) {
            paintComposeSymbol(p, ComposeSymbol::clearCircle, r, 12, withOpacity(ink(), 0.45));
        },
        fieldBox_);
    clear_->setFixedSize(18, 18);
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        model_.setChosenCampground(std::nullopt);
        model_.setCampgroundQuery("");
    });
    fieldRow->addWidget(fieldIcon_);
    fieldRow->addWidget(field_, 1);
    fieldRow->addWidget(clear_);
    row->addWidget(fieldBox_, 1);
    row->addWidget(divider());
    // Draws from left to right, moving x along by each part's width and gap: 18 inset, 12 icon, 8,
    // caption, 8, 9 chevron. refresh() sizes the button with the same figures plus 14 at the right
    // end, so the two must stay in step.
    filterButton_ = new ComposePlainButton(
        QStringLiteral("Site filter"),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton&) {
            const QString caption = filterCaption();
            const QFont font = composeFont(13, QFont::Medium);
            const double textWidth = QFontMetricsF(font).horizontalAdvance(caption);
            double x = 18;
            paintComposeSymbol(p, ComposeSymbol::filter, QRectF(x, 0, 12, r.height()), 12,
                               withOpacity(ink(), 0.6), true);
            x += 12 + 8;
            p.setFont(font);
            // The filter that accepts anything is drawn fainter, as a default; a filter the user
            // narrowed gets full ink.
            p.setPen(withOpacity(ink(), model_.pendingFilter() == SiteFilter::any() ? 0.75 : 1.0));
            // The extra 1 leaves room for the fraction in the measured width, so the last letter
            // is not clipped.
            p.drawText(QRectF(x, 0, textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       caption);
            x += textWidth + 8;
            paintComposeSymbol(p, ComposeSymbol::chevronDown, QRectF(x, 0, 9, r.height()), 9,
                               withOpacity(ink(), 0.5), true);
        },
        bar_);
    row->addWidget(filterButton_);
    connect(nightsButton_, &QAbstractButton::clicked, this, &ComposeView::toggleNights);
    connect(filterButton_, &QAbstractButton::clicked, this, &ComposeView::toggleSite);

    // The glass buttons carry their whole label as one picture in the form's own colours; their
    // names are for the accessibility tree.
    add_ = new AppGlassButton(QString(), false, AppGlassButtonShape::capsule, this);
    add_->setObjectName(QStringLiteral("add-search"));
    // Reached by Tab only: a click adds the search and leaves the keyboard where it was.
    add_->setFocusPolicy(Qt::TabFocus);
    connect(add_, &QAbstractButton::clicked, this, [this] { model_.addPending(); });

    filterError_ = new QLabel(this);
    filterError_->setFont(composeFont(12));
    filterError_->setWordWrap(true);
    filterError_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    draftList_ = new QWidget(this);
    startErrors_ = new QLabel(this);
    startErrors_->setFont(composeFont(12));
    startErrors_->setWordWrap(true);
    startErrors_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    startErrors_->setObjectName(QStringLiteral("start-errors"));

    // The start panel, above the horizon.
    startPanel_ = new QWidget(this);
    start_ = new AppGlassButton(QString(), true, AppGlassButtonShape::capsule, startPanel_);
    start_->setObjectName(QStringLiteral("start-watching"));
    start_->setAccessibleName(QStringLiteral("Start Watching"));
    start_->setFixedSize(START_WIDTH + 2 * AppGlassButton::RING_MARGIN,
                         BUTTON_HEIGHT + 2 * AppGlassButton::RING_MARGIN);
    // Reached by Tab; a click does not leave the keyboard on it.
    start_->setFocusPolicy(Qt::TabFocus);
    start_->installEventFilter(this);
    connect(start_, &QAbstractButton::clicked, this, &ComposeView::pressStart);
    auto* caption = new QWidget(startPanel_);
    caption->setObjectName(QStringLiteral("caption-line"));
    auto* captionRow = new QHBoxLayout(caption);
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->setSpacing(5);
    // The sentence stands on either side of the button. Signed out, it follows the button, reading
    // "Sign in and a site that opens goes in your Recreation.gov cart."; otherwise it comes before
    // it. refresh() shows one label or the other.
    captionBefore_ = new QLabel(caption);
    captionAfter_ = new QLabel(caption);
    for (QLabel* label : {captionBefore_, captionAfter_}) {
        label->setFont(composeFont(12.5));
    }
    captionButton_ = new ComposePlainButton(
        QString(),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton& b) {
            p.setFont(composeFont(12.5, QFont::Medium));
            p.setPen(composeAccent(dark()));
            p.drawText(r, Qt::AlignCenter, b.text());
        },
        caption);
    // Decides by the model's state at the moment of the click, not by the text on the button. The
    // sign-in callback is optional, and without one the click does nothing.
    connect(captionButton_, &QAbstractButton::clicked, this, [this] {
        if (model_.armAvailability() == ComposeModel::ArmAvailability::signedOut) {
            if (signIn_) {
                signIn_();
            }
        } else {
            model_.toggleWatchOnly();
        }
    });
    captionRow->addWidget(captionBefore_);
    captionRow->addWidget(captionButton_);
    captionRow->addWidget(captionAfter_);

    // The suggestions hang below the bar, over the rows under it.
    suggestions_ = new SuggestionPanel(this);
    suggestions_->setObjectName(QStringLiteral("campground-suggestions"));
    auto* list = new QVBoxLayout(suggestions_);
    list->setContentsMargins(6, 6, 6, 6);
    list->setSpacing(2);
    suggestions_->hide();

    // The suggestions are shown only while the field has the keyboard, so focus entering or
    // leaving it has to recompute them. The signal covers the whole application, hence the check
    // that the field is involved.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (before == field_ || now == field_) {
            refreshSuggestions();
        }
    });
    // Must stay last, because it uses the widgets made above without checking them for null.
    restyle();
}

// Applies the current scheme to everything that stores a colour, then repaints all descendants for
// the painters that read ink() as they draw. The labels of the add and start buttons are pictures
// already drawn in a colour, and only refresh() redraws those, so a call here is followed by a
// refresh().
void ComposeView::restyle() {
    const bool isDark = dark();
    for (QWidget* line : dividers_) {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, withOpacity(ink(), 0.14));
        line->setPalette(palette);
    }
    suggestions_->setAppearance(appearanceFor(isDark));
    QPalette fieldPalette = field_->palette();
    fieldPalette.setColor(QPalette::Text, ink());
    // A transparent base lets the bar's glass, which the form paints underneath, show through the
    // field.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::PlaceholderText, withOpacity(ink(), 0.45));
    field_->setPalette(fieldPalette);
    colourLabel(filterError_, withOpacity(ink(), 0.8));
    colourLabel(startErrors_,
                colorFromHex(isDark ? QStringLiteral("#E7BD85") : QStringLiteral("#8A4B00")));
    colourLabel(captionBefore_, withOpacity(ink(), 0.7));
    colourLabel(captionAfter_, withOpacity(ink(), 0.7));
    for (AppGlassButton* button : {add_, start_}) {
        button->setAppearance(appearanceFor(isDark));
    }
    QPalette startPalette = start_->palette();
    startPalette.setColor(QPalette::Highlight, composeAccent(isDark));
    start_->setPalette(startPalette);
    QPalette addPalette = add_->palette();
    addPalette.setColor(QPalette::Highlight, composeAccent(isDark));
    add_->setPalette(addPalette);
    // Each popover is null until it is first opened.
    if (nightsPopover_) {
        nightsPopover_->setDark(isDark);
    }
    if (sitePopover_) {
        sitePopover_->setDark(isDark);
    }
    // A block is given its scheme when it is constructed, so a new scheme means new blocks.
    rebuildBlocks();
    for (QWidget* child : findChildren<QWidget*>()) {
        child->update();
    }
}

// True forces dark, false forces light, and no value goes back to following the plate.
void ComposeView::setColorScheme(std::optional<bool> dark) {
    schemeOverride_ = dark;
    restyle();
    refresh();
}

// The frame is in the window's coordinates; startPanelCentreY() converts it to the form's.
void ComposeView::setVistaFrame(const QRectF& frame) {
    vistaFrame_ = frame;
    layoutChildren();
}

// Skipping blockOrigins is essential: refresh() ends in a layout, which queues
// collectBlockOrigins(), which sets that same field, so reacting to it could keep the form
// refreshing without end. The other two skipped fields change nothing that is drawn here. A stack
// change rebuilds the blocks first, because refresh() lays them out.
void ComposeView::modelChanged(ComposeModel::Field field) {
    if (field == ComposeModel::Field::stack) {
        rebuildBlocks();
    }
    if (field == ComposeModel::Field::blockOrigins || field == ComposeModel::Field::nextID ||
        field == ComposeModel::Field::onStarted) {
        return;
    }
    refresh();
}

// Passes through three stages: a prompt with no check-in, the check-in followed by a dash while
// the check-out is open, then the whole stay with its minimum-stay wording. The painter, the
// button's width and its accessible description all use this text, so they agree.
QString ComposeView::nightsCaption() const {
    const auto& start = model_.pendingStart();
    const auto& end = model_.pendingEnd();
    if (!start) {
        return QStringLiteral("Pick your nights");
    }
    if (!end) {
        return QString::fromStdString(shortDayCaption(*start)) + QStringLiteral(" –");
    }
    const int nights = nightsBetween(*start, *end);
    return QString::fromStdString(stayCaption(*start, *end) + " · " +
                                  minimumStayWording(model_.minNights(), nights));
}

// An RV carries its length, as in "RV · 25 ft"; a missing length reads as 0. The switch has no
// default, so a compiler that warns about unhandled values can point out a newly added kind.
QString ComposeView::filterCaption() const {
    const Equipment& equipment = model_.pendingFilter().equipment;
    switch (equipment.kind()) {
        case Equipment::Kind::tent:
            return QStringLiteral("Tent");
        case Equipment::Kind::groupSite:
            return QStringLiteral("Group site");
        case Equipment::Kind::rv:
            return QStringLiteral("RV · %1 ft").arg(equipment.feet().value_or(0));
    }
    return QString();
}

// The order of the checks is the order of importance, as only the first reason that applies is
// shown: a full watch, a filter that is refused, missing nights, a missing campground, then a
// duplicate. The last line is for a search with none of these in its way. The early returns also
// guarantee that the dates and the name are set where they are dereferenced further down. The
// limit is spelled out as a word, so it has to be reworded if MAX_DRAFTS changes.
QString ComposeView::addHint() const {
    if (model_.stack().size() >= static_cast<size_t>(ComposeModel::MAX_DRAFTS)) {
        return QStringLiteral("Six searches is the most one watch can run.");
    }
    if (auto refusal = model_.filterAvailabilityError()) {
        return QString::fromStdString(*refusal);
    }
    if (!model_.pendingStart() || !model_.pendingEnd()) {
        return QStringLiteral("Pick your nights first.");
    }
    if (!model_.chosenCampground() || model_.chosenCampground()->empty()) {
        return QStringLiteral("Choose a campground.");
    }
    const QString name = QString::fromStdString(*model_.chosenCampground());
    for (const DraftSearch& draft : model_.stack()) {
        // A duplicate means the same check-in, check-out and campground. The site filter is not
        // compared, so a draft that differs only in its filter still gives this hint.
        if (draft.start == *model_.pendingStart() && draft.end == *model_.pendingEnd() &&
            draft.campground == *model_.chosenCampground()) {
            return "Those nights at " + name + " are already in the watch.";
        }
    }
    return "Add these nights at " + name + " to the watch.";
}

// While the sign-in state is being checked there is neither text nor button, so the line stays
// blank. Once ready, the sentence tells what happens now and the button offers the other mode.
ComposeView::CaptionLine ComposeView::captionLine() const {
    switch (model_.armAvailability()) {
        case ComposeModel::ArmAvailability::checking:
            return {QString(), std::nullopt};
        case ComposeModel::ArmAvailability::signedOut:
            return {QStringLiteral("and a site that opens goes in your Recreation.gov cart."),
                    QStringLiteral("Sign in")};
        case ComposeModel::ArmAvailability::ready:
            break;
    }
    if (model_.watchOnly()) {
        return {QStringLiteral("When a site opens, we tell you. Nothing goes in your cart."),
                QStringLiteral("Put it in my cart")};
    }
    return {QStringLiteral("When a site opens, we put it in your Recreation.gov cart."),
            QStringLiteral("Watch only")};
}

// Can be called at any time and repeated freely, since it derives everything from the model and
// the settings. Texts and sizes are set first and layoutChildren() runs last, because the layout
// measures the widgets this method has just resized.
void ComposeView::refresh() {
    const std::string& query = model_.campgroundQuery();
    // Written only when different: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of a name whenever the model reports a change.
    if (field_->text().toStdString() != query) {
        field_->setText(QString::fromStdString(query));
    }
    // Without the keyboard the field shows the start of its text, however narrow it is.
    if (!field_->hasFocus()) {
        field_->setCursorPosition(0);
    }
    clear_->setVisible(model_.chosenCampground() || !query.empty());
    fieldIcon_->update();

    // The nights button grows with its caption and is never narrower than 200.
    const int captionWidth =
        QFontMetrics(composeFont(13, QFont::Medium)).horizontalAdvance(nightsCaption());
    // The fixed parts add up to 57, so a caption 100 wide needs 157 and gets the minimum of 200,
    // while one 150 wide gets 207.
    nightsButton_->setFixedSize(std::max(200, 18 + 13 + 8 + captionWidth + 18), BAR_HEIGHT);
    nightsButton_->setAccessibleDescription(nightsCaption());
    nightsButton_->update();
    const int filterWidth =
        QFontMetrics(composeFont(13, QFont::Medium)).horizontalAdvance(filterCaption());
    // 69 plus the caption: one that is 30 wide makes a button of 99.
    filterButton_->setFixedSize(18 + 12 + 8 + filterWidth + 8 + 9 + 14, BAR_HEIGHT);
    filterButton_->setAccessibleDescription(filterCaption());
    filterButton_->update();

    const bool canAdd = model_.canAdd();
    // Kept apart from canAdd, which can be false for other reasons. Only a full watch changes the
    // button's wording.
    const bool full = model_.stack().size() >= static_cast<size_t>(ComposeModel::MAX_DRAFTS);
    const QString addText = full ? QStringLiteral("Six is the lot") : QStringLiteral("Add");
    add_->setAccessibleName(addText);
    add_->setEnabled(canAdd);
    QSize labelSize;
    // Drawing the label also reports its size, from which the icon and the button are sized.
    // layoutChildren() builds the toolbar around this width, so it has to be set before the
    // layout.
    add_->setIcon(composeLabelIcon(ComposeSymbol::plus, 11, addText, composeFont(13, QFont::Medium),
                                   undimmedLabel(ink(), canAdd ? 1 : 0.4, add_->labelOpacity()), 6,
                                   &labelSize));
    add_->setIconSize(labelSize);
    add_->setFixedSize(labelSize.width() + 20 + 2 * AppGlassButton::RING_MARGIN,
                       BUTTON_HEIGHT + 2 * AppGlassButton::RING_MARGIN);
    add_->setToolTip(addHint());
    add_->setAccessibleDescription(addHint());

    const auto refusal = model_.filterAvailabilityError();
    filterError_->setText(refusal ? QString::fromStdString(*refusal) : QString());
    filterError_->setVisible(refusal.has_value());
    startErrors_->setText(QString::fromStdString(model_.startErrors()));
    startErrors_->setVisible(!model_.startErrors().empty());

    // Nothing to start: disabled and half drawn; otherwise disabled only while a start waits.
    // While a start waits the button keeps its look; presses are ignored until the pause ends.
    const bool nothing = model_.stack().empty() && !canAdd;
    // An empty stack can still be started when the pending search is complete, because
    // pressStart() adds that search first.
    start_->setEnabled(!nothing);
    QSize startLabel;
    // On the accent the label is ink or white; without the fill (disabled) it is the form's ink.
    start_->setIcon(composeLabelIcon(std::nullopt, 0, QStringLiteral("Start Watching"),
                                     composeFont(15, QFont::Bold),
                                     nothing  ? ink()
                                     : dark() ? Palette::ink()
                                              : QColor(Qt::white),
                                     0, &startLabel));
    start_->setIconSize(startLabel);
    // The button owns its effect: setting a new one, or null, deletes the one before. A fresh
    // effect on each refresh therefore does not pile up.
    if (nothing) {
        auto* effect = new QGraphicsOpacityEffect(start_);
        effect->setOpacity(0.5);
        start_->setGraphicsEffect(effect);
    } else {
        start_->setGraphicsEffect(nullptr);
    }

    const CaptionLine line = captionLine();
    const bool signedOut = model_.armAvailability() == ComposeModel::ArmAvailability::signedOut;
    // Both labels get the same text; their visibility alone decides on which side of the button it
    // appears.
    captionBefore_->setText(line.caption);
    captionBefore_->setVisible(!signedOut && !line.caption.isEmpty());
    captionAfter_->setText(line.caption);
    captionAfter_->setVisible(signedOut);
    captionButton_->setVisible(line.button.has_value());
    if (line.button) {
        captionButton_->setText(*line.button);
        captionButton_->setAccessibleName(*line.button);
        // The tooltip tells what pressing the button leads to, which is the opposite of the mode
        // the caption describes.
        captionButton_->setToolTip(
            signedOut ? QStringLiteral("Sign in to Recreation.gov in Account.")
            : model_.watchOnly()
                ? QStringLiteral("Start Watching will put a site that opens in your Recreation.gov "
                                 "cart, which holds it for 15 minutes.")
                : QStringLiteral(
                      "Start Watching will only tell you when a site opens; nothing goes "
                      "in your cart."));
        // The new hint and updateGeometry() let the caption row measure the new text before
        // layoutChildren() fits the row to its contents.
        captionButton_->setHint(QSize(
            QFontMetrics(composeFont(12.5, QFont::Medium)).horizontalAdvance(*line.button) + 8,
            20));
        captionButton_->updateGeometry();
    }
    // The stored plate, shown through the switch's fade.
    const double now = clock_();
    // One clock reading serves both calls, so the fade is started and checked for the same
    // instant. With reduced motion the selection is made without animation.
    plateFade_.select(static_cast<int>(plate()), now, !reduceMotion_);
    if (plateFade_.fading(now)) {
        plateAnimation_.start();
    }
    for (ComposePlainButton* button : plateButtons_) {
        // A click on a checkable button flips it, so pressing the plate already in use would
        // uncheck it; setting the state from the stored plate puts that right. The buttons are
        // recognised by their accessible names, so renaming them in build() means changing the
        // names here as well.
        button->setChecked(button->accessibleName() ==
                           (plate() == ComposePlate::orange ? "Light" : "Dark"));
        button->update();
    }
    refreshSuggestions();
    layoutChildren();
}

// Gives nothing when the field lacks the keyboard, or when the query is still the chosen name.
// With "Wawona" chosen, the untouched field shows no list, but deleting a letter makes the query
// "Wawon" and brings the suggestions back.
std::vector<CampgroundCatalogEntry> ComposeView::suggestionsShown() const {
    if (!field_->hasFocus()) {
        return {};
    }
    const std::string chosen = model_.chosenCampground().value_or("");
    if (model_.campgroundQuery() == chosen) {
        return {};
    }
    return model_.campgroundSuggestions(model_.campgroundQuery());
}

// Rows are deleted and remade only when the entries differ. For a moved highlight or an unrelated
// refresh the existing rows are just repainted, so a row under the pointer survives.
void ComposeView::refreshSuggestions() {
    std::vector<CampgroundCatalogEntry> entries = suggestionsShown();
    if (entries != suggestionEntries_) {
        suggestionEntries_ = entries;
        for (ComposePlainButton* button : suggestionButtons_) {
            delete button;
        }
        suggestionButtons_.clear();
        for (size_t i = 0; i < suggestionEntries_.size(); ++i) {
            const CampgroundCatalogEntry& entry = suggestionEntries_[i];
            const QString name = QString::fromStdString(entry.displayName);
            const QString location = QString::fromStdString(entry.location);
            // The painter holds its own copies of the name and location, since the entries they
            // come from are replaced when the list changes.
            auto* button = new ComposePlainButton(
                name,
                [this, i, name, location](QPainter& p, const QRectF& r,
                                          const ComposePlainButton& b) {
                    if (i == highlighted_ || b.hovered()) {
                        p.setPen(Qt::NoPen);
                        p.setBrush(withOpacity(ink(), 0.08));
                        p.drawRoundedRect(r, 9, 9);
                    }
                    const QFont nameFont = composeFont(13);
                    const double nameWidth = QFontMetricsF(nameFont).horizontalAdvance(name);
                    p.setFont(nameFont);
                    p.setPen(ink());
                    p.drawText(QRectF(12, 0, r.width() - 24, r.height()),
                               Qt::AlignLeft | Qt::AlignVCenter, name);
                    const QFont locationFont = composeFont(11);
                    const double x = 12 + nameWidth + 8;
                    p.setFont(locationFont);
                    p.setPen(withOpacity(ink(), 0.55));
                    // The location gets what the name leaves. In a row 372 wide, a name of 300
                    // puts x at 320 and leaves 40, and longer text is elided. A name of 350 would
                    // leave -10, which is held at 0.
                    p.drawText(QRectF(x, 0, std::max(0.0, r.width() - x - 12), r.height()),
                               Qt::AlignLeft | Qt::AlignVCenter,
                               QFontMetricsF(locationFont)
                                   .elidedText(location, Qt::ElideRight, r.width() - x - 12));
                },
                suggestions_);
            button->setAccessibleDescription(location);
            // Picking with the pointer leaves the keyboard in the field until the choice is made.
            button->setFocusPolicy(Qt::NoFocus);
            // Twelve less than the panel's width, for the list's margin of 6 on each side.
            button->setHint(
                QSize(SUGGESTIONS_WIDTH - 12, QFontMetrics(composeFont(13)).height() + 14));
            button->setFixedHeight(QFontMetrics(composeFont(13)).height() + 14);
            connect(button, &QAbstractButton::clicked, this, [this, i] { chooseSuggestion(i); });
            suggestions_->layout()->addWidget(button);
            button->show();
            suggestionButtons_.push_back(button);
        }
        // A shorter list may no longer have the highlighted row: with row 4 highlighted and three
        // rows left, the highlight returns to row 0.
        if (highlighted_ >= suggestionEntries_.size()) {
            highlighted_ = 0;
        }
    }
    for (ComposePlainButton* button : suggestionButtons_) {
        button->update();
    }
    // An empty list hides the panel; otherwise it is fitted to its rows and raised over the blocks
    // it covers.
    suggestions_->setVisible(!suggestionEntries_.empty());
    if (!suggestionEntries_.empty()) {
        suggestions_->setFixedWidth(SUGGESTIONS_WIDTH);
        suggestions_->adjustSize();
        suggestions_->raise();
        layoutChildren();
    }
}

void ComposeView::chooseSuggestion(size_t index) {
    if (index >= suggestionEntries_.size()) {
        return;
    }
    // A copy, because setting the choice may refresh the form and replace the entries while the
    // name is still needed.
    const std::string name = suggestionEntries_[index].displayName;
    model_.setChosenCampground(name);
    // Giving up the keyboard closes the list, as suggestionsShown() returns nothing without focus.
    field_->clearFocus();
    refreshSuggestions();
}

// Watches two widgets. In the field it takes over the arrows, Return and Escape, and returning
// true keeps those keys from the field even when there is no list to move in. Other keys go on to
// the field as usual.
bool ComposeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const size_t count = suggestionEntries_.size();
        switch (key->key()) {
            case Qt::Key_Down:
                if (count > 0) {
                    // Wraps from the last row to the first: with five rows, (4 + 1) % 5 is 0.
                    highlighted_ = (highlighted_ + 1) % count;
                    refreshSuggestions();
                }
                return true;
            case Qt::Key_Up:
                if (count > 0) {
                    // Adding count before taking 1 away keeps the unsigned index from dropping
                    // below zero: with five rows, (0 + 5 - 1) % 5 goes from row 0 to row 4.
                    highlighted_ = (highlighted_ + count - 1) % count;
                    refreshSuggestions();
                }
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (count > 0) {
                    chooseSuggestion(highlighted_);
                }
                // Return leaves the field even when there was no suggestion to take.
                field_->clearFocus();
                refreshSuggestions();
                return true;
            case Qt::Key_Escape:
                field_->clearFocus();
                refreshSuggestions();
                return true;
            default:
                break;
        }
    }
    // Makes Return and Enter press the start button when it has the keyboard. A disabled button
    // does not take the key.
    if (watched == start_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && start_->isEnabled()) {
            start_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Remakes every block in the stack's order and lays the form out again. The Tab key then goes from
// the add button through each block's remove button to the start button and the caption's button,
// so this chain has to be tied again for each new set of blocks.
void ComposeView::rebuildBlocks() {
    for (DraftBlock* block : blocks_) {
        delete block;
    }
    blocks_.clear();
    const auto& stack = model_.stack();
    QWidget* previous = add_;
    for (size_t i = 0; i < stack.size(); ++i) {
        auto* block = new DraftBlock(stack[i], static_cast<int>(i), dark(), draftList_);
        connect(block, &DraftBlock::removeRequested, this, [this](int id) {
            // Removing deletes the block whose button is being clicked: let the click finish.
            QMetaObject::invokeMethod(
                this, [this, id] { model_.removeDraft(id); }, Qt::QueuedConnection);
        });
        // Queued, so that the positions are read once the current round of moves is over.
        connect(block, &DraftBlock::moved, this, [this] {
            QMetaObject::invokeMethod(this, &ComposeView::collectBlockOrigins,
                                      Qt::QueuedConnection);
        });
        block->show();
        setTabOrder(previous, block->removeButton());
        previous = block->removeButton();
        blocks_.push_back(block);
    }
    setTabOrder(previous, start_);
    setTabOrder(start_, captionButton_);
    layoutChildren();
}

// Records, by draft id, where each block's glyph centre lies in the window: a block at (100, 200)
// with its glyph at (20, 15) gives (120, 215). The map is built anew each time, so removed drafts
// drop out of it.
void ComposeView::collectBlockOrigins() {
    std::map<int, QPointF> origins;
    QWidget* top = window();
    for (DraftBlock* block : blocks_) {
        origins[block->draftID()] = QPointF(block->mapTo(top, QPoint(0, 0))) + block->glyphCentre();
    }
    model_.setBlockOrigins(std::move(origins));
}

// Uses the vista's horizon when a frame is known and the form has a size, and otherwise the same
// fraction of the form's own height. The frame's horizon is turned into local coordinates: 500
// down the window, with the form's top at 60, is 440 here. Taking off a gap of 16 and half the
// panel's height, 36, puts the centre at 388.
double ComposeView::startPanelCentreY() const {
    double horizon = height() * HORIZON;
    const QRectF local(QPointF(mapTo(window(), QPoint(0, 0))), QSizeF(size()));
    if (!vistaFrame_.isNull() && !vistaFrame_.isEmpty() && !local.isEmpty()) {
        horizon = vistaFrame_.top() + vistaFrame_.height() * HORIZON - local.top();
    }
    return horizon - 16 - 36;
}

// Places everything from the current sizes, so it runs after each change of content, size or
// frame. The check lets it be called before build() has made the bar.
void ComposeView::layoutChildren() {
    if (!bar_) {
        return;
    }
    // The form itself paints the glass behind the bar and the plate switch, so it must repaint
    // when they move.
    update();
    const int inner = width() - 2 * PADDING;
    const int centre = width() / 2;
    plateSwitch_->move(PADDING + 20, 8);

    // The toolbar: an invisible add button's width, the bar, the add button.
    const int addWidth = add_->width();
    // Counting the add button's width on both sides keeps the bar in the middle. With an add
    // button 80 wide the toolbar is BAR_WIDTH + 192, and the bar starts 96 from its left edge,
    // exactly half the extra.
    const int toolbarWidth = addWidth + TOOLBAR_GAP + BAR_WIDTH + TOOLBAR_GAP + addWidth;
    const int left = centre - toolbarWidth / 2;
    bar_->move(left + addWidth + TOOLBAR_GAP, TOOLBAR_TOP);
    // QRect::right() is the last column inside the rectangle, so 1 is added to reach the bar's
    // edge.
    add_->move(bar_->geometry().right() + 1 + TOOLBAR_GAP,
               TOOLBAR_TOP + (BAR_HEIGHT - add_->height()) / 2);

    // From here y moves down the form, and each section adds its gap and height only when it is
    // present, so a hidden message leaves no hole.
    int y = TOOLBAR_TOP + BAR_HEIGHT;
    // Never wider than the bar, and held at 0 when the form is narrower than its padding.
    const int textWidth = std::min(BAR_WIDTH, std::max(0, inner));
    // isVisibleTo() tells whether the label would show along with the form, so the layout is also
    // right before the form is on screen.
    if (filterError_->isVisibleTo(this)) {
        y += 8;
        const int h = filterError_->heightForWidth(textWidth);
        filterError_->setGeometry(centre - textWidth / 2, y, textWidth, h);
        y += h;
    }
    if (!blocks_.empty()) {
        y += 24;
        int rowTop = 0;
        size_t first = 0;
        int listWidth = 0;
        // The first of two passes: it stacks the rows against the left edge, each as high as its
        // tallest block, and finds the widest. Only then is it known how far to move the narrower
        // rows.
        for (int size : draftRowSizes(static_cast<int>(blocks_.size()))) {
            const int rowWidth = size * DraftBlock::WIDTH + (size - 1) * 16;
            listWidth = std::max(listWidth, rowWidth);
            int rowHeight = 0;
            for (int k = 0; k < size; ++k) {
                rowHeight = std::max(rowHeight,
                                     blocks_[first + static_cast<size_t>(k)]->sizeHint().height());
            }
            for (int k = 0; k < size; ++k) {
                DraftBlock* block = blocks_[first + static_cast<size_t>(k)];
                block->setGeometry(k * (DraftBlock::WIDTH + 16), rowTop, DraftBlock::WIDTH,
                                   block->sizeHint().height());
            }
            // Rows are centred against the widest.
            first += static_cast<size_t>(size);
            rowTop += rowHeight + 16;
        }
        // Centre each row within the list.
        first = 0;
        // For rows of 3 and 2 the widths are 3 × WIDTH + 32 and 2 × WIDTH + 16, so the shorter row
        // moves right by half the difference, (WIDTH + 16) / 2.
        for (int size : draftRowSizes(static_cast<int>(blocks_.size()))) {
            const int rowWidth = size * DraftBlock::WIDTH + (size - 1) * 16;
            const int offset = (listWidth - rowWidth) / 2;
            for (int k = 0; k < size; ++k) {
                DraftBlock* block = blocks_[first + static_cast<size_t>(k)];
                block->move(offset + k * (DraftBlock::WIDTH + 16), block->y());
            }
            first += static_cast<size_t>(size);
        }
        // Each row added a gap below itself; the one after the last row is taken off.
        const int listHeight = rowTop - 16;
        draftList_->setGeometry(centre - listWidth / 2, y, listWidth, listHeight);
        draftList_->show();
        y += listHeight;
    } else {
        draftList_->hide();
    }
    if (startErrors_->isVisibleTo(this)) {
        y += 10;
        const int h = startErrors_->heightForWidth(textWidth);
        startErrors_->setGeometry(centre - textWidth / 2, y, textWidth, h);
        y += h;
    }

    // The start panel: 72 high, its centre 52 above the horizon.
    QWidget* caption = startPanel_->findChild<QWidget*>(QStringLiteral("caption-line"));
    // The row is fitted to its labels first, as the panel takes the wider of it and the start
    // button.
    caption->adjustSize();
    const int panelWidth = std::max(start_->width(), caption->width());
    const int ring = AppGlassButton::RING_MARGIN;
    // The button's widget carries its ring margin above the visible capsule, so the panel starts
    // that much higher. The capsule then begins at the top of the 72-high area, and the caption 46
    // below that, after 38 of button and 8 of gap.
    const int panelTop = static_cast<int>(std::lround(startPanelCentreY() - 36)) - ring;
    startPanel_->setGeometry(centre - panelWidth / 2, panelTop, panelWidth, 72 + 2 * ring);
    start_->move((panelWidth - start_->width()) / 2, 0);
    caption->move((panelWidth - caption->width()) / 2, ring + BUTTON_HEIGHT + 8);

    // The suggestion list hangs 50 below the bar's top from the field's box.
    suggestions_->move(bar_->x() + fieldBox_->x(), TOOLBAR_TOP + 50);
    suggestions_->raise();
    // Raised after the suggestions, so that an open popover stays on top. refit() lets it follow a
    // change in its host's size.
    for (ComposePopover* popover : {nightsPopover_.data(), sitePopover_}) {
        if (popover && popover->isVisible()) {
            popover->refit();
            popover->raise();
        }
    }
    // Read later, when the surrounding layout has settled too, since the origins are measured
    // against the window.
    QMetaObject::invokeMethod(this, &ComposeView::collectBlockOrigins, Qt::QueuedConnection);
}

void ComposeView::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void ComposeView::paintEvent(QPaintEvent*) {
    // The bar's and the plate switch's glass, drawn here so that their shadows have room.
    QPainter painter(this);
    const GlassAppearance appearance = appearanceFor(dark());
    paintGlassSurface(painter, QRectF(bar_->geometry()), AppGlassShape::capsule(),
                      AppGlassMaterial::regular, std::nullopt, appearance);
    paintGlassSurface(painter, QRectF(plateSwitch_->geometry()), AppGlassShape::capsule(),
                      AppGlassMaterial::regular, std::nullopt, appearance);
}

void ComposeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The field must not hold the keyboard when the form appears.
    QTimer::singleShot(0, field_, [field = field_] { field->clearFocus(); });
    layoutChildren();
}

void ComposeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The calendar floats in the window: it goes away with the form.
    if (nightsPopover_) {
        nightsPopover_->close();
    }
    // The form goes away with the compose phase (a watch started elsewhere): a pending start is
    // called off rather than sending these drafts over the watch that is running now.
    if (startPause_.isActive()) {
        // Stopping the timer is not enough: with the waiting flag still set, pressStart() would
        // ignore every later press.
        startPause_.stop();
        startIsWaitingForBoys_ = false;
        refresh();
    }
}

// The order matters. The pending search is added first so that it belongs to the watch, and the
// flag is set before runStartPause(), which refuses to run without it. A listener that hands the
// new trigger value back changes nothing, but one that sets a different value clears the flag, and
// runStartPause() then returns without starting.
void ComposeView::pressStart() {
    if (startIsWaitingForBoys_) {
        return;
    }
    if (model_.canAdd()) {
        model_.addPending();
    }
    startIsWaitingForBoys_ = true;
    ++boysSpinTrigger_;
    refresh();
    if (spinChanged_) {
        spinChanged_(boysSpinTrigger_);
    }
    Q_EMIT boysSpinTriggerChanged(boysSpinTrigger_);
    runStartPause();
}

// Setting the value already held does nothing, so an echo of the form's own change does not cancel
// its start. A new value only calls off a pause; it does not begin one.
void ComposeView::setBoysSpinTrigger(int value) {
    if (value == boysSpinTrigger_) {
        return;
    }
    boysSpinTrigger_ = value;
    // A new value calls off the pause under way.
    if (startPause_.isActive() || startIsWaitingForBoys_) {
        startPause_.stop();
        startIsWaitingForBoys_ = false;
        refresh();
    }
    Q_EMIT boysSpinTriggerChanged(value);
}

void ComposeView::runStartPause() {
    if (boysSpinTrigger_ < 1 || !startIsWaitingForBoys_) {
        return;
    }
    startPause_.setSingleShot(true);
    // Drops the connection made by the previous press. Without this each press would add another,
    // and one timeout would start the watch several times.
    startPause_.disconnect(this);
    connect(&startPause_, &QTimer::timeout, this, [this] {
        // A successful start may take the form away: nothing of it is touched after that.
        QPointer<ComposeView> self(this);
        model_.startWatching();
        if (!self) {
            return;
        }
        // Reached when the form outlived the attempt, for instance because the start was refused:
        // the button accepts presses again and refresh() shows the model's errors.
        startIsWaitingForBoys_ = false;
        refresh();
    });
    // With reduced motion the wait is 0, but the start still runs from the event loop and not
    // inside the click.
    startPause_.start(reduceMotion_ ? 0 : START_PAUSE_MS);
}

// Closes the calendar if it is open; otherwise it closes the site filter, so that only one popover
// shows, and opens a new calendar. A closed popover is hidden and kept until the next opening
// deletes it here.
void ComposeView::toggleNights() {
    if (nightsPopover_ && nightsPopover_->isVisible()) {
        nightsPopover_->close();
        return;
    }
    if (sitePopover_) {
        sitePopover_->close();
    }
    delete nightsPopover_.data();
    // A new card each time, on the check-in's month or the current one. It floats in the window,
    // not in the form: a six-week month does not fit below the bar within the form's own height,
    // and a card that cannot hang below the bar would have to cover it.
    auto* card = new CalendarCard(model_, accent_, dark(), today());
    // The card goes into its padding and the padding into the popover, which takes it as its own,
    // so deleting the popover deletes all three.
    nightsPopover_ = new ComposePopover(new PaddedCard(card, nullptr), dark(), window());
    nightsPopover_->setObjectName(QStringLiteral("nights-popover"));
    connect(card, &CalendarCard::destroyed, this, [] {});
    nightsPopover_->openBelow(nightsButton_);
}

// The counterpart of toggleNights(), with the form itself as the host. The panel is built anew on
// each opening, so it takes the current scheme and motion setting.
void ComposeView::toggleSite() {
    if (sitePopover_ && sitePopover_->isVisible()) {
        sitePopover_->close();
        return;
    }
    if (nightsPopover_) {
        nightsPopover_->close();
    }
    delete sitePopover_;
    auto* panel = new SiteFilterPanel(model_, *settings_, dark(), nullptr, clock_);
    panel->equipment()->setReduceMotion(reduceMotion_);
    panel->accessibility()->setReduceMotion(reduceMotion_);
    panel->minusButton()->setReduceMotion(reduceMotion_);
    panel->plusButton()->setReduceMotion(reduceMotion_);
    sitePopover_ = new ComposePopover(panel, dark(), this);
    sitePopover_->setObjectName(QStringLiteral("site-popover"));
    // The panel can change its size while open, and the popover has to be fitted round it again.
    connect(panel, &SiteFilterPanel::resized, sitePopover_, &ComposePopover::refit);
    sitePopover_->openBelow(filterButton_);
}

// Null unless the calendar is on screen, even if a closed popover still exists. The cast relies on
// toggleNights() being the place where this popover gets its content, a PaddedCard.
CalendarCard* ComposeView::calendarCard() const {
    if (!nightsPopover_ || !nightsPopover_->isVisible()) {
        return nullptr;
    }
    return static_cast<PaddedCard*>(nightsPopover_->content())->card();
}

SiteFilterPanel* ComposeView::siteFilterPanel() const {
    if (!sitePopover_ || !sitePopover_->isVisible()) {
        return nullptr;
    }
    return static_cast<SiteFilterPanel*>(sitePopover_->content());
}

// The plate is stored first, because plate() and dark() read it back from the settings. restyle()
// and refresh() then show it, and listeners are told once the form has changed.
void ComposeView::choosePlate(ComposePlate plate) {
    settings_->setValue(QStringLiteral("composePlate"),
                        QString::fromLatin1(composePlateRawValue(plate).data()));
    restyle();
    refresh();
    Q_EMIT plateChanged(plate);
}

}  // namespace tarnbell
