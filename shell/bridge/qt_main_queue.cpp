/*
 * Runs posted work on the constructing thread by queueing calls to a QObject made there; post
 * returns whether Qt accepted the call, not whether it ran.
 */
#include "shell/bridge/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarnbell {

QtMainQueue::QtMainQueue() : mainThread_(std::this_thread::get_id()), receiver_(new QObject) {}

QtMainQueue::~QtMainQueue() = default;

bool QtMainQueue::post(std::function<void()> work) {
    return QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

}  // namespace tarnbell
