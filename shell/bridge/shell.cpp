/*
 * Builds the home and log-in page addresses by appending paths to serviceOrigin().
 */
#include "shell/bridge/shell.h"

#include "core/model/service_origin.h"

namespace tarnbell::Shell {

std::string recGovHome() {
    return serviceOrigin() + "/";
}

std::string recGovLogin() {
    return serviceOrigin() + "/log-in";
}

}  // namespace tarnbell::Shell
