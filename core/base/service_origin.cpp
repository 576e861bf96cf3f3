/*
 * Takes the service origin from the environment, normalizes it, and answers later callers from the
 * current run context's stored value.
 */
#include "core/base/service_origin.h"

#include <cstdlib>

#include "core/base/run_context.h"

namespace tarnbell {

std::string serviceOrigin() {
    return RunContext::current()->value(&RunContext::Values::serviceOrigin);
}

std::string serviceOriginFromEnvironment() {
    const char* configured = std::getenv(SERVICE_ORIGIN_VARIABLE);
    // An unset variable is passed as empty text, which selects the default.
    return normalizedServiceOrigin(configured != nullptr ? configured : "");
}

std::string normalizedServiceOrigin(std::string_view configured) {
    std::string origin(configured.empty() ? DEFAULT_SERVICE_ORIGIN : configured);
    // Strips repeated slashes too: "a//" becomes "a".
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    return origin;
}

}  // namespace tarnbell
