#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"

namespace tarnbell::testing {

// Points the service origin (none: the built-in default) at another place for one scope, as if
// the environment had named it: in the given run context (the current one unless told) and in
// the environment, which contexts made meanwhile read. Restores both at the end.
class ServiceOriginOverride {
  public:
    explicit ServiceOriginOverride(const char* origin = nullptr,
                                   std::shared_ptr<RunContext> context = RunContext::current())
        : context_(std::move(context)) {
        if (const char* previous = std::getenv(SERVICE_ORIGIN_VARIABLE)) {
            previousVariable_ = previous;
        }
        if (origin) {
            setenv(SERVICE_ORIGIN_VARIABLE, origin, 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
        const std::string wanted = serviceOriginFromEnvironment();
        context_->update([&](RunContext::Values& values) {
            previousOrigin_ = std::exchange(values.serviceOrigin, wanted);
        });
    }
    ~ServiceOriginOverride() {
        if (previousVariable_) {
            setenv(SERVICE_ORIGIN_VARIABLE, previousVariable_->c_str(), 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
        context_->update(
            [&](RunContext::Values& values) { values.serviceOrigin = previousOrigin_; });
    }
    ServiceOriginOverride(const ServiceOriginOverride&) = delete;
    ServiceOriginOverride& operator=(const ServiceOriginOverride&) = delete;

  private:
    std::shared_ptr<RunContext> context_;
    std::optional<std::string> previousVariable_;
    std::string previousOrigin_;
};

}  // namespace tarnbell::testing
