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
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin + arrowHeight, margin, margin);
    content->setParent(this);
    layout->addWidget(content);
}

void WindowPopover::openBelow(QWidget* anchor) {
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    int x = below.x() - width() / 2;
    if (QWidget* window = anchor->window()) {
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        x = std::clamp(x, frame.left() + 4,
                       std::max(frame.left() + 4, frame.right() - width() - 4));
    }
    arrowX_ = below.x() - x;
    move(x, below.y());
    show();
}

void WindowPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, arrowHeight + 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, 12, 12);
    QPainterPath arrow;
    const double ax = std::clamp(arrowX_, 20.0, width() - 20.0);
    arrow.moveTo(ax - arrowHeight, body.top() + 1);
    arrow.lineTo(ax, 0.5);
    arrow.lineTo(ax + arrowHeight, body.top() + 1);
    arrow.closeSubpath();
    path = path.united(arrow);
    painter.fillPath(path, dark_ ? QColor(40, 40, 46, 248) : QColor(246, 246, 246, 250));
    painter.strokePath(path, QPen(dark_ ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40), 1));
}

void WindowPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

}  // namespace tarnbell
