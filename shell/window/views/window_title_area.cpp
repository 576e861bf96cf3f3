/*
 * Draws title buttons, moves and zooms the window from a strip along its top, and resizes it from
 * a band along its edges. TitleButton draws itself and reports clicks; WindowTitleArea wires those
 * to the window, watches the window's events to keep the strip's width, stacking and zoom mark
 * current, and turns presses into moves. WindowEdgeResizer listens on the platform window, so it
 * sees the mouse before the widgets do. Moving and resizing both ask the desktop first and fall
 * back on a drag that sets the window's position or geometry directly.
 */
#include "shell/window/views/window_title_area.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace tarnbell {

namespace {

QString buttonName(TitleButton::Kind kind, bool zoomed) {
    switch (kind) {
        case TitleButton::Kind::minimize:
            return QStringLiteral("Minimize");
        case TitleButton::Kind::zoom:
            // Names what a click will do, not the present state.
            return zoomed ? QStringLiteral("Restore") : QStringLiteral("Maximize");
        case TitleButton::Kind::close:
            return QStringLiteral("Close");
    }
    return {};
}

// Full screen counts as filled too, so it offers "Restore", has no resize edges and is not dragged
// by hand.
bool filled(const QWidget& window) {
    return window.isMaximized() || window.isFullScreen();
}

}  // namespace

TitleButton::TitleButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Called for its side effect: it gives the button its first name and tooltip.
    setWindowZoomed(false);
}

void TitleButton::setWindowZoomed(bool zoomed) {
    zoomed_ = zoomed;
    const QString name = buttonName(kind_, zoomed);
    setAccessibleName(name);
    setToolTip(name);
    update();
}

QSize TitleButton::sizeHint() const {
    // Room around the mark for the keyboard focus ring.
    return {DIAMETER + 2 * FOCUS_ROOM, DIAMETER + 2 * FOCUS_ROOM};
}

void TitleButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TitleButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TitleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // rect().center() is a whole-pixel position; the added half moves the mark to the middle of
    // that pixel.
    const QRectF mark(
        QPointF(rect().center()) - QPointF(DIAMETER / 2.0, DIAMETER / 2.0) + QPointF(0.5, 0.5),
        QSizeF(DIAMETER, DIAMETER));
    // Pale marks with a dark rim and glyph read on the light landscape and the dark night alike.
    const bool warn = kind_ == Kind::close && (hovered_ || isDown());
    QColor fill = warn ? QColor(0xE0, 0x44, 0x3E) : QColor(255, 255, 255, 210);
    // Applies to the red fill as well, so a pressed close button differs from one merely hovered.
    if (isDown())
        fill = fill.darker(115);
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
    painter.setBrush(fill);
    painter.drawEllipse(mark);

    const QColor glyph = warn ? QColor(255, 255, 255) : QColor(0x1F, 0x2E, 0x47);
    painter.setPen(QPen(glyph, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF c = mark.center();
    const double a = 3.2;
    switch (kind_) {
        case Kind::minimize:
            painter.drawLine(c + QPointF(-a, 0), c + QPointF(a, 0));
            break;
        case Kind::zoom:
            // Two overlapping squares of side 4.8, with a at 3.2. The front one runs from -3.2 to
            // 1.6 across and from -1.6 to 3.2 down. Of the back one, shifted by 1.6 up and right,
            // only the top and right sides are drawn, as the front one would cover the rest.
            if (zoomed_) {
                painter.drawRect(
                    QRectF(c + QPointF(-a, -a + 1.6), QSizeF(a * 2 - 1.6, a * 2 - 1.6)));
                painter.drawPolyline(QPolygonF{c + QPointF(-a + 1.6, -a), c + QPointF(a, -a),
                                               c + QPointF(a, a - 1.6)});
            } else {
                painter.drawRect(QRectF(c - QPointF(a, a), QSizeF(a * 2, a * 2)));
            }
            break;
        case Kind::close:
            painter.drawLine(c + QPointF(-a, -a), c + QPointF(a, a));
            painter.drawLine(c + QPointF(-a, a), c + QPointF(a, -a));
            break;
    }
    if (hasFocus()) {
        // A pale ring inside a dark one: one of the two stands out on any sky, by day or night.
        painter.setBrush(Qt::NoBrush);
        // With its width of 1.5 the dark ring covers 3 to 4.5 outside the mark, and the pale one
        // covers 1 to 3, so they meet without overlapping. The room around the mark has to hold
        // those 4.5.
        painter.setPen(QPen(QColor(0x1F, 0x2E, 0x47), 1.5));
        painter.drawEllipse(mark.adjusted(-3.75, -3.75, 3.75, 3.75));
        painter.setPen(QPen(QColor(255, 255, 255), 2));
        painter.drawEllipse(mark.adjusted(-2, -2, 2, 2));
    }
}

WindowTitleArea::WindowTitleArea(QWidget* window) : QWidget(window), window_(window) {
    setAccessibleName(QStringLiteral("Title bar"));
    auto* row = new QHBoxLayout(this);
    // The buttons touch: their rooms for the focus ring space the marks 24 apart, the last one's
    // centre 20 from the edge.
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(0);
    row->addStretch(1);
    minimize_ = new TitleButton(TitleButton::Kind::minimize, this);
    zoom_ = new TitleButton(TitleButton::Kind::zoom, this);
    close_ = new TitleButton(TitleButton::Kind::close, this);
    for (TitleButton* button : {minimize_, zoom_, close_})
        row->addWidget(button, 0, Qt::AlignVCenter);
    connect(minimize_, &QAbstractButton::clicked, window_, &QWidget::showMinimized);
    connect(zoom_, &QAbstractButton::clicked, this, &WindowTitleArea::toggleZoom);
    connect(close_, &QAbstractButton::clicked, window_, &QWidget::close);
    window_->installEventFilter(this);
    follow();
}

bool WindowTitleArea::eventFilter(QObject* watched, QEvent* event) {
    // A child added later is stacked above the strip, so ChildAdded has to raise it again; the
    // other events change its width or the zoom mark.
    if (watched == window_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange ||
         event->type() == QEvent::Show || event->type() == QEvent::ChildAdded)) {
        follow();
    }
    return QWidget::eventFilter(watched, event);
}

void WindowTitleArea::follow() {
    setGeometry(0, 0, window_->width(), HEIGHT);
    zoom_->setWindowZoomed(filled(*window_));
    // Above whatever the window holds, which runs on beneath the strip.
    raise();
}

void WindowTitleArea::toggleZoom() {
    // A full-screen window also goes back to normal here, not to maximized.
    if (filled(*window_))
        window_->showNormal();
    else
        window_->showMaximized();
}

void WindowTitleArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Where the press went down; the move starts once the pointer has gone a drag's distance,
    // so that a double click still reaches the strip.
    grab_ = event->globalPosition().toPoint() - window_->frameGeometry().topLeft();
    pressedAt_ = event->globalPosition().toPoint();
    moving_ = false;
    event->accept();
}

void WindowTitleArea::mouseMoveEvent(QMouseEvent* event) {
    // No grab means the press was not on the strip, or the desktop has already taken the move
    // over.
    if (!grab_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint global = event->globalPosition().toPoint();
    if (!moving_) {
        // The distance is the sum of both axes: with a drag distance of 10, a move of (6, 5)
        // counts as 11 and starts the drag.
        if ((global - pressedAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        moving_ = true;
        // The desktop's own move, where it offers one, snaps and crosses screens as the user
        // expects; it takes the pointer from here on.
        QWindow* handle = window_->windowHandle();
        if (handle && handle->startSystemMove()) {
            // Clearing the grab makes later move events do nothing, so the window is not moved
            // twice.
            grab_.reset();
            return;
        }
        // Without the desktop's help a filled window stays where it is, and the drag is dropped
        // until the next press.
        if (filled(*window_)) {
            grab_.reset();
            return;
        }
    }
    // move() places the frame's corner, which is why the grab was measured from frameGeometry(). A
    // press at (500, 310) on a frame at (400, 300) gives a grab of (100, 10); the pointer at (530,
    // 330) then puts the frame at (430, 320).
    window_->move(global - *grab_);
}

void WindowTitleArea::mouseReleaseEvent(QMouseEvent* event) {
    grab_.reset();
    moving_ = false;
    QWidget::mouseReleaseEvent(event);
}

// Sets no grab, and the first click's release cleared the old one, so moving the pointer with the
// second press held does not drag the window.
void WindowTitleArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        toggleZoom();
}

WindowEdgeResizer::WindowEdgeResizer(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
    // Before the first show there may be no platform window yet; eventFilter() then picks it up
    // later.
    if (QWindow* handle = window_->windowHandle()) {
        handle_ = handle;
        handle_->installEventFilter(this);
    }
}

WindowEdgeResizer::~WindowEdgeResizer() {
    // The override cursor belongs to the application and would outlast this object if it were left
    // set.
    showShape({});
}

Qt::Edges WindowEdgeResizer::edgesAt(const QPoint& point) const {
    Qt::Edges edges;
    if (filled(*window_))
        return edges;
    // Opposite edges are exclusive, the left and top being tested first, while a corner gives one
    // edge of each axis. Were BAND 6 in a window 800 wide, x from 0 to 5 would be the left edge
    // and x from 794 the right.
    if (point.x() < BAND)
        edges |= Qt::LeftEdge;
    else if (point.x() >= window_->width() - BAND)
        edges |= Qt::RightEdge;
    if (point.y() < BAND)
        edges |= Qt::TopEdge;
    else if (point.y() >= window_->height() - BAND)
        edges |= Qt::BottomEdge;
    return edges;
}

bool WindowEdgeResizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        // The platform window exists once the widget is first shown.
        if (!handle_ && window_->windowHandle()) {
            handle_ = window_->windowHandle();
            handle_->installEventFilter(this);
        }
        // A hidden window may get no Leave event, so the cursor is given back here.
        if (event->type() == QEvent::Hide)
            showShape({});
        return false;
    }
    if (watched == handle_.data())
        return windowEvent(event);
    return false;
}

bool WindowEdgeResizer::windowEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (dragging_) {
                // Measured from the press and applied to the starting geometry, not to the last
                // step, so an edge held at the minimum size meets the pointer again when it comes
                // back.
                const QPoint delta = mouse->globalPosition().toPoint() - pressedAt_;
                const QSize least = window_->minimumSize();
                QRect frame = startGeometry_;
                // QRect's right() is left + width - 1, hence the ones in these limits. For a frame
                // from 100 to 499 with a least width of 300, the left edge stops at 499 + 1 - 300
                // = 200, which leaves exactly 300; the right edge would stop at 100 - 1 + 300 =
                // 399.
                if (dragging_ & Qt::LeftEdge)
                    frame.setLeft(
                        std::min(frame.left() + delta.x(), frame.right() + 1 - least.width()));
                if (dragging_ & Qt::RightEdge)
                    frame.setRight(
                        std::max(frame.right() + delta.x(), frame.left() - 1 + least.width()));
                if (dragging_ & Qt::TopEdge)
                    frame.setTop(
                        std::min(frame.top() + delta.y(), frame.bottom() + 1 - least.height()));
                if (dragging_ & Qt::BottomEdge)
                    frame.setBottom(
                        std::max(frame.bottom() + delta.y(), frame.top() - 1 + least.height()));
                window_->setGeometry(frame);
                return true;
            }
            // With a button held the shape stays as it is, so a drag begun in the content does not
            // change it on crossing the band.
            if (mouse->buttons() == Qt::NoButton)
                showShape(edgesAt(mouse->position().toPoint()));
            return false;
        }
        case QEvent::MouseButtonPress:
        // The double click is taken like a press, so one on the band does not reach the widgets
        // beneath, such as the title strip with its zoom.
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const Qt::Edges edges = edgesAt(mouse->position().toPoint());
            if (mouse->button() != Qt::LeftButton || !edges)
                return false;
            // When the desktop takes the resize, dragging_ stays empty and the branches for the
            // manual drag are skipped. The press is consumed either way.
            if (!handle_->startSystemResize(edges)) {
                dragging_ = edges;
                pressedAt_ = mouse->globalPosition().toPoint();
                startGeometry_ = window_->geometry();
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragging_ = {};
                return true;
            }
            return false;
        case QEvent::Leave:
            // In a manual drag the pointer may run ahead of the edge and leave the window; the
            // shape stays until the drag is over.
            if (!dragging_)
                showShape({});
            return false;
        default:
            return false;
    }
}

// Keeps shown_ and the application's cursor stack in step: one override is set while shown_ has an
// edge, and none while it is empty. Going from none to some sets it, from some to others changes
// it, and back to none restores it. The early return matters, since a second set would need a
// second restore.
void WindowEdgeResizer::showShape(Qt::Edges edges) {
    if (edges == shown_)
        return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners are compared whole and come first, because a corner would also pass the test for the
    // left or right edge below.
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges)
        shape = Qt::SizeVerCursor;
    // The shape covers whatever the window holds at its edge, so it is the application's for
    // the moment the pointer stays on the band.
    if (!shown_)
        QGuiApplication::setOverrideCursor(shape);
    else if (edges)
        QGuiApplication::changeOverrideCursor(shape);
    else
        QGuiApplication::restoreOverrideCursor();
    shown_ = edges;
}

}  // namespace tarnbell
