#pragma once

// The booking state the hub, its booking side and the booking decision share: the book lock and
// the authorisation to book that a stop revokes, the user's last use of the booking window, the
// grab's busy deadline, the facts of the last grab, and whether the application is quitting.
//
// Lock order: the book lock first, then the held-nights store, then the settings store. Nothing
// waits for the main thread while holding the book lock. The other values sit behind locks of
// their own, so they may be read or written with the book lock held or not.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/base/locks.h"
#include "core/model/grab_facts.h"

namespace tarnbell {

class BookingState {
  public:
    // The book lock, held for as long as this lives or until unlock(). The booking side's own
    // attempt fields sit under it too; operations that must be atomic with them take it as proof.
    class Held {
      public:
        Held(Held&&) = default;
        Held& operator=(Held&&) = default;
        void unlock() { lock_.unlock(); }

      private:
        friend class BookingState;
        explicit Held(std::mutex& lock) : lock_(lock) {}
        std::unique_lock<std::mutex> lock_;
    };

    // Leave to book from what the watch found, taken when a batch arrives and checked again
    // under the book lock right before a booking starts.
    struct Authorization {
        int64_t generation = 0;
    };

    BookingState() = default;
    BookingState(const BookingState&) = delete;
    BookingState& operator=(const BookingState&) = delete;

    Held hold();

    // ---- authorisation ----

    // The authorisation in force now (takes the book lock briefly).
    Authorization authorize() const;
    // Whether an authorisation still holds: nothing revoked it since it was taken and the
    // application is not quitting.
    bool isAuthorized(const Held& held, Authorization authorization) const;
    // Every authorisation taken before now stops holding (a stop of the watch).
    void revokeAuthorizations(const Held& held);

    // ---- the user's use of the booking window ----

    void noteWindowUsed(double now);
    // Clock seconds of the last use; 0 when the user never used the window.
    double windowLastUsed() const;
    // The user used the window less than `seconds` before `now`.
    bool windowUsedWithin(double seconds, double now) const;

    // ---- the grab's busy deadline ----

    // A grab is under way until `deadline` (clock seconds); each heartbeat moves it on.
    void keepGrabActiveUntil(double deadline);
    void endGrabActivity();
    bool grabActive(double now) const;

    // ---- the last grab ----

    std::optional<GrabFacts> lastGrab() const;
    void setLastGrab(std::optional<GrabFacts> facts);
    // Runs `change` on the facts in place; it must not call back into this state.
    void modifyLastGrab(const std::function<void(std::optional<GrabFacts>&)>& change);

    // ---- quitting ----

    // From now on no authorisation holds and a closed booking window is not replaced.
    void markQuitting();
    bool quitting() const;

  private:
    mutable std::mutex bookLock_;
    int64_t generation_ = 0;  // bookLock_
    std::atomic<bool> quitting_{false};

    Locked<double> windowLastUsed_{0};
    Locked<double> grabActiveUntil_{0};
    Locked<std::optional<GrabFacts>> lastGrab_;
};

}  // namespace tarnbell
