/*
 * Shows the current openings with a count, a scrolling list of cards, chips for the watched
 * searches and a button that opens the sheet of other dates. The view keeps no openings of its own
 * beyond the card copy in each row: the model's signals trigger a rebuild of cards or chips, or a
 * refresh of the header or locks. Rebuilding the cards reuses the rows whose card is unchanged and
 * restores the scroll position around an anchor row, so the list does not jump under the pointer.
 * A Book click goes to the model's book(), and the button changes when the lock signal arrives.
 * The model must outlive the view.
 */
#include "shell/window/views/openings_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>

#include "shell/common/glass_surface.h"
#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/common/planet_looks.h"
#include "shell/compose/views/glass_segments.h"
#include "shell/window/views/gem_dot.h"
#include "shell/window/views/line_symbol.h"
#include "shell/window/views/nearby_drawer.h"
#include "shell/window/views/plain_button.h"

namespace tarnbell {

namespace {

QColor white(double opacity) {
    return withOpacity(QColor(Qt::white), opacity);
}

// The open-now dot: a faint disc of the accent with a glowing accent dot in its middle.
class OpenNowDot : public QWidget {
  public:
    OpenNowDot(QColor accent, QWidget* parent) : QWidget(parent), accent_(accent) {
        setFixedSize(44, 44);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent_, 0.22));
        painter.drawEllipse(QRectF(0, 0, 44, 44));
        // The three layers share the centre (22, 22): the disc has radius 22, the glow fades to
        // nothing at 17 and the solid core has radius 6. They are drawn largest first, so each
        // stays visible.
        QRadialGradient glow(QPointF(22, 22), 17);
        glow.setColorAt(0, withOpacity(accent_, 0.5));
        glow.setColorAt(1, withOpacity(accent_, 0));
        painter.setBrush(glow);
        painter.drawEllipse(QPointF(22, 22), 17, 17);
        painter.setBrush(accent_);
        painter.drawEllipse(QPointF(22, 22), 6, 6);
    }

  private:
    QColor accent_;
};

// A watched search: its row's gem (a tick once booked) and its label.
class WatchChip : public QWidget {
  public:
    // The hue comes from the row's position among the watched searches, not from the search
    // itself, so a chip can change colour when the rows before it change.
    WatchChip(int row, const WatchRow& watch, QWidget* parent)
        : QWidget(parent), hue_(rowHue(row)), booked_(watch.booked) {
        text_ = QString::fromStdString(watch.label);
        if (booked_)
            text_ += QStringLiteral(" \u00B7 Booked");
        setAccessibleName(text_);
        const QFontMetrics metrics(windowFont(12));
        // The width adds up as 12 margin, 7 gem, 8 gap, the text and 12 margin, so a text 80 wide
        // makes a chip of 119. paintEvent repeats these offsets and the font; change them
        // together.
        setFixedSize(12 + 7 + 8 + metrics.horizontalAdvance(text_) + 12, metrics.height() + 14);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(capsule, white(booked_ ? 0.03 : 0.05));
        painter.strokePath(capsule, QPen(white(booked_ ? 0.06 : 0.1), 1));
        // The middle of the 7-wide gem slot that starts at 12. The tick of a booked search is
        // drawn in the same slot, so the label starts at 27 either way.
        const QPointF centre(12 + 3.5, height() / 2.0);
        if (booked_)
            paintLineSymbol(painter, LineSymbol::checkmark, QRectF(12, 0, 7, height()), 8,
                            withOpacity(hue_, 0.8), true);
        else
            paintGemDot(painter, centre, 7, hue_);
        painter.setFont(windowFont(12));
        painter.setPen(withOpacity(Palette::mist(), booked_ ? 0.55 : 0.8));
        painter.drawText(QRectF(12 + 7 + 8, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text_);
    }

  private:
    QColor hue_;
    bool booked_;
    QString text_;
};

// Used for both the visible line and the row's accessible name, so they agree. With `when` as
// "July 3–5" and 2 nights it gives "July 3–5 · 2 nights"; a count of 1 takes the singular.
QString stayLine(const Card& card) {
    return QString::fromStdString(card.when) + QStringLiteral(" \u00B7 ") +
           QString::number(card.nights) +
           (card.nights == 1 ? QStringLiteral(" night") : QStringLiteral(" nights"));
}

}  // namespace

BookButton::BookButton(const Card& card, bool locked, QColor accent, QWidget* parent)
    : QAbstractButton(parent),
      isNew_(card.isNew),
      locked_(!locked),
      accent_(accent),
      campground_(QString::fromStdString(card.campground)),
      site_(QString::fromStdString(card.site)),
      when_(QString::fromStdString(card.when)) {
    setFont(windowFont(14, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLocked(locked);
}

// The one place where the text, enabled state and accessible name are set, so they cannot
// disagree.
void BookButton::setLocked(bool locked) {
    if (locked == locked_)
        return;
    locked_ = locked;
    setText(locked ? QStringLiteral("In the cart flow") : QStringLiteral("Book"));
    setEnabled(!locked);
    setAccessibleName((locked ? QStringLiteral("In the cart flow: %1 site %2, %3")
                              : QStringLiteral("Book %1 site %2, %3"))
                          .arg(campground_, site_, when_));
    // The two texts differ in width and the size policy is fixed, so the layout has to ask
    // sizeHint() again or the longer text would not fit.
    updateGeometry();
    update();
}

QSize BookButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 48, metrics.height() + 20};
}

// The locked look is tested first, so a new card loses its accent glass while its booking runs.
void BookButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 10, 10);
    QColor ink;
    if (locked_) {
        painter.fillPath(shape, white(0.04));
        ink = withOpacity(Palette::mist(), 0.5);
    } else if (isNew_) {
        GlassAppearance appearance;
        appearance.dark = true;
        paintGlassSurface(painter, frame, AppGlassShape::rounded(10), AppGlassMaterial::regular,
                          accent_, appearance);
        ink = colorFromHex(QStringLiteral("#14100A"));
    } else {
        painter.fillPath(shape, white(0.05));
        painter.strokePath(shape, QPen(white(0.16), 1));
        ink = withOpacity(Palette::mist(), 0.9);
    }
    // The pressed shade, black at 38 of 255 or about 15 percent, goes over the surface but under
    // the text, which keeps its full ink.
    if (isDown())
        painter.fillPath(shape, QColor(0, 0, 0, 38));
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(frame, Qt::AlignCenter, text());
}

// The labels are filled once and have no setters. That works because rebuildCards() reuses a row
// only for an equal card and makes a new one otherwise; just the button's lock changes later.
OpeningCardRow::OpeningCardRow(const Card& card, bool locked, QColor accent, QWidget* parent)
    : QWidget(parent), card_(card) {
    setAccessibleName(QString::fromStdString(card.campground) + QStringLiteral(" \u00B7 Site ") +
                      QString::fromStdString(card.site) + QStringLiteral(", ") + stayLine(card));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 18, 20, 18);
    row->setSpacing(18);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(windowLabel(QString::fromStdString(card.campground) +
                                        QStringLiteral(" \u00B7 Site ") +
                                        QString::fromStdString(card.site),
                                    windowFont(15, QFont::DemiBold), Palette::paper(), this));
    if (card.isNew) {
        QLabel* badge =
            windowLabel(QStringLiteral("NEW"), windowFont(10, QFont::Bold, 1), accent, this);
        badge->setContentsMargins(7, 2, 7, 2);
        // The badge's background is the accent at an alpha of 38 of 255, about 15 percent, built
        // as a style sheet from the colour's parts.
        badge->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 38); border-radius: 6px;")
                                 .arg(accent.red())
                                 .arg(accent.green())
                                 .arg(accent.blue()));
        titleRow->addWidget(badge);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(
        windowLabel(stayLine(card), windowFont(13), withOpacity(Palette::mist(), 0.62), this));
    // The texts take the spare width, which keeps the Book button at the right edge whatever the
    // title's length.
    row->addLayout(texts, 1);
    book_ = new BookButton(card, locked, accent, this);
    row->addWidget(book_);
}

void OpeningCardRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(shape, white(card_.isNew ? 0.06 : 0.045));
    painter.strokePath(shape, QPen(white(card_.isNew ? 0.11 : 0.09), 1));
}

// Builds the fixed frame once, connects the model's signals and then fills in the changing parts.
// The three calls at the end need the widgets made above them, so they must stay last.
OpeningsView::OpeningsView(WindowModel& model, QColor accent, QWidget* parent)
    : QWidget(parent), model_(model), accent_(accent) {
    auto* column = new QVBoxLayout(this);
    // The window's column keeps a small margin below the list (there is no landscape to keep
    // in sight behind it).
    column->setContentsMargins(60, 26, 60, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(new OpenNowDot(accent_, this));
    QFont countFont = windowFont(32, QFont::Bold);
    countFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    count_ = windowLabel(QString(), countFont, Palette::paper(), this);
    header->addWidget(count_);
    header->addStretch(1);
    column->addLayout(header);

    auto* openRow = new QHBoxLayout;
    openRow->setContentsMargins(0, 24, 0, 10);
    openRow->addWidget(windowLabel(QStringLiteral("OPEN NOW"), windowFont(11, QFont::DemiBold, 1.6),
                                   withOpacity(Palette::mist(), 0.5), this));
    openRow->addStretch(1);
    otherDates_ = new PlainButton(QStringLiteral("Other Dates"), 12, QFont::Normal, this);
    otherDates_->setColour(withOpacity(Palette::mist(), 0.65));
    const QSizeF chevron = lineSymbolSize(LineSymbol::chevronRight, 8);
    // The right padding makes room for the chevron: 10 at the edge, 6 between text and symbol, and
    // the symbol's width rounded up. A chevron 4.6 wide gives 10 + 6 + 5 = 21.
    otherDates_->setPadding(
        QMargins(10, 5, 10 + 6 + static_cast<int>(std::ceil(chevron.width())), 5));
    otherDates_->setCapsule(true);
    // The chevron's size is captured by value because the button calls this painter long after the
    // constructor has returned.
    otherDates_->setSurface([chevron](QPainter& painter, const QRectF& rect, const PlainButton&) {
        QPainterPath capsule;
        const QRectF frame = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(capsule, white(0.04));
        painter.strokePath(capsule, QPen(white(0.1), 1));
        paintLineSymbol(
            painter, LineSymbol::chevronRight,
            QRectF(rect.right() - 10 - chevron.width(), rect.top(), chevron.width(), rect.height()),
            8, withOpacity(Palette::mist(), 0.5), true);
    });
    openRow->addWidget(otherDates_);
    column->addLayout(openRow);

    scroll_ = clearScrollArea(this);
    // This list stays for the life of the view, unlike the one in NearbyCards; rebuildCards()
    // swaps rows inside it.
    list_ = new QWidget;
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    scroll_->setWidget(list_);
    // The scroll area paints what it holds; the list keeps the window's background.
    list_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    watchingHeading_ =
        windowLabel(QStringLiteral("WATCHING FOR"), windowFont(11, QFont::DemiBold, 1.6),
                    withOpacity(Palette::mist(), 0.5), this);
    // The heading and the chips share one widget, so rebuildChips() can hide both, with the 20 of
    // space above them, in one call.
    watchingSection_ = new QWidget(this);
    auto* section = new QVBoxLayout(watchingSection_);
    section->setContentsMargins(0, 20, 0, 0);
    section->setSpacing(10);
    watchingHeading_->setParent(watchingSection_);
    section->addWidget(watchingHeading_);
    chipBox_ = new QWidget(watchingSection_);
    chipFlow_ = new FlowLayout(8, false, chipBox_);
    chipFlow_->setContentsMargins(0, 0, 0, 0);
    section->addWidget(chipBox_);
    column->addWidget(watchingSection_);

    connect(otherDates_, &QAbstractButton::clicked, this, &OpeningsView::showNearby);
    connect(&model_, &WindowModel::cardsChanged, this, [this] {
        rebuildCards();
        refreshHeader();
    });
    // A booking lock changes the buttons of its cards, never the list under the user's pointer.
    connect(&model_, &WindowModel::bookingLocksChanged, this, &OpeningsView::refreshLocks);
    connect(&model_, &WindowModel::watchRowsChanged, this, &OpeningsView::rebuildChips);
    connect(&model_, &WindowModel::nearbyChanged, this, &OpeningsView::refreshHeader);
    rebuildCards();
    rebuildChips();
    refreshHeader();
}

// Runs after changes to the cards and to the other dates, as it covers both: the count, and the
// "Other Dates" button, which is hidden when there are none.
void OpeningsView::refreshHeader() {
    count_->setText(QString::number(model_.cardCount()) + QStringLiteral(" open now"));
    // An accessible name set by hand does not follow the label's text, so it is set again with
    // each new count.
    count_->setAccessibleName(count_->text());
    otherDates_->setVisible(!model_.nearby().empty());
}

OpeningCardRow* OpeningsView::anchorRow() const {
    // The card under the pointer, else the first one in view.
    for (OpeningCardRow* row : rows_) {
        if (row->underMouse())
            return row;
    }
    for (OpeningCardRow* row : rows_) {
        // Tests the row's bottom edge in viewport coordinates: a row 80 high with its top at -50
        // ends at 30 and is still partly in view, while one with its top at -80 ends at 0 and is
        // skipped.
        if (row->mapTo(scroll_->viewport(), QPoint(0, row->height())).y() > 0)
            return row;
    }
    return nullptr;
}

// Touches the buttons in place, so neither the rows nor the scroll position move.
void OpeningsView::refreshLocks() {
    for (OpeningCardRow* row : rows_) {
        row->bookButton()->setLocked(
            model_.lockedBookKeys().count(WindowModel::lockKey(row->card().keys)) > 0);
    }
}

void OpeningsView::rebuildCards() {
    // Where the user is looking stays put: the list keeps its widgets for cards that did not
    // change, and the card under the pointer (or the first in view) keeps its place.
    std::string anchorKey;
    int anchorY = 0;
    if (OpeningCardRow* anchor = anchorRow()) {
        anchorKey = WindowModel::lockKey(anchor->card().keys);
        // The anchor's distance from the top of the viewport, negative when the row is partly
        // scrolled off. It has to be read before the layout is emptied below.
        anchorY = anchor->mapTo(scroll_->viewport(), QPoint(0, 0)).y();
    }
    // A multimap, because two cards may have the same key; each old row can then still be matched
    // and used once.
    std::multimap<std::string, OpeningCardRow*> kept;
    for (OpeningCardRow* row : rows_)
        kept.emplace(WindowModel::lockKey(row->card().keys), row);
    rows_.clear();
    auto* stack = static_cast<QVBoxLayout*>(list_->layout());
    // Deletes the layout's items, including the final stretch, but not the row widgets, which
    // remain children of the list and are kept for reuse.
    while (QLayoutItem* item = stack->takeAt(0))
        delete item;
    OpeningCardRow* anchor = nullptr;
    for (const Card& card : model_.cards()) {
        const std::string key = WindowModel::lockKey(card.keys);
        const bool locked = model_.lockedBookKeys().count(key) > 0;
        OpeningCardRow* row = nullptr;
        for (auto [it, end] = kept.equal_range(key); it != end; ++it) {
            // An equal key is not enough: the whole card must match, since a row's labels cannot
            // be updated. The break after the erase matters too, because the iterator is no longer
            // valid.
            if (it->second->card() == card) {
                row = it->second;
                kept.erase(it);
                break;
            }
        }
        if (row) {
            // The lock is not part of the card comparison, so a reused row may still show an old
            // one.
            row->bookButton()->setLocked(locked);
        } else {
            row = new OpeningCardRow(card, locked, accent_, list_);
            WindowModel* model = &model_;
            connect(row->bookButton(), &QAbstractButton::clicked, this,
                    [model, card] { model->book(card); });
            // A new child widget starts hidden and layouts leave hidden widgets out, so without
            // this the height measured below would miss the new row.
            row->show();
        }
        // Matched by key alone, so a card whose details changed still holds its place in its new
        // row. With several equal keys the first one is taken.
        if (!anchor && !anchorKey.empty() && key == anchorKey)
            anchor = row;
        stack->addWidget(row);
        rows_.push_back(row);
    }
    stack->addStretch(1);
    // A row may hold the Book button whose press got here; it goes once that press is over.
    for (auto& [key, row] : kept) {
        // The row has left the layout but is still a child of the list, so it would go on showing
        // among the new rows until its deletion.
        row->hide();
        row->deleteLater();
    }
    // Lay the list out now, so the anchor's new place is known before anything is painted.
    stack->activate();
    const QWidget* viewport = scroll_->viewport();
    // The height is the larger of viewport and content: 400 and 1000 give 1000, 400 and 250 give
    // 400. This comes before the scrolling because a scroll bar clamps its value to a range that
    // depends on the list's height.
    list_->resize(viewport->width(),
                  std::max(viewport->height(), stack->totalMinimumSize().height()));
    // A row's place in the viewport is its y less the scroll value. An anchor that stood at 30 and
    // now has y 300 needs 270, which puts it at 30 again. Near either end of the list the clamping
    // may still shift it.
    if (anchor)
        scroll_->verticalScrollBar()->setValue(anchor->y() - anchorY);
}

// Chips have no clicks or scroll position to preserve, so they are made afresh instead of being
// matched like the cards. Clearing chips_ at once keeps chips() from returning those waiting for
// deletion.
void OpeningsView::rebuildChips() {
    for (QWidget* chip : chips_)
        chip->deleteLater();
    chips_.clear();
    const std::vector<WatchRow>& rows = model_.watchRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* chip = new WatchChip(static_cast<int>(i), rows[i], chipBox_);
        chipFlow_->addWidget(chip);
        chips_.push_back(chip);
    }
    watchingSection_->setVisible(!rows.empty());
}

// Allows one sheet at a time. Closing deletes it through WA_DeleteOnClose, which resets the
// QPointer to null and lets the next click open a new one; a plain pointer would be left dangling.
// open() returns at once, so the view goes on handling model signals while the sheet is up.
void OpeningsView::showNearby() {
    if (drawer_)
        return;
    drawer_ = new NearbyDrawer(model_, accent_, this);
    drawer_->setAttribute(Qt::WA_DeleteOnClose);
    drawer_->open();
}

}  // namespace tarnbell
