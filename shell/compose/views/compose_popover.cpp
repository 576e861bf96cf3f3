#include "shell/compose/views/compose_popover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "shell/common/glass_surface.h"

namespace tarnbell {

ComposePopover::ComposePopover(QWidget* content, bool dark, QWidget* host)
    : QWidget(host), content_(content), dark_(dark) {
    content_->setParent(this);
    hide();
}

ComposePopover::~ComposePopover() {
    qApp->removeEventFilter(this);
}

void ComposePopover::setDark(bool dark) {
    dark_ = dark;
    update();
}

void ComposePopover::openBelow(QWidget* anchor) {
    anchor_ = anchor;
    refit();
    show();
    raise();
    qApp->installEventFilter(this);
    content_->setFocus(Qt::PopupFocusReason);
    if (QWidget* first = content_->nextInFocusChain(); first && content_->isAncestorOf(first)) {
        first->setFocus(Qt::PopupFocusReason);
    }
}

void ComposePopover::refit() {
    QWidget* host = parentWidget();
    if (!anchor_ || !host) {
        return;
    }
    content_->adjustSize();
    const QSize inner = content_->size();
    const QSize outer(inner.width(), inner.height() + ARROW);
    // While it is open and keeps its size in a host of the same size it stays where it is, even
    // when the control it hangs from changes its width: it must not move under the pointer.
    if (isVisible() && outer == size() && host->size() == placedIn_) {
        return;
    }
    placedIn_ = host->size();
    const QRect a(anchor_->mapTo(host, QPoint(0, 0)), anchor_->size());
    int x = a.center().x() - outer.width() / 2;
    x = std::clamp(x, 4, std::max(4, host->width() - outer.width() - 4));
    // Below the control while it fits in the form; else above it when that fits; else as low
    // as the form allows, so a tall card (a six-week month) never runs past the form's bottom.
    const int bottomLimit = host->height() - 4;
    const int below = a.bottom() + 2;
    const int aboveTop = a.top() - 2 - outer.height();
    int y = below;
    above_ = false;
    over_ = false;
    if (below + outer.height() > bottomLimit) {
        if (aboveTop >= 4) {
            y = aboveTop;
            above_ = true;
        } else {
            // Over the control, without an arrow: it has nothing to point at.
            y = std::max(4, bottomLimit - outer.height());
            over_ = true;
        }
    }
    setGeometry(x, y, outer.width(), outer.height());
    content_->move(0, above_ ? 0 : ARROW);
    arrowX_ = std::clamp(a.center().x() - x, RADIUS + ARROW, outer.width() - RADIUS - ARROW);
    update();
}

void ComposePopover::close() {
    if (!isVisible()) {
        return;
    }
    qApp->removeEventFilter(this);
    hide();
    Q_EMIT closed();
}

bool ComposePopover::eventFilter(QObject* watched, QEvent* event) {
    if (!isVisible()) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWidgetType() || widget == this || isAncestorOf(widget)) {
            return false;
        }
        // Menus opened from inside the popover are their own windows.
        if (widget->window() != window()) {
            return false;
        }
        const bool onAnchor = anchor_ && (widget == anchor_ || anchor_->isAncestorOf(widget));
        close();
        return onAnchor;
    }
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            QPointer<QWidget> anchor = anchor_;
            close();
            if (anchor) {
                anchor->setFocus(Qt::PopupFocusReason);
            }
            return true;
        }
    }
    return false;
}

void ComposePopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The arrow points at the control: up from below it, down from above it.
    const QRectF body(0.5, (above_ ? 0 : ARROW) + 0.5, width() - 1, height() - ARROW - 1);
    GlassAppearance appearance;
    appearance.dark = dark_;
    // The popover stands over busy scenery, so it carries an opaque base under its glass.
    QPainterPath shape;
    shape.addRoundedRect(body, RADIUS, RADIUS);
    QPainterPath arrow;
    if (above_) {
        const double h = height();
        arrow.moveTo(arrowX_ - ARROW, h - ARROW - 1);
        arrow.lineTo(arrowX_, h - 0.5);
        arrow.lineTo(arrowX_ + ARROW, h - ARROW - 1);
    } else {
        arrow.moveTo(arrowX_ - ARROW, ARROW + 1);
        arrow.lineTo(arrowX_, 0.5);
        arrow.lineTo(arrowX_ + ARROW, ARROW + 1);
    }
    arrow.closeSubpath();
    const QColor base = dark_ ? QColor(34, 36, 40) : QColor(246, 244, 240);
    painter.fillPath(over_ ? shape : shape.united(arrow), base);
    // The panel fills the widget below its arrow: a shadow spread past it would be cut into a box.
    paintGlassSurface(painter, body, AppGlassShape::rounded(RADIUS), AppGlassMaterial::regular,
                      std::nullopt, appearance, 0);
}

}  // namespace tarnbell
