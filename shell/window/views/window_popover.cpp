/*
 * Shows a content widget in a frameless popup with an arrow drawn above it. The constructor
 * reserves the arrow's strip, openBelow() fixes the position and the arrow's tip, and paintEvent()
 * reads that tip, so openBelow() is the way to show it.
 */
#include "shell/window/views/window_popover.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnbell {

WindowPopover::WindowPopover(QWidget* content, bool dark, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), content_(content), dark_(dark) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing deletes the popover and its content with it, so a pointer kept elsewhere must be a
    // guarded one.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, ARROW_HEIGHT, 0, 0);
    content->setParent(this);
    layout->addWidget(content);
}

void WindowPopover::openBelow(QWidget* anchor) {
    // The width is needed for centring, so the size is settled first.
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    int x = below.x() - width() / 2;
    if (QWidget* window = anchor->window()) {
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a popover wider than the window starts 4 from its left edge.
        x = std::clamp(x, frame.left() + 4,
                       std::max(frame.left() + 4, frame.right() - width() - 4));
    }
    // The tip stays at the anchor's centre when the popover is pushed aside: centre 500 and x 350
    // give 150, and x moved to 300 gives 200.
    arrowX_ = below.x() - x;
    move(x, below.y());
    show();
}

void WindowPopover::paintEvent(QPaintEvent*) {
    // The content draws its own sheet; the popover adds the arrow that points at the control.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double ax = std::clamp(arrowX_, 24.0, width() - 24.0);
    QPainterPath arrow;
    arrow.moveTo(ax - ARROW_HEIGHT - 1, ARROW_HEIGHT + 2);
    arrow.lineTo(ax, 0.5);
    arrow.lineTo(ax + ARROW_HEIGHT + 1, ARROW_HEIGHT + 2);
    arrow.closeSubpath();
    painter.fillPath(arrow, dark_ ? QColor(30, 32, 38, 240) : QColor(248, 248, 248, 240));
}

void WindowPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

}  // namespace tarnbell
