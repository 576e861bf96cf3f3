/*
 * Holds two independent pieces: a glass capsule of checkable segments and a layout that wraps
 * items into rows. In the first, a click is only reported; the selection changes through
 * setSelection, which starts a fade that a timer repaints until it ends. In the second, one pure
 * function computes positions, and both the height queries and the real placement go through it,
 * so they agree for the same width, spacing and item sizes.
 */
#include "shell/compose/views/glass_segments.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/common/glass_surface.h"
#include "shell/common/palette.h"
#include "shell/compose/views/compose_look.h"

namespace tarnbell {

namespace {
// PADDING insets the row from the capsule's edge on all four sides; sizeHint and resizeEvent must
// use the same three measures.
constexpr int PADDING = 3;
constexpr int GAP = 2;
constexpr int SEGMENT_HEIGHT = 28;
}  // namespace

GlassSegments::GlassSegments(std::vector<Option> options, QColor ink, bool dark, QWidget* parent,
                             SceneClock clock)
    : QWidget(parent),
      options_(std::move(options)),
      ink_(std::move(ink)),
      dark_(dark),
      clock_(std::move(clock)) {
    animation_.setInterval(16);
    connect(&animation_, &QTimer::timeout, this, [this] {
        // Repainting comes before the check, so the tick that finds the fade over still asks for a
        // last frame in the final state.
        for (auto* segment : segments_) {
            segment->update();
        }
        if (!fade_.fading(clock_())) {
            animation_.stop();
        }
    });
    for (const auto& [value, title] : options_) {
        auto* button = new ComposePlainButton(
            title,
            [this, value = value, title = title](QPainter& p, const QRectF& r,
                                                 const ComposePlainButton&) {
                const double on = selectedness(value);
                if (on > 0) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(withOpacity(ink_, on));
                    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
                }
                const QColor off = withOpacity(ink_, 0.85);
                const QColor sel = selectedTitleColour(dark_);
                // Blends each colour channel by the selectedness: at 0.25, a channel going from
                // 0.2 to 0.6 is drawn at 0.3. The font weight does not blend but switches at one
                // half.
                auto mix = [on](double a, double b) { return a + (b - a) * on; };
                p.setFont(composeFont(13, on >= 0.5 ? QFont::DemiBold : QFont::Medium));
                p.setPen(QColor::fromRgbF(static_cast<float>(mix(off.redF(), sel.redF())),
                                          static_cast<float>(mix(off.greenF(), sel.greenF())),
                                          static_cast<float>(mix(off.blueF(), sel.blueF())),
                                          static_cast<float>(mix(off.alphaF(), sel.alphaF()))));
                p.drawText(r, Qt::AlignCenter, title);
            },
            this);
        button->setCheckable(true);
        // The checked state is restored before the signal goes out, so a setSelection call made in
        // answer to it is not overwritten.
        connect(button, &QAbstractButton::clicked, this, [this, value = value] {
            // A click toggles the button by itself; the owner decides what is selected.
            setSelection(selection());
            Q_EMIT chosen(value);
        });
        segments_.push_back(button);
    }
}

QColor GlassSegments::selectedTitleColour(bool dark) {
    return dark ? Palette::ink() : Palette::paper();
}

double GlassSegments::selectedness(int value) const {
    return fade_.selectedness(value, clock_(), reduceMotion_);
}

void GlassSegments::setSelection(int value) {
    // One reading of the clock serves both calls, so the fade is started and tested at the same
    // moment.
    const double now = clock_();
    fade_.select(value, now, !reduceMotion_);
    if (fade_.fading(now)) {
        // Under reduced motion the selection is made without animation, and the updates below are
        // enough to show it.
        animation_.start();
    }
    for (size_t i = 0; i < segments_.size(); ++i) {
        // Segments and options share indices, because the constructor adds one button per option
        // in order.
        segments_[i]->setChecked(options_[i].first == value);
        segments_[i]->update();
    }
}

void GlassSegments::setInk(QColor ink, bool dark) {
    ink_ = std::move(ink);
    dark_ = dark;
    update();
    for (auto* segment : segments_) {
        segment->update();
    }
}

QSize GlassSegments::sizeHint() const {
    // Measured in the heavier weight that a selected title takes, so a segment need not grow when
    // chosen. All segments get the widest one's width: three at 70 ask for 6 + 210 + 4 = 220.
    const QFontMetrics metrics(composeFont(13, QFont::DemiBold));
    int widest = 0;
    for (const auto& option : options_) {
        widest = std::max(widest, metrics.horizontalAdvance(option.second) + 24);
    }
    const int n = static_cast<int>(options_.size());
    return QSize(2 * PADDING + n * widest + std::max(0, n - 1) * GAP, 2 * PADDING + SEGMENT_HEIGHT);
}

void GlassSegments::resizeEvent(QResizeEvent*) {
    // The segments share the row equally.
    const int n = static_cast<int>(segments_.size());
    // Guards the division by n below.
    if (n == 0) {
        return;
    }
    const double inner = width() - 2 * PADDING - (n - 1) * GAP;
    const double each = inner / n;
    for (int i = 0; i < n; ++i) {
        // Both edges are rounded from the exact position instead of adding up rounded widths, so
        // no error accumulates. For width 200 and three segments, each is 63.33 and the spans are
        // 3-66, 68-132 and 134-197, ending exactly at the right padding.
        const int x = static_cast<int>(std::lround(PADDING + i * (each + GAP)));
        const int next = static_cast<int>(std::lround(PADDING + (i + 1) * (each + GAP) - GAP));
        segments_[static_cast<size_t>(i)]->setGeometry(x, PADDING, next - x,
                                                       height() - 2 * PADDING);
    }
}

void GlassSegments::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    GlassAppearance appearance;
    appearance.dark = dark_;
    // The capsule fills the widget: a shadow spread past it would be cut into a box.
    paintGlassSurface(painter, QRectF(rect()), AppGlassShape::capsule(), AppGlassMaterial::regular,
                      std::nullopt, appearance, 0);
}

FlowLayout::FlowLayout(double spacing, bool centered, QWidget* parent)
    : QLayout(parent), spacing_(spacing), centered_(centered) {}

FlowLayout::~FlowLayout() {
    // The layout owns its items and must delete them here, since the base destructor can no longer
    // reach these overrides.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

// Places items left to right and wraps when the next would cross the width. With widths 60, 50 and
// 40, height 20, width 120 and spacing 8, the first two stand at x 0 and 68, the third wraps to
// (0, 28), the row widths are 118 and 40, and the height is 48.
FlowLayout::Arrangement FlowLayout::arrange(const std::vector<QSizeF>& sizes, double width,
                                            double spacing, bool centered) {
    Arrangement out;
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSizeF& size : sizes) {
        // The test for x > 0 lets an item wider than the whole width stand alone in its row
        // instead of leaving an empty row before it.
        if (x > 0 && x + size.width() > width) {
            // x already includes the spacing after the last item, which is not part of the row.
            out.rowWidths.push_back(x - spacing);
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        out.positions.emplace_back(x, y);
        // Rows are recorded only when closed, so the count so far is the current row's index.
        out.rowOf.push_back(static_cast<int>(out.rowWidths.size()));
        widest = std::max(widest, x + size.width());
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    // Closes the last row; the clamp keeps an empty list from giving a negative width.
    out.rowWidths.push_back(std::max(x - spacing, 0.0));
    const bool finite = std::isfinite(width);
    // Centred rows claim the full width they are centred in, unless it is infinite, when only the
    // widest row makes sense.
    out.size = QSizeF(centered && finite ? width : widest, sizes.empty() ? 0 : y + rowHeight);
    return out;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

// Ownership passes to the caller. Null for an index out of range is what ends the destructor's
// loop.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QSizeF> FlowLayout::itemSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

// The narrowest width that holds the widest item, with the height the wrapped rows need at that
// width. The items 60, 50 and 40 above give 60 by 76, one per row.
QSize FlowLayout::minimumSize() const {
    double widest = 0;
    for (const QSizeF& size : itemSizes())
        widest = std::max(widest, size.width());
    const int width = static_cast<int>(std::ceil(widest));
    return {width, heightForWidth(width)};
}

QSize FlowLayout::sizeHint() const {
    return minimumSize();
}

int FlowLayout::heightForWidth(int width) const {
    return static_cast<int>(
        std::ceil(arrange(itemSizes(), width, spacing_, centered_).size.height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QSizeF> sizes = itemSizes();
    const Arrangement arrangement = arrange(sizes, rect.width(), spacing_, centered_);
    for (size_t i = 0; i < items_.size(); ++i) {
        // Positions start at x 0 in each row, so centring shifts a row by half its free space: in
        // a width of 120, the rows of 118 and 40 move by 1 and 40.
        const double offset =
            centered_ ? (rect.width() -
                         arrangement.rowWidths[static_cast<size_t>(arrangement.rowOf[i])]) /
                            2
                      : 0;
        const QPointF at(rect.left() + offset + arrangement.positions[i].x(),
                         rect.top() + arrangement.positions[i].y());
        items_[i]->setGeometry(QRect(at.toPoint(), sizes[i].toSize()));
    }
}

}  // namespace tarnbell
