#include "core/base/service_origin.h"

#include <cstdlib>

namespace tarnbell {

std::string serviceOrigin() {
    const char* configured = std::getenv(SERVICE_ORIGIN_VARIABLE);
    std::string origin = (configured != nullptr && *configured != '\0')
                             ? std::string(configured)
                             : std::string(DEFAULT_SERVICE_ORIGIN);
    // Paths are appended with their own leading "/".
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    return origin;
}

}  // namespace tarnbell
