#include "shell/skits/window_visibility.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace tarnbell {

WindowVisibility::WindowVisibility(QWidget* watched, std::function<void(bool)> onChange)
    : QObject(watched), watched_(watched), onChange_(std::move(onChange)) {
    watched->installEventFilter(this);
    watchWindow();
    // The first answer comes after the current update, as the window may still be settling.
    QTimer::singleShot(0, this, [this] { check(); });
}

void WindowVisibility::watchWindow() {
    QWidget* window = watched_ ? watched_->window() : nullptr;
    if (window != window_) {
        if (window_ && window_ != watched_)
            window_->removeEventFilter(this);
        window_ = window;
        if (window_ && window_ != watched_)
            window_->installEventFilter(this);
    }
    QObject* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle != handle_) {
        if (handle_)
            handle_->removeEventFilter(this);
        handle_ = handle;
        if (handle_)
            handle_->installEventFilter(this);
    }
}

void WindowVisibility::check() {
    watchWindow();
    bool visible = false;
    // A view hidden with its host (the landscape while openings are listed) is out of the window
    // as far as its animation goes.
    if (window_ && watched_ && watched_->isVisible() && window_->isVisible() &&
        !window_->isMinimized()) {
        QWindow* handle = window_->windowHandle();
        visible = handle && handle->isExposed();
    }
    if (lastValue_ && *lastValue_ == visible)
        return;
    lastValue_ = visible;
    if (onChange_)
        onChange_(visible);
}

bool WindowVisibility::eventFilter(QObject* object, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
        case QEvent::ParentChange:
        case QEvent::PlatformSurface:
            // Let the window apply the change first.
            QTimer::singleShot(0, this, [this] { check(); });
            break;
        default:
            break;
    }
    return QObject::eventFilter(object, event);
}

}  // namespace tarnbell
