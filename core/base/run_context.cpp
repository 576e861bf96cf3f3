#include "core/base/run_context.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "core/base/default_app_folders.h"
#include "core/base/service_origin.h"
#include "core/base/task_runner.h"

namespace tarnbell {

namespace {

// Beyond any real sleep, and small enough for the clocks' nanosecond range.
constexpr double LONGEST_SLEEP_SECONDS = 1e9;

thread_local std::vector<std::shared_ptr<RunContext>> boundContexts;

double wallClockNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void blockingSleep(double seconds, Signal* signal) {
    if (signal != nullptr) {
        // Signal::wait already has the semantics wanted here: one deadline, wakes on set,
        // sleeps on after a wake-up without cause, leaves the flag alone.
        signal->wait(seconds);
        return;
    }
    if (!(seconds > 0)) {
        return;
    }
    if (seconds > LONGEST_SLEEP_SECONDS) {
        seconds = LONGEST_SLEEP_SECONDS;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

RunContext::Values::Values()
    : now(&wallClockNow),
      today([] { return Day::today(); }),
      sleep(&blockingSleep),
      appDir(Paths::defaultAppDir()),
      appDirLegacy(Paths::defaultAppDirLegacy()),
      emailLog([](const std::string&) {}),
      userAgent(DEFAULT_USER_AGENT),
      serviceOrigin(serviceOriginFromEnvironment()) {}

RunContext::RunContext(Values values) : values_(std::move(values)) {}

RunContext::~RunContext() = default;

TaskRunner& RunContext::tasks() {
    std::call_once(tasksMade_, [this] {
        tasks_ = std::make_unique<TaskRunner>("tarnbell-tasks", weak_from_this());
    });
    return *tasks_;
}

std::shared_ptr<RunContext> RunContext::make(Values values) {
    return std::make_shared<RunContext>(std::move(values));
}

std::shared_ptr<RunContext> RunContext::defaultContext() {
    // Made once, by whichever thread comes first; never destroyed, so threads still running
    // at exit keep a valid context.
    static const auto* const instance = new std::shared_ptr<RunContext>(make());
    return *instance;
}

std::shared_ptr<RunContext> RunContext::current() {
    if (!boundContexts.empty()) {
        return boundContexts.back();
    }
    return defaultContext();
}

RunContext::Binding::Binding(std::shared_ptr<RunContext> context) {
    boundContexts.push_back(std::move(context));
}

RunContext::Binding::~Binding() {
    boundContexts.pop_back();
}

double Clock::now() {
    auto now = RunContext::current()->value(&RunContext::Values::now);
    return now();
}

Day Clock::today() {
    auto today = RunContext::current()->value(&RunContext::Values::today);
    return today();
}

void Clock::sleep(double seconds, Signal* signal) {
    auto sleep = RunContext::current()->value(&RunContext::Values::sleep);
    sleep(seconds, signal);
}

bool Clock::wait(Signal& signal, double seconds) {
    sleep(seconds, &signal);
    return signal.isSet();
}

}  // namespace tarnbell
