#include "core/grab/timer_queue.h"

#include <utility>

namespace tarnbell {

namespace {

// The run context's own runner, for as long as the context lives; items enqueued after it is
// gone never run.
class ContextTimerQueue : public TimerQueue {
  public:
    explicit ContextTimerQueue(std::weak_ptr<RunContext> context) : context_(std::move(context)) {}

    void enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) override {
        if (std::shared_ptr<RunContext> context = context_.lock()) {
            context->tasks().enqueue(delaySeconds, std::move(item));
        }
    }

  private:
    std::weak_ptr<RunContext> context_;
};

}  // namespace

std::shared_ptr<TimerQueue> TimerQueue::shared() {
    return std::make_shared<ContextTimerQueue>(RunContext::current());
}

ThreadTimerQueue::ThreadTimerQueue(int maxWorkers)
    : runner_("tarnbell-timers", RunContext::current(), maxWorkers) {}

void ThreadTimerQueue::enqueue(double delaySeconds, std::shared_ptr<DelayedWork> item) {
    runner_.enqueue(delaySeconds, std::move(item));
}

}  // namespace tarnbell
