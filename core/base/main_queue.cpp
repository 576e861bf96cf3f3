/*
 * Hands work to one process-wide queue and can block the caller until that work has run. A
 * blocking call shares a Rendezvous with the work it posts: the main thread records the outcome
 * there and wakes the caller, which returns or rethrows. A separate mutex guards the installed
 * pointer and is held only to copy or swap it, not while work is posted.
 */
#include "core/base/main_queue.h"

#include <condition_variable>
#include <mutex>

namespace tarnbell {

namespace {

std::mutex installedLock;
std::shared_ptr<MainQueue> installedQueue;

// Shared between a waiting caller and the work it posted.
struct Rendezvous {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool ran = false;
    std::exception_ptr failure;

    // The first call wins: after work that ran, finish(true) is followed by finish(false) from the
    // ticket's destructor, which must not overwrite `ran`.
    void finish(bool didRun, std::exception_ptr error) {
        std::lock_guard<std::mutex> guard(lock);
        if (finished) {
            return;
        }
        finished = true;
        ran = didRun;
        failure = std::move(error);
        changed.notify_all();
    }
};

// Travels inside the posted work. If the queue destroys the work without running it, the last
// copy's destruction releases the waiter instead of leaving it blocked for ever.
struct Ticket {
    std::shared_ptr<Rendezvous> rendezvous;
    explicit Ticket(std::shared_ptr<Rendezvous> r) : rendezvous(std::move(r)) {}
    ~Ticket() { rendezvous->finish(false, nullptr); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
};

}  // namespace

bool MainQueue::runAndWait(std::function<void()> work) {
    if (isMainThread()) {
        work();
        return true;
    }
    auto rendezvous = std::make_shared<Rendezvous>();
    auto ticket = std::make_shared<Ticket>(rendezvous);
    bool accepted = post([ticket, work = std::move(work)] {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        ticket->rendezvous->finish(true, failure);
    });
    // The caller's own reference must go before the wait; otherwise dropping the work would not
    // destroy the ticket, and the wait would never end.
    ticket.reset();
    if (!accepted) {
        return false;
    }
    std::unique_lock<std::mutex> guard(rendezvous->lock);
    rendezvous->changed.wait(guard, [&] { return rendezvous->finished; });
    if (rendezvous->failure) {
        std::rethrow_exception(rendezvous->failure);
    }
    return rendezvous->ran;
}

std::shared_ptr<MainQueue> MainQueue::installed() {
    std::lock_guard<std::mutex> guard(installedLock);
    return installedQueue;
}

std::shared_ptr<MainQueue> MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard<std::mutex> guard(installedLock);
    std::swap(installedQueue, queue);
    return queue;
}

bool postToMain(std::function<void()> work) {
    // This copy keeps the queue alive through post() even if another thread installs a different
    // one meanwhile.
    std::shared_ptr<MainQueue> queue = MainQueue::installed();
    return queue && queue->post(std::move(work));
}

bool isMainThread() {
    std::shared_ptr<MainQueue> queue = MainQueue::installed();
    return queue && queue->isMainThread();
}

}  // namespace tarnbell
