#pragma once

#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tarnbell {

// One value behind a plain, non-recursive mutex. Readers get copies; in-place work runs
// under the lock through with(). A body given to with() must not touch the same box.
template <typename T>
class Locked {
  public:
    Locked() : value_() {}
    explicit Locked(T initial) : value_(std::move(initial)) {}

    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return value_;
    }

    void set(T value) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            using std::swap;
            swap(value_, value);
        }
        // `value` now holds the old one; it is released here, outside the lock.
    }

    // Runs body(T&) under the lock and returns its result by value, so nothing that points
    // into the box escapes the lock.
    template <typename F>
    auto with(F&& body) -> std::decay_t<std::invoke_result_t<F, T&>> {
        std::lock_guard<std::mutex> guard(lock_);
        return std::forward<F>(body)(value_);
    }

    // with() for a const box: the body only reads. A separate name, so that a generic body
    // given to with() is never tried against a const value.
    template <typename F>
    auto read(F&& body) const -> std::decay_t<std::invoke_result_t<F, const T&>> {
        std::lock_guard<std::mutex> guard(lock_);
        return std::forward<F>(body)(value_);
    }

  private:
    mutable std::mutex lock_;
    T value_;
};

// A manual-reset event: once set, every present and future wait returns true until clear().
class Signal {
  public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void set();
    void clear();
    bool isSet() const;

    // Waits until the signal is set or `seconds` of wall-clock time have passed; returns the
    // flag. The deadline is fixed before waiting, so spurious wake-ups never stretch the wait.
    // Zero, negative or NaN time-outs return the flag at once.
    bool wait(double seconds);

  private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool flag_ = false;
};

}  // namespace tarnbell
