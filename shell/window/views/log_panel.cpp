/*
 * Draws a card of log rows on glass and answers for its text and its tap. paint() hangs the
 * full-height card from the bottom of the frame it is given, copies the part of a cached glass
 * image that shows, then writes the rows through a clip. visibleHeight() gives the height that
 * frame should have. The glass images and the font are shared by all panels, while a panel itself
 * does not change after construction.
 */
#include "shell/window/views/log_panel.h"

#include <cmath>
#include <map>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "shell/common/palette.h"

namespace tarnbell {

namespace {

const QFont& rowFont() {
    static const QFont font = [] {
        QFont made;
        made.setPixelSize(12);
        return made;
    }();
    return font;
}

// How far the glass's shadow reaches beyond the card.
constexpr double SHADOW_MARGIN = 12;

// The card's glass, drawn once per look: the same for every panel and frame.
const QImage& glassCard(const GlassAppearance& appearance) {
    static std::map<int, QImage> cards;
    // One bit per flag: dark with reduced transparency gives 1 + 4 = 5. A further flag that alters
    // the look needs its own bit, or two looks would share a card.
    const int key =
        appearance.dark | appearance.increasedContrast << 1 | appearance.reduceTransparency << 2;
    QImage& card = cards[key];
    if (card.isNull()) {
        card = QImage(static_cast<int>(LogPanel::WIDTH + 2 * SHADOW_MARGIN),
                      static_cast<int>(LogPanel::HEIGHT + 2 * SHADOW_MARGIN),
                      QImage::Format_ARGB32_Premultiplied);
        card.fill(Qt::transparent);
        QPainter painter(&card);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF panel(SHADOW_MARGIN, SHADOW_MARGIN, LogPanel::WIDTH, LogPanel::HEIGHT);
        if (appearance.reduceTransparency) {
            painter.fillPath(AppGlassShape::rounded(18).path(panel),
                             appearance.dark ? QColor(30, 30, 32) : QColor(246, 246, 246));
        } else {
            paintGlassSurface(painter, panel, AppGlassShape::rounded(18), AppGlassMaterial::clear,
                              std::nullopt, appearance);
        }
    }
    return card;
}

// Copies an image band by band: the raster engine hands blends taller than about 96 lines to
// helper threads, whose hand-over costs more than these small copies.
void drawInBands(QPainter& painter, const QPointF& at, const QImage& image, const QRectF& part) {
    constexpr double BAND = 48;
    for (double y = part.top(); y < part.bottom(); y += BAND) {
        // The last band is cut to what is left: a fully open card copies rows 12 to 112 of the
        // image as bands of 48, 48 and 4.
        const QRectF source(part.left(), y, part.width(), std::min(BAND, part.bottom() - y));
        painter.drawImage(at + source.topLeft(), image, source);
    }
}

}  // namespace

LogPanel::LogPanel(std::vector<LogRow> rows, QColor hue, double reveal, std::function<void()> onTap)
    : rows_(std::move(rows)), hue_(std::move(hue)), reveal_(reveal), onTap_(std::move(onTap)) {}

double LogPanel::visibleHeight(double reveal) {
    // NaN has to be caught here, as std::max and std::min would pass it on. Otherwise 0.25 gives
    // 25, 0.001 is raised to 0.5 and 1.2 is held at 100.
    if (std::isnan(reveal) || reveal < 0) {
        return 0.5;
    }
    return std::min(std::max(HEIGHT * reveal, 0.5), HEIGHT);
}

double LogPanel::rowOpacity(LogKind kind, double opacity, bool increasedContrast) {
    if (increasedContrast) {
        return 1;
    }
    return kind == LogKind::nearby ? 0.72 * opacity : opacity;
}

void LogPanel::paint(QPainter& painter, const QRectF& visible,
                     const GlassAppearance& appearance) const {
    // The panel keeps its full height and may start above the frame: with 25 points visible its
    // top lies 75 above, so the card's lowest quarter shows.
    const QRectF panel(visible.left(), visible.bottom() - HEIGHT, WIDTH, HEIGHT);
    painter.save();
    // Only what shows is copied: the part of the card inside the visible frame.
    const QPointF origin = panel.topLeft() - QPointF(SHADOW_MARGIN, SHADOW_MARGIN);
    drawInBands(painter, origin, glassCard(appearance), visible.translated(-origin));
    painter.setClipRect(visible, Qt::IntersectClip);
    const QRectF textArea(panel.left() + PADDING, panel.top() + PADDING, TEXT_WIDTH,
                          ROW_HEIGHT * LogLayout::ROWS);
    painter.setClipRect(textArea, Qt::IntersectClip);
    const QFont& font = rowFont();
    const QFontMetricsF metrics(font);
    // Centres the font's ascent and descent in the row: with 11 and 3 the baseline falls at (19 +
    // 11 - 3) / 2 = 13.5.
    const double baseline = (ROW_HEIGHT + metrics.ascent() - metrics.descent()) / 2;
    painter.setFont(font);
    const QColor primary = appearance.dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    for (const LogRow& row : rows_) {
        // Without transparency the card is a plain light or dark fill, so the text switches to
        // black or white to stand out from it.
        QColor color = row.kind == LogKind::yours || row.kind == LogKind::ready
                           ? hue_
                           : (appearance.reduceTransparency ? primary : Palette::paper());
        const double opacity = rowOpacity(row.kind, row.opacity, appearance.increasedContrast);
        color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
        painter.setPen(color);
        // The row's own number picks its slot, not its place in the vector.
        painter.drawText(QPointF(textArea.left(), textArea.top() + row.row * ROW_HEIGHT + baseline),
                         QString::fromStdString(row.text));
    }
    painter.restore();
}

QString LogPanel::accessibleText() const {
    QStringList texts;
    for (const LogRow& row : rows_) {
        texts.append(QString::fromStdString(row.text));
    }
    return texts.join(QStringLiteral("\n"));
}

void LogPanel::tap() const {
    // Calling an empty std::function would throw, so a panel without a handler ignores the tap.
    if (onTap_) {
        onTap_();
    }
}

}  // namespace tarnbell
