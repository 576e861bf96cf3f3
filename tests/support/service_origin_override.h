#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "core/base/service_origin.h"

namespace tarnbell::testing {

// Sets the service origin (none: the built-in default) for one scope and restores what was
// there, so that addresses in expectations do not depend on the environment.
class ServiceOriginOverride {
  public:
    explicit ServiceOriginOverride(const char* origin = nullptr) {
        if (const char* previous = std::getenv(SERVICE_ORIGIN_VARIABLE)) {
            previous_ = previous;
        }
        if (origin) {
            setenv(SERVICE_ORIGIN_VARIABLE, origin, 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
    }
    ~ServiceOriginOverride() {
        if (previous_) {
            setenv(SERVICE_ORIGIN_VARIABLE, previous_->c_str(), 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
    }
    ServiceOriginOverride(const ServiceOriginOverride&) = delete;
    ServiceOriginOverride& operator=(const ServiceOriginOverride&) = delete;

  private:
    std::optional<std::string> previous_;
};

}  // namespace tarnbell::testing
