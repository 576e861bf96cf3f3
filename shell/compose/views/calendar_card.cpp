/*
 * Shows one month as a grid of day buttons through which a stay is picked. A click goes to the
 * model's tapDay, and the model's changed signal leads back to refresh, so the card keeps no
 * selection of its own. Stepping to another month replaces the day buttons in rebuildGrid, while a
 * model change only updates those that exist. Title and weekday initials are painted by paintEvent
 * from the same measures layoutChildren uses, so the two must change together. Days are compared
 * as text, which relies on the fixed-width year-month-day form.
 */
#include "shell/compose/views/calendar_card.h"

#include <QActionGroup>
#include <QLocale>
#include <QPainter>

#include <cmath>

#include "shell/common/day_texts.h"
#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/common/planet_looks.h"
#include "shell/compose/compose_model.h"
#include "shell/compose/views/compose_look.h"

namespace tarnbell {

namespace {

// sizeHint, layoutChildren and paintEvent all add up these heights, so a change here moves painted
// text and buttons together.
constexpr int TITLE_HEIGHT = 26;
constexpr int ROW_GAP = 14;
constexpr int WEEKDAY_HEIGHT = 14;
constexpr int NIGHTS_HEIGHT = 20;
// The most week rows a month needs (31 days from a Friday or a Saturday).
constexpr int MAX_WEEK_ROWS = 6;
const char* const WEEKDAYS[] = {"S", "M", "T", "W", "T", "F", "S"};

// The text on a filled endpoint keeps this dark colour in both themes, because it sits on the row
// hue and not on the card.
QColor endpointText() {
    static const QColor colour = colorFromHex(QStringLiteral("#0B0D0B"));
    return colour;
}

}  // namespace

CalendarCard::CalendarCard(ComposeModel& model, QColor accent, bool dark, QDate today,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      accent_(std::move(accent)),
      dark_(dark),
      today_(today.toString(QStringLiteral("yyyy-MM-dd"))),
      year_(today.year()),
      month_(today.month()) {
    setAccessibleName(QStringLiteral("Calendar"));
    // Opened again while a check-in is picked, it shows that month, where the user left off.
    if (const auto& start = model_.pendingStart()) {
        // A check-in that cannot be read leaves the card on today's month.
        if (const std::optional<Day> day = Day::fromIsoExact(*start)) {
            year_ = day->year;
            month_ = day->month;
        }
    }
    auto chevron = [this](ComposeSymbol symbol) {
        // The symbol is captured by value, since the painter runs long after this constructor has
        // returned.
        return [this, symbol](QPainter& p, const QRectF& r, const ComposePlainButton&) {
            paintComposeSymbol(p, symbol, r, 11, withOpacity(ink(), 0.7), true);
        };
    };
    previous_ = new ComposePlainButton(QStringLiteral("Previous month"),
                                       chevron(ComposeSymbol::chevronLeft), this);
    next_ = new ComposePlainButton(QStringLiteral("Next month"),
                                   chevron(ComposeSymbol::chevronRight), this);
    connect(previous_, &QAbstractButton::clicked, this, [this] { stepMonth(-1); });
    connect(next_, &QAbstractButton::clicked, this, [this] { stepMonth(1); });

    nightsButton_ = new ComposePlainButton(
        QStringLiteral("Minimum nights"),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton&) {
            const QFont font = composeFont(12.5, QFont::Medium);
            p.setFont(font);
            p.setPen(accent_);
            // The 14 pixels cut off on the right keep the label clear of the chevron, which is
            // drawn in the last 12.
            QRectF text = r.adjusted(0, 0, -14, 0);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, nightsLabel_);
            paintComposeSymbol(p, ComposeSymbol::chevronDown,
                               QRectF(r.right() - 12, r.top(), 12, r.height()), 8, accent_, true);
        },
        this);
    nightsMenu_ = new QMenu(this);
    connect(nightsButton_, &QAbstractButton::clicked, this, &CalendarCard::openNightsMenu);

    connect(&model_, &ComposeModel::changed, this, [this](ComposeModel::Field field) {
        using F = ComposeModel::Field;
        // Only these fields affect the day cells or the nights row. The stack counts because its
        // drafts are outlined and its size picks the pending hue.
        if (field == F::pendingStart || field == F::pendingEnd || field == F::stack ||
            field == F::minNights) {
            refresh();
        }
    });
    // This comes last because it links the tab order from next_ to nightsButton_, so both must
    // exist.
    rebuildGrid();
}

QColor CalendarCard::ink() const {
    return composeInk(dark_);
}

std::string CalendarCard::iso(int day) const {
    return Day(year_, month_, day).iso();
}

void CalendarCard::stepMonth(int delta) {
    // Handles steps of one month: December plus 1 gives 13, which becomes January of the next
    // year, and January minus 1 gives 0, which becomes December of the year before.
    const int m = month_ + delta;
    if (m < 1) {
        month_ = 12;
        --year_;
    } else if (m > 12) {
        month_ = 1;
        ++year_;
    } else {
        month_ = m;
    }
    rebuildGrid();
}

int CalendarCard::weekRows() const {
    // Rounds up to whole weeks: 35 cells give 41 / 7 = 5 rows.
    return static_cast<int>(cells_.size() + 6) / 7;
}

// Finds days of the shown month only; a text from another month gives null, because iso builds
// each text from year_ and month_.
ComposePlainButton* CalendarCard::dayCell(const std::string& text) const {
    for (const Cell& cell : cells_) {
        if (cell.button && iso(cell.day) == text) {
            return cell.button;
        }
    }
    return nullptr;
}

void CalendarCard::rebuildGrid() {
    // Old buttons are deleted at once. A click on a day leads to refresh and not here, so a button
    // is not destroyed inside its own clicked signal.
    for (Cell& cell : cells_) {
        delete cell.button;
    }
    cells_.clear();
    // New buttons would otherwise come last in the tab order; the chain is rebuilt to run from the
    // next-month button through the days to the nights button.
    ComposePlainButton* previousInChain = next_;
    for (const std::optional<int>& entry : monthCells(year_, month_)) {
        Cell cell;
        if (entry) {
            cell.day = *entry;
            const std::string text = iso(*entry);
            cell.button = new ComposePlainButton(
                QString::fromStdString(spokenDayText(text, QLocale())),
                [this, text](QPainter& p, const QRectF& r, const ComposePlainButton& b) {
                    const auto& start = model_.pendingStart();
                    const auto& end = model_.pendingEnd();
                    const bool endpoint = (start && *start == text) || (end && *end == text);
                    const bool inRange = start && end && *start < text && text < *end;
                    // The pending range takes the hue its draft will have once added: with two
                    // drafts in the stack it uses hue 2, the same as the draft at index 2. After
                    // six hues the cycle starts again.
                    const QColor pending = rowHue(static_cast<int>(model_.stack().size() % 6));
                    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
                    p.setPen(Qt::NoPen);
                    if (endpoint || inRange) {
                        p.setBrush(endpoint ? pending : withOpacity(pending, 0.22));
                        p.drawRoundedRect(box, 9, 9);
                    }
                    const auto& stack = model_.stack();
                    for (size_t i = 0; i < stack.size(); ++i) {
                        // Check-in and check-out days are both outlined. Where drafts overlap, the
                        // earliest in the stack gives the colour, as the loop stops at the first
                        // hit.
                        if (stack[i].start <= text && text <= stack[i].end) {
                            p.setBrush(Qt::NoBrush);
                            p.setPen(QPen(withOpacity(rowHue(static_cast<int>(i % 6)), 0.7), 1));
                            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
                            break;
                        }
                    }
                    p.setFont(composeFont(13, endpoint ? QFont::DemiBold : QFont::Normal));
                    // The endpoint test goes first, so a picked day that is disabled still gets
                    // the dark text that suits its filled box.
                    p.setPen(endpoint         ? endpointText()
                             : !b.isEnabled() ? withOpacity(ink(), 0.28)
                                              : withOpacity(ink(), 0.85));
                    p.drawText(r, Qt::AlignCenter, b.property("dayNumber").toString());
                },
                this);
            cell.button->setProperty("dayNumber", QString::number(*entry));
            cell.button->setObjectName(QString::fromStdString("calendar-day-" + text));
            cell.button->setCheckable(true);
            // Past days, in the user's own zone, cannot be picked.
            cell.button->setEnabled(QString::fromStdString(text) >= today_);
            connect(cell.button, &QAbstractButton::clicked, this,
                    [this, text] { model_.tapDay(text); });
            setTabOrder(previousInChain, cell.button);
            previousInChain = cell.button;
            // A child added to a widget that is already visible stays hidden until shown, which is
            // the case after a month step.
            cell.button->show();
        }
        // Blank cells are stored too, without a button, so that an index in cells_ gives the
        // column (index % 7) and the row (index / 7).
        cells_.push_back(cell);
    }
    setTabOrder(previousInChain, nightsButton_);
    refresh();
    layoutChildren();
    updateGeometry();
    adjustSize();
    update();
}

void CalendarCard::refresh() {
    const auto& start = model_.pendingStart();
    const auto& end = model_.pendingEnd();
    for (Cell& cell : cells_) {
        if (!cell.button) {
            continue;
        }
        const std::string text = iso(cell.day);
        const bool checkIn = start && *start == text;
        const bool checkOut = end && *end == text;
        const bool inRange = start && end && *start < text && text < *end;
        // Checked marks the pending range with both its ends; days of drafts in the stack do not
        // count.
        cell.button->setChecked(checkIn || checkOut || inRange);
        cell.button->setAccessibleDescription(checkIn    ? QStringLiteral("Check-in")
                                              : checkOut ? QStringLiteral("Check-out")
                                              : inRange  ? QStringLiteral("Selected night")
                                                         : QString());
        cell.button->update();
    }
    // An incomplete range counts as 0 nights, which hides the button and gives no choices, so the
    // label stays empty.
    const int nights = start && end ? nightsBetween(*start, *end) : 0;
    nightsButton_->setVisible(nights >= 2);
    nightsLabel_.clear();
    // A minimum left over from a longer stay is capped as in addPending: 5 with a stay of 3 nights
    // shows the choice for 3.
    const int current = std::min(nights, model_.minNights());
    for (const auto& choice : ComposeModel::nightChoices(nights)) {
        if (choice.min == current) {
            nightsLabel_ = QString::fromStdString(choice.label);
            break;
        }
    }
    nightsButton_->setAccessibleDescription(nightsLabel_);
    nightsButton_->update();
    // The width of the nights button follows its label, so a new label needs a new layout.
    layoutChildren();
}

void CalendarCard::openNightsMenu() {
    const auto& start = model_.pendingStart();
    const auto& end = model_.pendingEnd();
    const int nights = start && end ? nightsBetween(*start, *end) : 0;
    const int current = std::min(nights, model_.minNights());
    // The choices depend on the current stay, so the menu is filled anew each time it opens.
    nightsMenu_->clear();
    auto* group = new QActionGroup(nightsMenu_);
    for (const auto& choice : ComposeModel::nightChoices(nights)) {
        QAction* action = nightsMenu_->addAction(QString::fromStdString(choice.label));
        action->setCheckable(true);
        action->setChecked(choice.min == current);
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, min = choice.min] { model_.setMinNights(min); });
    }
    nightsMenu_->popup(nightsButton_->mapToGlobal(QPoint(0, nightsButton_->height())));
}

double CalendarCard::columnWidth() const {
    // Seven columns share what six gaps leave. The result may be fractional; layoutChildren rounds
    // it to whole pixels, while paintEvent uses it as it is.
    return (width() - 6.0 * GAP) / 7.0;
}

QSize CalendarCard::sizeHint() const {
    // Room for six weeks whatever the month: the card keeps its size and its nights row its place
    // from month to month, so nothing moves under the pointer while days are picked.
    const int grid = WEEKDAY_HEIGHT + GAP + MAX_WEEK_ROWS * CELL_HEIGHT + (MAX_WEEK_ROWS - 1) * GAP;
    return QSize(WIDTH, TITLE_HEIGHT + ROW_GAP + grid + ROW_GAP + NIGHTS_HEIGHT);
}

void CalendarCard::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void CalendarCard::layoutChildren() {
    next_->setGeometry(width() - 26, 0, 26, 26);
    // The two 26-pixel arrows and the 8 pixels between them take 60 pixels; the title in
    // paintEvent stops 70 from the right edge to stay clear of them.
    previous_->setGeometry(width() - 26 - 8 - 26, 0, 26, 26);
    const double column = columnWidth();
    const int gridTop = TITLE_HEIGHT + ROW_GAP + WEEKDAY_HEIGHT + GAP;
    for (size_t i = 0; i < cells_.size(); ++i) {
        if (!cells_[i].button) {
            continue;
        }
        const int col = static_cast<int>(i % 7);
        const int row = static_cast<int>(i / 7);
        // Both edges are rounded from the exact position instead of rounding one width, so errors
        // do not add up across the row. With a column of 40.5 and a gap of 4, the first three
        // cells span 0 to 41, 45 to 85 and 89 to 130.
        const int x = static_cast<int>(std::lround(col * (column + GAP)));
        const int right = static_cast<int>(std::lround(col * (column + GAP) + column));
        cells_[i].button->setGeometry(x, gridTop + row * (CELL_HEIGHT + GAP), right - x,
                                      CELL_HEIGHT);
    }
    // The nights row goes below six weeks even when the month has fewer, matching sizeHint.
    const int nightsTop =
        gridTop + MAX_WEEK_ROWS * CELL_HEIGHT + (MAX_WEEK_ROWS - 1) * GAP + ROW_GAP;
    const int labelWidth =
        QFontMetrics(composeFont(12.5, QFont::Medium)).horizontalAdvance(nightsLabel_) + 18;
    nightsButton_->setGeometry(0, nightsTop, labelWidth, NIGHTS_HEIGHT);
}

void CalendarCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(composeFont(15, QFont::DemiBold));
    painter.setPen(ink());
    painter.drawText(
        QRectF(0, 0, width() - 70, TITLE_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter,
        QString::fromUtf8(MONTH_NAMES[static_cast<size_t>(month_)].data(),
                          static_cast<qsizetype>(MONTH_NAMES[static_cast<size_t>(month_)].size())) +
            " " + QString::number(year_));
    QFont initials = composeFont(10, QFont::DemiBold);
    initials.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    painter.setFont(initials);
    painter.setPen(withOpacity(ink(), 0.55));
    const double column = columnWidth();
    for (int i = 0; i < 7; ++i) {
        // The initials use the same column width and gap as the day buttons, which keeps each
        // letter centred over its column.
        painter.drawText(QRectF(i * (column + GAP), TITLE_HEIGHT + ROW_GAP, column, WEEKDAY_HEIGHT),
                         Qt::AlignCenter, QString::fromLatin1(WEEKDAYS[i]));
    }
}

}  // namespace tarnbell
