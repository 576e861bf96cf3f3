/*
 * Builds the two page addresses by appending a path to the service's origin.
 */
#include "shell/browser/shell_constants.h"

#include "core/base/service_origin.h"

namespace tarnbell::Shell {

std::string recGovHome() {
    return serviceOrigin() + "/";
}

std::string recGovLogin() {
    return serviceOrigin() + "/log-in";
}

}  // namespace tarnbell::Shell
