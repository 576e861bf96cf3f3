/*
 * Measures the published widgets in root_'s coordinates and tells listeners when a measurement
 * changes. Publishing stores a guarded pointer, hooks the widget and its containers below root_,
 * and measures at once. From then on the move, resize, show and hide events that eventFilter()
 * sees lead back to refresh(), the one place that writes the stored frames and emits the signals.
 */
#include "shell/window/views/window_environment.h"

#include <QEvent>

namespace tarnbell {

WindowEnvironment::WindowEnvironment(QWidget* root, SkitStage* stage)
    : QObject(root), root_(root), stage_(stage) {}

std::vector<QRectF> WindowEnvironment::chromeRects() const {
    std::vector<QRectF> rects;
    rects.reserve(chromeFrames_.size());
    for (const auto& [name, frame] : chromeFrames_)
        rects.push_back(frame);
    return rects;
}

void WindowEnvironment::publishChromeFrame(QWidget* widget, const QString& name) {
    entries_.push_back({name, widget});
    follow(widget);
    refresh();
}

void WindowEnvironment::publishVistaFrame(QWidget* widget) {
    vista_ = widget;
    follow(widget);
    refresh();
}

void WindowEnvironment::follow(QWidget* widget) {
    // A widget also moves when one of its containers does.
    for (QWidget* w = widget; w && w != root_; w = w->parentWidget())
        w->installEventFilter(this);
    // Queued, so the refresh runs from the event loop after the widget's destructor has finished,
    // not in the middle of it.
    connect(
        widget, &QObject::destroyed, this, [this] { refresh(); }, Qt::QueuedConnection);
}

QRectF WindowEnvironment::frameOf(QWidget* widget) const {
    // mapTo() needs root_ to be an ancestor, so a widget outside its tree gives the empty
    // rectangle.
    if (!widget || !root_ || !widget->isVisibleTo(root_) || !root_->isAncestorOf(widget))
        return {};
    return QRectF(QPointF(widget->mapTo(root_, QPoint(0, 0))), QSizeF(widget->size()));
}

void WindowEnvironment::refresh() {
    // Built from nothing, so a name whose widgets are all hidden or gone drops out.
    std::map<QString, QRectF> frames;
    for (const Entry& entry : entries_) {
        if (entry.widget && root_ && entry.widget->isVisibleTo(root_))
            frames[entry.name] = frameOf(entry.widget);
    }
    std::erase_if(entries_, [](const Entry& e) { return e.widget.isNull(); });
    const QRectF vista = frameOf(vista_);
    if (frames != chromeFrames_) {
        // Stored before the signal, so a slot that reads the frames gets the new ones.
        chromeFrames_ = std::move(frames);
        Q_EMIT chromeFramesChanged();
    }
    if (vista != vistaFrame_) {
        vistaFrame_ = vista;
        Q_EMIT vistaFrameChanged();
    }
}

bool WindowEnvironment::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            refresh();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnbell
