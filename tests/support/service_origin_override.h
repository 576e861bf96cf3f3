#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"

namespace tarnbell::testing {

// Points the service origin (none: the built-in default) at another place for one scope, as if
// the environment had named it: in the environment, which contexts made meanwhile read, in the
// given run context (the current one unless told) and in the default context, which code on the
// main thread reads outside any bound context. Restores all of them at the end.
class ServiceOriginOverride {
  public:
    explicit ServiceOriginOverride(const char* origin = nullptr,
                                   std::shared_ptr<RunContext> context = RunContext::current()) {
        if (const char* previous = std::getenv(SERVICE_ORIGIN_VARIABLE)) {
            previousVariable_ = previous;
        }
        if (origin) {
            setenv(SERVICE_ORIGIN_VARIABLE, origin, 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
        const std::string wanted = serviceOriginFromEnvironment();
        for (const std::shared_ptr<RunContext>& each : {context, RunContext::defaultContext()}) {
            if (!contexts_.empty() && contexts_.front().first == each) {
                continue;
            }
            std::string previousOrigin;
            each->update([&](RunContext::Values& values) {
                previousOrigin = std::exchange(values.serviceOrigin, wanted);
            });
            contexts_.emplace_back(each, std::move(previousOrigin));
        }
    }
    ~ServiceOriginOverride() {
        if (previousVariable_) {
            setenv(SERVICE_ORIGIN_VARIABLE, previousVariable_->c_str(), 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
        for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
            it->first->update(
                [&](RunContext::Values& values) { values.serviceOrigin = it->second; });
        }
    }
    ServiceOriginOverride(const ServiceOriginOverride&) = delete;
    ServiceOriginOverride& operator=(const ServiceOriginOverride&) = delete;

  private:
    std::optional<std::string> previousVariable_;
    // Each context changed, with the origin it had before.
    std::vector<std::pair<std::shared_ptr<RunContext>, std::string>> contexts_;
};

}  // namespace tarnbell::testing
