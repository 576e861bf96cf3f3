/*
 * Lists openings on other dates as cards that can be booked, and hosts that list in either a modal
 * sheet or a glass panel. NearbyCards listens to the window model: a change of openings or of
 * watched rows rebuilds the list from the model's groups, while a change of booking locks just
 * toggles the buttons already there. A click hands the card to the model's book() and leaves the
 * button as it is, since its locked look follows from the model's signal. Both hosts add a title
 * that follows the model and a way to close. The model is held by reference, so it must outlive
 * these widgets.
 */
#include "shell/window/views/nearby_drawer.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/base/day.h"
#include "shell/common/day_texts.h"
#include "shell/common/elided_text.h"
#include "shell/common/glass_surface.h"
#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/window/views/line_symbol.h"
#include "shell/window/views/plain_button.h"

namespace tarnbell {

namespace {

QColor white(double opacity) {
    return withOpacity(QColor(Qt::white), opacity);
}

}  // namespace

// The end passed in is the last night, not the check-out day, so one day is added before it is
// named: 2026-07-03 to 2026-07-04 is a Friday and a Saturday night and gives "Fri–Sun" in an
// English locale.
std::string weekdayRangeText(const std::string& startISO, const std::string& endISO) {
    const QDate start = QDate::fromString(QString::fromStdString(startISO), Qt::ISODate);
    const QDate end = QDate::fromString(QString::fromStdString(endISO), Qt::ISODate);
    // The length test is there because Qt's ISO reading can accept a date followed by more text,
    // such as a time; just the plain ten-character form YYYY-MM-DD passes.
    if (!start.isValid() || !end.isValid() || startISO.size() != 10 || endISO.size() != 10)
        return {};
    const QLocale locale;
    return (locale.dayName(start.dayOfWeek(), QLocale::ShortFormat) + QStringLiteral("\u2013") +
            locale.dayName(end.addDays(1).dayOfWeek(), QLocale::ShortFormat))
        .toStdString();
}

// Joins the weekdays to the date caption only when both can be made; a bad day text or an empty
// caption falls through to `when`, so no half-built line is returned.
std::string nearbyDateCaption(const std::string& when, const std::string& startISO,
                              const std::string& endISO) {
    const std::string weekdays = weekdayRangeText(startISO, endISO);
    const std::optional<Day> last = Day::fromIso(endISO);
    if (!weekdays.empty() && last) {
        // The caption gets the check-out day as its end, the same shift that weekdayRangeText
        // makes, so the two halves agree: a last night of 2026-07-04 is passed on as 2026-07-05.
        const std::string caption = dateRangeCaption(startISO, last->adding(1).iso());
        if (!caption.empty())
            return weekdays + " \u00B7 " + caption;
    }
    return when;
}

// Keeps its own copy of the card, so the button does not depend on the model's list staying
// unchanged. The height is fixed at sizeHint() while the width stretches to fill the list.
NearbyCardButton::NearbyCardButton(const Card& card, bool locked, QWidget* parent)
    : QAbstractButton(parent), card_(card), locked_(locked) {
    setEnabled(!locked);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(QStringLiteral("Site ") + QString::fromStdString(card.site));
    // The painted text is just the site, so a screen reader gets the whole action here. The three
    // values go into one arg() call, which keeps a "%2" inside a campground name from being taken
    // for a placeholder.
    setAccessibleName(QStringLiteral("Add %1 site %2, %3, to your cart")
                          .arg(QString::fromStdString(card.campground),
                               QString::fromStdString(card.site),
                               QString::fromStdString(card.when)));
}

// refreshLocks() calls this for each card whenever any lock changes; the early return spares the
// unchanged ones a repaint.
void NearbyCardButton::setLocked(bool locked) {
    if (locked == locked_)
        return;
    locked_ = locked;
    setEnabled(!locked);
    update();
}

// The height is 11 above, the site line, a gap of 3, the date line and 11 below. paintEvent places
// its text with the same numbers and fonts, so change both together.
QSize NearbyCardButton::sizeHint() const {
    const QFontMetrics site(windowFont(14, QFont::Medium));
    const QFontMetrics date(windowFont(12));
    return {280, 11 + site.height() + 3 + date.height() + 11};
}

void NearbyCardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each edge, the 1-wide outline falls on whole pixels and is not clipped
    // by the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 11, 11);
    painter.fillPath(shape, white(locked_ ? 0.025 : 0.045));
    painter.strokePath(shape, QPen(white(0.08), 1));

    const QFont siteFont = windowFont(14, QFont::Medium);
    const QFont dateFont = windowFont(12);
    const QFontMetricsF siteMetrics(siteFont);
    const double top = 11;
    painter.setFont(siteFont);
    painter.setPen(withOpacity(Palette::mist(), locked_ ? 0.5 : 0.9));
    // Drawing at a point sets the text's baseline, not its top, hence the ascent added to the top
    // margin here and for the date line below.
    painter.drawText(QPointF(14, top + siteMetrics.ascent()), text());
    painter.setFont(dateFont);
    painter.setPen(withOpacity(Palette::mist(), locked_ ? 0.35 : 0.55));
    const QFontMetricsF dateMetrics(dateFont);
    painter.drawText(
        QPointF(14, top + siteMetrics.height() + 3 + dateMetrics.ascent()),
        QString::fromStdString(nearbyDateCaption(card_.when, card_.startISO, card_.endISO)));

    // A locked card shows its status in place of the pill and stops here; the pill code below can
    // assume a card that can be booked.
    if (locked_) {
        const QFont font = windowFont(11, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(withOpacity(Palette::mist(), 0.45));
        painter.drawText(QRectF(0, 0, width() - 14, height()), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("In the cart flow"));
        return;
    }
    const QFont font = windowFont(12, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString book = QStringLiteral("Book");
    // The pill is sized from its text: a "Book" 30 wide gives a pill of 50, and on a card 300 wide
    // it starts at 300 - 14 - 50 = 236. It is only painted: the whole card takes the click, and a
    // press anywhere on it brightens the pill.
    const QSizeF pill(metrics.horizontalAdvance(book) + 20, metrics.height() + 8);
    const QRectF pillRect(width() - 14 - pill.width(), (height() - pill.height()) / 2, pill.width(),
                          pill.height());
    QPainterPath capsule;
    capsule.addRoundedRect(pillRect, pill.height() / 2, pill.height() / 2);
    painter.fillPath(capsule, white(isDown() ? 0.16 : 0.1));
    painter.strokePath(capsule, QPen(white(0.14), 1));
    painter.setFont(font);
    painter.setPen(withOpacity(Palette::mist(), 0.85));
    painter.drawText(pillRect, Qt::AlignCenter, book);
}

// The empty label and the scroll area share the column, and rebuild() shows one or the other. Both
// must exist before the first rebuild() at the end.
NearbyCards::NearbyCards(WindowModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    empty_ = windowLabel(QStringLiteral("Nothing else open right now"), windowFont(13),
                         withOpacity(Palette::mist(), 0.55), this);
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setContentsMargins(0, 30, 0, 30);
    layout->addWidget(empty_);
    scroll_ = clearScrollArea(this);
    layout->addWidget(scroll_, 1);
    connect(&model_, &WindowModel::nearbyChanged, this, &NearbyCards::rebuild);
    connect(&model_, &WindowModel::watchRowsChanged, this, &NearbyCards::rebuild);
    // A booking lock changes the buttons of its cards, never the list under the user's pointer.
    connect(&model_, &WindowModel::bookingLocksChanged, this, &NearbyCards::refreshLocks);
    rebuild();
}

// Looked up from the current list on each call rather than stored, so it cannot return buttons of
// a list that rebuild() has replaced. The buttons must stay direct children of list_ to be found.
std::vector<NearbyCardButton*> NearbyCards::buttons() const {
    std::vector<NearbyCardButton*> all;
    if (list_) {
        for (NearbyCardButton* b :
             list_->findChildren<NearbyCardButton*>(Qt::FindDirectChildrenOnly))
            all.push_back(b);
    }
    return all;
}

// Replaces the whole list instead of matching old cards to new ones, so button pointers taken
// earlier from buttons() must not be kept across a model change.
void NearbyCards::rebuild() {
    const bool empty = model_.nearby().empty();
    empty_->setVisible(empty);
    scroll_->setVisible(!empty);
    // The old list may hold the button whose press got here; it goes once the press is over.
    if (list_) {
        // Takes ownership back from the scroll area; otherwise setWidget() below would delete the
        // old list at once, along with a button that may still be sending its click.
        scroll_->takeWidget();
        list_->deleteLater();
    }
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    const std::vector<WindowModel::NearbyGroup> groups = model_.nearbyGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups.size() >= 2) {
            QString title = QString::fromStdString(groups[g].title).toUpper();
            QLabel* heading = windowLabel(title, windowFont(11, QFont::DemiBold, 1.1),
                                          withOpacity(Palette::mist(), 0.5), list_);
            // From the second group on, 6 is added to the layout's spacing of 8, so groups stand
            // 14 apart while cards within a group stand 8 apart.
            heading->setContentsMargins(2, g > 0 ? 6 : 0, 0, 0);
            stack->addWidget(heading);
        }
        for (const Card& card : groups[g].cards) {
            const bool locked = model_.lockedBookKeys().count(WindowModel::lockKey(card.keys));
            auto* button = new NearbyCardButton(card, locked, list_);
            WindowModel* model = &model_;
            // The lambda copies the card because `card` refers into the local groups, which are
            // gone when this method returns.
            connect(button, &QAbstractButton::clicked, this, [model, card] { model->book(card); });
            stack->addWidget(button);
        }
    }
    // Takes up the spare height, so a few cards stay at the top instead of spreading out.
    stack->addStretch(1);
    scroll_->setWidget(list_);
    // The scroll area paints what it holds; the list keeps the window's background.
    list_->setAutoFillBackground(false);
}

// Uses the same key as rebuild(), made from the card's keys, so cards with equal keys lock and
// unlock together.
void NearbyCards::refreshLocks() {
    for (NearbyCardButton* button : buttons())
        button->setLocked(model_.lockedBookKeys().count(WindowModel::lockKey(button->card().keys)) >
                          0);
}

// The cards follow the model on their own, so the sheet has to update just its title. "Done" goes
// through accept(), which also deletes the sheet when its opener has set WA_DeleteOnClose.
NearbyDrawer::NearbyDrawer(WindowModel& model, QColor, QWidget* parent)
    : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Other Dates"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(460, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    title_ = windowLabel(QString::fromStdString(model_.nearbyTitle()),
                         windowFont(17, QFont::DemiBold), Palette::paper(), this);
    titles->addWidget(title_);
    // Narrower than its text: it ends in "…" rather than being cut.
    subtitle_ = new ElidedLabel(
        QStringLiteral("At the campgrounds you're watching, on dates you didn't ask for."), this);
    subtitle_->setFont(windowFont(12));
    QPalette subtitleInk = subtitle_->palette();
    subtitleInk.setColor(QPalette::WindowText, withOpacity(Palette::mist(), 0.55));
    subtitle_->setPalette(subtitleInk);
    titles->addWidget(subtitle_);
    top->addLayout(titles, 1);
    done_ = new PlainButton(QStringLiteral("Done"), 13, QFont::DemiBold, this);
    done_->setColour(withOpacity(Palette::mist(), 0.75));
    top->addWidget(done_, 0, Qt::AlignTop);
    column->addLayout(top);
    cards_ = new NearbyCards(model_, this);
    column->addWidget(cards_, 1);
    connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(&model_, &WindowModel::nearbyChanged, this,
            [this] { title_->setText(QString::fromStdString(model_.nearbyTitle())); });
}

void NearbyDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colorFromHex(QStringLiteral("#141419")));
}

namespace {

// The panel's close control: an "x" in a 22 x 22 circle that takes the clicks.
class CloseButton : public QAbstractButton {
  public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(22, 22);
        setAccessibleName(QStringLiteral("Close"));
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintLineSymbol(painter, LineSymbol::xmark, QRectF(rect()), 10,
                        withOpacity(Palette::mist(), 0.6), true);
    }
    // Measures from the centre (11, 11): the edge point (0, 11) is 121 away squared and counts,
    // while the corner (0, 0) gives 242 and does not. The circle itself is not drawn.
    bool hitButton(const QPoint& pos) const override {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return d.x() * d.x() + d.y() * d.y() <= 11 * 11;
    }
};

}  // namespace

NearbyDrawerPanel::NearbyDrawerPanel(WindowModel& model, std::function<void()> close,
                                     QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    title_ = windowLabel(QString::fromStdString(model_.nearbyTitle()),
                         windowFont(13, QFont::DemiBold), Palette::paper(), this);
    title_->setWordWrap(true);
    top->addWidget(title_, 1, Qt::AlignTop);
    close_ = new CloseButton(this);
    top->addWidget(close_, 0, Qt::AlignTop);
    column->addLayout(top);
    cards_ = new NearbyCards(model_, this);
    column->addWidget(cards_, 1);
    // The callback is moved into the connection and lives as long as it does. An empty one is
    // allowed, and the click then does nothing; the panel never hides itself.
    connect(close_, &QAbstractButton::clicked, this, [close = std::move(close)] {
        if (close)
            close();
    });
    connect(&model_, &WindowModel::nearbyChanged, this,
            [this] { title_->setText(QString::fromStdString(model_.nearbyTitle())); });
}

// The glass is drawn 1 inside the edges and without a tint: std::nullopt stands where BookButton
// passes its accent.
void NearbyDrawerPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    GlassAppearance appearance;
    appearance.dark = true;
    paintGlassSurface(painter, QRectF(rect()).adjusted(1, 1, -1, -1), AppGlassShape::rounded(18),
                      AppGlassMaterial::clear, std::nullopt, appearance);
}

}  // namespace tarnbell
