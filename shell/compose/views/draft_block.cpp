/*
 * Draws one composed search as a block: a planet at the left, text lines beside it, and a child
 * button at the right end that is painted only on hover or focus. The size hint and the painting
 * take the detail text's place from the same helpers, so the height asked for matches what is
 * drawn, and a change to fonts or gaps must reach both. Pressing the button only emits the draft's
 * id; the block removes nothing itself.
 */
#include "shell/compose/views/draft_block.h"

#include <QPainter>

#include <cmath>

#include "shell/common/day_texts.h"
#include "shell/common/palette.h"
#include "shell/common/planet_glyph.h"
#include "shell/compose/views/compose_look.h"

namespace tarnbell {

namespace {

constexpr int LEADING = 18;
constexpr int TEXT_GAP = 2;

QString caption(const DraftSearch& draft) {
    return QString::fromStdString(stayCaption(draft.start, draft.end));
}

// Empty when there is no caption for the draft's minimum and the length of its stay; both callers
// then leave that part out.
std::optional<std::string> nights(const DraftSearch& draft) {
    return nightsCaption(draft.min, nightsBetween(draft.start, draft.end));
}

}  // namespace

QString DraftBlock::description(const DraftSearch& draft) {
    QString text =
        caption(draft) + " · " + QString::fromStdString(shortCampgroundName(draft.campground));
    if (auto n = nights(draft)) {
        text += " · " + QString::fromStdString(*n);
    }
    return text;
}

std::optional<QString> DraftBlock::detail(const DraftSearch& draft) {
    std::vector<std::string> parts;
    if (auto n = nights(draft)) {
        parts.push_back(*n);
    }
    if (auto filter = draft.filter.caption()) {
        parts.push_back(*filter);
    }
    // No parts gives nullopt rather than an empty string, so sizeHint reserves no third line and
    // paintEvent draws none.
    if (parts.empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(parts.size() == 2 ? parts[0] + " · " + parts[1] : parts[0]);
}

DraftBlock::DraftBlock(const DraftSearch& draft, int position, bool dark, QWidget* parent)
    : QWidget(parent), draft_(draft), position_(position), dark_(dark) {
    setAttribute(Qt::WA_Hover);
    setAccessibleName(description(draft));
    setObjectName(QStringLiteral("draft-%1").arg(draft.id));
    remove_ = new ComposePlainButton(
        "Remove " + description(draft),
        [this](QPainter& p, const QRectF& r, const ComposePlainButton& b) {
            // Full transparency instead of hiding keeps the button able to take keyboard focus,
            // which a hidden widget cannot. The flag is read at paint time, so a change of hover
            // shows only after an update.
            p.setOpacity(hovered_ || b.hasFocus() ? 1 : 0);
            paintComposeSymbol(p, ComposeSymbol::xmark, r, 9, withOpacity(composeInk(dark_), 0.5),
                               true);
        },
        this);
    remove_->setHint(QSize(GLYPH, GLYPH));
    connect(remove_, &QAbstractButton::clicked, this,
            [this] { Q_EMIT removeRequested(draft_.id); });
}

namespace {

// The text column: after the planet, to the block's right edge (the remove button overlaps the
// first line's end only).
constexpr double TEXT_LEFT = LEADING + DraftBlock::GLYPH + 8;

// The wrap width is fixed at 184 - 44 = 140, whatever the widget's real width, so measuring and
// painting break the text at the same words. The 1000 is only room to wrap downwards; the result
// is the height really used.
QRectF detailBounds(const QString& text, double top) {
    const QFontMetricsF metrics(composeFont(12));
    const double width = DraftBlock::WIDTH - TEXT_LEFT;
    return metrics.boundingRect(QRectF(TEXT_LEFT, top, width, 1000),
                                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

double detailTop() {
    return QFontMetricsF(composeFont(14, QFont::DemiBold)).height() + TEXT_GAP +
           QFontMetricsF(composeFont(13)).height() + TEXT_GAP;
}

}  // namespace

QSize DraftBlock::sizeHint() const {
    // Without a detail text the gap after the second line is dropped. The result is rounded up so
    // that a fractional font height is not cut off, and is never less than the planet's height.
    double height = detailTop() - TEXT_GAP;
    if (auto text = detail(draft_)) {
        height = detailBounds(*text, detailTop()).bottom();
    }
    return QSize(WIDTH, static_cast<int>(std::ceil(std::max<double>(height, GLYPH))));
}

QPointF DraftBlock::glyphCentre() const {
    return QPointF(LEADING + GLYPH / 2.0, GLYPH / 2.0);
}

void DraftBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawPlanet(painter, accentColorForRow(position_), glyphCentre(), 0, false);
    const QColor ink = composeInk(dark_);
    const double w = width() - TEXT_LEFT;
    double y = 0;
    // Draws one elided line at y and moves y down by its height and the gap. After the two calls
    // below, y equals detailTop(), which sizeHint relies on.
    auto line = [&](const QString& text, const QFont& font, const QColor& colour, double room) {
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(TEXT_LEFT, y, room, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(text, Qt::ElideRight, room));
        y += metrics.height() + TEXT_GAP;
    };
    // This line gives up the button's 18 pixels: at the standard width it has 140 - 18 = 122.
    line(caption(draft_), composeFont(14, QFont::DemiBold), ink, w - GLYPH);
    line(QString::fromStdString(shortCampgroundName(draft_.campground)), composeFont(13),
         withOpacity(ink, 0.78), w);
    if (auto text = detail(draft_)) {
        painter.setFont(composeFont(12));
        painter.setPen(withOpacity(ink, 0.58));
        painter.drawText(detailBounds(*text, y), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         *text);
    }
}

void DraftBlock::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    // Only the button's look depends on hover, so the block itself needs no repaint.
    remove_->update();
}

void DraftBlock::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    remove_->update();
}

void DraftBlock::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    Q_EMIT moved();
}

void DraftBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    remove_->setGeometry(width() - GLYPH, 0, GLYPH, GLYPH);
    Q_EMIT moved();
}

}  // namespace tarnbell
