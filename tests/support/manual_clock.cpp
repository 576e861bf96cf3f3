/*
 * Keeps a simulated time that moves only when told to, so code that sleeps can be tested without
 * real waiting. Time, mode, sleeper count and sleep log live in one shared State under one mutex,
 * and a single condition variable serves both sleepers and threads waiting for sleepers. In
 * AutoAdvance mode a sleep moves time forward itself; in Driven mode it blocks until another
 * thread moves time to its deadline, its signal is set or the mode changes.
 */
#include "tests/support/manual_clock.h"

#include <chrono>
#include <cmath>

namespace tarnbell::testing {

namespace {

// Long enough to stand for "forever" in a test, short enough that time stays finite.
constexpr double LONGEST_SLEEP_SECONDS = 1e9;

// The negated comparison also turns NaN into 0, and infinity is capped at 1e9, so the stored time
// stays finite.
double usableDuration(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    return seconds > LONGEST_SLEEP_SECONDS ? LONGEST_SLEEP_SECONDS : seconds;
}

}  // namespace

struct ManualClock::State {
    State(double start, Mode mode) : now(start), mode(mode) {}

    double readNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return now;
    }

    void sleep(double seconds, Signal* signal) {
        std::unique_lock<std::mutex> lock(mutex);
        // Logs the request as given, before clamping and even when the signal is already set:
        // sleep(-2) is recorded as -2 but lasts 0.
        sleeps.push_back(seconds);
        const double duration = usableDuration(seconds);
        if (signal != nullptr && signal->isSet()) {
            return;
        }
        if (mode == Mode::AutoAdvance) {
            now += duration;
            changed.notify_all();
            return;
        }
        // The deadline is a fixed moment: a sleep of 5 begun at 100 stays blocked after advance(3)
        // and ends after a further advance(2).
        const double deadline = now + duration;
        ++sleepers;
        changed.notify_all();
        while (now < deadline && mode == Mode::Driven) {
            if (signal != nullptr) {
                // A Signal has no hook to wake this clock, so look at it every millisecond.
                changed.wait_for(lock, std::chrono::milliseconds(1));
                if (signal->isSet()) {
                    break;
                }
            } else {
                changed.wait(lock);
            }
        }
        --sleepers;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    double now;
    Mode mode;
    int sleepers = 0;
    std::vector<double> sleeps;
};

ManualClock::ManualClock(double start, Mode mode) : state_(std::make_shared<State>(start, mode)) {}

std::shared_ptr<ManualClock> ManualClock::make(double start, Mode mode) {
    return std::make_shared<ManualClock>(start, mode);
}

double ManualClock::now() const {
    return state_->readNow();
}

Day ManualClock::today() const {
    return Day::of(now());
}

void ManualClock::sleep(double seconds, Signal* signal) {
    state_->sleep(seconds, signal);
}

void ManualClock::advance(double seconds) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (seconds > 0) {
        state_->now += seconds;
    }
    state_->changed.notify_all();
}

void ManualClock::advanceTo(double moment) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (moment > state_->now) {
        state_->now = moment;
    }
    state_->changed.notify_all();
}

// Unlike advanceTo, this can move time backwards, which puts the deadlines of current sleepers
// further away.
void ManualClock::setNow(double moment) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->now = moment;
}

ManualClock::Mode ManualClock::mode() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->mode;
}

void ManualClock::setMode(Mode mode) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->mode = mode;
    // Leaving the driven mode releases whoever sleeps in it.
    state_->changed.notify_all();
}

int ManualClock::sleepers() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->sleepers;
}

// Call this before advance() in Driven mode: a thread that reaches its sleep after the advance
// would count its deadline from the later time and stay blocked.
void ManualClock::waitForSleepers(int count) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->sleepers >= count; });
}

std::vector<double> ManualClock::sleeps() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->sleeps;
}

// The functions capture the shared state rather than this object, so they stay usable after the
// clock is destroyed.
RunContext::Values ManualClock::values() {
    RunContext::Values values;
    auto state = state_;
    values.now = [state] { return state->readNow(); };
    values.today = [state] { return Day::of(state->readNow()); };
    values.sleep = [state](double seconds, Signal* signal) { state->sleep(seconds, signal); };
    return values;
}

std::shared_ptr<RunContext> ManualClock::context() {
    std::lock_guard<std::mutex> guard(contextMutex_);
    if (!context_) {
        context_ = RunContext::make(values());
    }
    return context_;
}

}  // namespace tarnbell::testing
