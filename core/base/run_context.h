#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/day.h"
#include "core/base/locks.h"
#include "core/base/version.h"

namespace tarnbell {

// The reservation-service client's shared objects (core/service); the context only holds them.
class RateLimiter;
class UnitBreaker;
// The settings store (core/model/settings_store.h), made by SettingsStore::shared() on first use.
class SettingsStore;
// The e-mail sender (core/openings/email_alerting.h), when the application installs one.
class EmailAlerting;
// Where the context's background and delayed work runs (core/base/task_runner.h).
class TaskRunner;

// What the core would otherwise read from process-wide globals: the clock, the application
// folders, the e-mail hooks, the user agent and the shared service objects. Code asks for
// RunContext::current(), which is the context bound by the nearest enclosing withValue() on
// this thread, else the process-wide default. Always held by std::shared_ptr.
class RunContext : public std::enable_shared_from_this<RunContext> {
  public:
    using LineSink = std::function<void(const std::string&)>;

    struct Values {
        // Seconds since 1970 UTC.
        std::function<double()> now;
        std::function<Day()> today;
        // Blocks for the seconds given, or until the signal (if any) is set. Never clears it.
        std::function<void(double, Signal*)> sleep;
        std::string appDir;
        std::string appDirLegacy;
        std::shared_ptr<EmailAlerting> emailSender;
        LineSink emailLog;
        std::string userAgent;
        // The reservation service's origin, without a trailing "/"; read from the environment
        // once, when the values are made (core/base/service_origin.h).
        std::string serviceOrigin;
        bool recLimitIsPerURL = false;
        // Empty when no writer is installed.
        LineSink activityWriter;

        // The defaults: wall clock, machine-zone today, blocking sleep, default folders.
        Values();
    };

    static constexpr const char* DEFAULT_USER_AGENT = USER_AGENT.data();

    explicit RunContext(Values values);
    // Stops the context's task runner and joins its threads. Work in progress holds its context,
    // so by then none of it is running.
    ~RunContext();

    static std::shared_ptr<RunContext> make(Values values = Values());
    // The bound context of this thread, else the default one (made once, on first use).
    static std::shared_ptr<RunContext> current();
    static std::shared_ptr<RunContext> defaultContext();

    // Binds this context on the calling thread while `operation` runs; an exception passes
    // through after unbinding.
    template <typename F>
    decltype(auto) withValue(F&& operation) {
        Binding binding(shared_from_this());
        return std::forward<F>(operation)();
    }

    // A callable of the same shape as `function` that runs it inside this context wherever and
    // whenever it is called, passing arguments and result through.
    template <typename F>
    auto bind(F function) {
        return [context = shared_from_this(),
                function = std::move(function)](auto&&... args) mutable -> decltype(auto) {
            return context->withValue([&]() -> decltype(auto) {
                return function(std::forward<decltype(args)>(args)...);
            });
        };
    }

    // The same wrapper for work that must run on the main thread; the caller posts it there.
    template <typename F>
    auto bindMain(F function) {
        return bind(std::move(function));
    }

    // Runs body(Values&) under the values lock. The body must not read this context's values
    // (no Clock calls): the lock is not re-entrant.
    template <typename F>
    auto update(F&& body) {
        return values_.with(std::forward<F>(body));
    }

    // One member of the values, read under their lock: context->value(&Values::userAgent).
    template <typename M>
    M value(M Values::*member) const {
        return values_.read([member](const Values& v) { return v.*member; });
    }

    Locked<Values>& values() { return values_; }
    Locked<std::set<std::string>>& learnedAccessibleSites() { return learnedAccessibleSites_; }
    Locked<int>& refusedProductionWrites() { return refusedProductionWrites_; }
    // Filled by the limiter and breaker code on first use (Limiters::rec, UnitBreakers::rec).
    Locked<std::shared_ptr<RateLimiter>>& recLimiterValue() { return recLimiterValue_; }
    Locked<std::shared_ptr<UnitBreaker>>& unitBreakerValue() { return unitBreakerValue_; }
    Locked<std::map<std::string, std::shared_ptr<RateLimiter>>>& perUnitLimiters() {
        return perUnitLimiters_;
    }
    Locked<std::shared_ptr<SettingsStore>>& settingsStoreValue() { return settingsStoreValue_; }
    // The runner for the background and delayed work done for this context (made on first use;
    // it binds this context to what it runs). The application stops it at quit.
    TaskRunner& tasks();

  private:
    class Binding {
      public:
        explicit Binding(std::shared_ptr<RunContext> context);
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
    };

    Locked<Values> values_;
    Locked<std::shared_ptr<RateLimiter>> recLimiterValue_;
    Locked<std::shared_ptr<UnitBreaker>> unitBreakerValue_;
    Locked<std::map<std::string, std::shared_ptr<RateLimiter>>> perUnitLimiters_;
    Locked<std::set<std::string>> learnedAccessibleSites_;
    Locked<int> refusedProductionWrites_{0};
    Locked<std::shared_ptr<SettingsStore>> settingsStoreValue_;
    std::once_flag tasksMade_;
    // Last, so it stops first.
    std::unique_ptr<TaskRunner> tasks_;
};

// How the core reads time and sleeps: through the current run context, so tests can drive it.
// Each call copies the function out under the values lock and runs it after releasing it.
struct Clock {
    static double now();
    static Day today();
    // Blocks for `seconds` or until `signal` is set; returns nothing, the caller looks at the
    // signal to learn why it woke.
    static void sleep(double seconds, Signal* signal = nullptr);
    static void sleep(double seconds, const std::shared_ptr<Signal>& signal) {
        sleep(seconds, signal.get());
    }
    // A signal wait measured on this clock: sleeps as above, then answers whether the signal
    // is set. Use this rather than Signal::wait wherever tests must drive the time.
    static bool wait(Signal& signal, double seconds);
};

}  // namespace tarnbell
