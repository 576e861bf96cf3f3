#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <thread>

#include "core/base/main_queue.h"

namespace tarnbell {

// The main queue on Qt's event loop: work posted from any thread runs on the thread that made
// the queue (the application's main thread), in the order posted, as queued calls on a
// receiver object that lives there. Work still queued when the queue is destroyed is dropped
// unrun, which releases any thread waiting for it.
class QtMainQueue : public MainQueue {
  public:
    // Call on the main thread, after the application object exists.
    QtMainQueue();
    ~QtMainQueue() override;

    bool post(std::function<void()> work) override;
    bool isMainThread() const override;

  private:
    std::thread::id mainThread_;
    std::unique_ptr<QObject> receiver_;
};

}  // namespace tarnbell
