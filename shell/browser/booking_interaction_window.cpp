#include "shell/browser/booking_interaction_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputEvent>
#include <QMouseEvent>

namespace tarnbell {

namespace {

bool isUse(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            return true;
        case QEvent::MouseMove:
            // A drag is a move with a button held; a plain move is not use.
            return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
        default:
            return false;
    }
}

}  // namespace

BookingInteractionWindow::BookingInteractionWindow() : QWidget(nullptr, Qt::Window) {
    qApp->installEventFilter(this);
}

BookingInteractionWindow::~BookingInteractionWindow() {
    qApp->removeEventFilter(this);
}

bool BookingInteractionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!isUse(event) || !onUserActivity) {
        return false;
    }
    // Compared by address only: the receiver may be a widget part-way through its destruction
    // that still sends events, and must not be called into.
    QWidget* proxy = content_ ? content_->focusProxy() : nullptr;
    if (watched != this && watched != content_.data() && (proxy == nullptr || watched != proxy)) {
        return false;
    }
    const auto timestamp = static_cast<const QInputEvent*>(event)->timestamp();
    if (event == lastEvent_ && timestamp == lastTimestamp_) {
        return false;  // the same input propagated to a parent widget
    }
    lastEvent_ = event;
    lastTimestamp_ = timestamp;
    onUserActivity();
    return false;
}

void BookingInteractionWindow::setContent(QWidget* content) {
    content_ = content;
}

void BookingInteractionWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onClose) {
        onClose();
    }
}

}  // namespace tarnbell
