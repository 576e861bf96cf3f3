/*
 * Checks command-line arguments and page-message types against fixed texts; both argument
 * overloads use the same test and stop at the first match.
 */
#include "core/model/diagnostic_build.h"

namespace tarnbell::DiagnosticBuild {

namespace {

bool isDeveloperSwitch(std::string_view argument) {
    // The exception is an exact match, so "--autostart=1" still counts as a switch.
    return argument.substr(0, 2) == "--" && argument != "--autostart";
}

}  // namespace

bool rejects(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (isDeveloperSwitch(arguments[i])) {
            return true;
        }
    }
    return false;
}

bool rejects(int argc, const char* const* argv) {
    // A null argv or null entry counts as no switch.
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr && isDeveloperSwitch(argv[i])) {
            return true;
        }
    }
    return false;
}

bool isPrivateMessage(std::optional<std::string_view> type) {
    return type && (*type == "log" || *type == "logs" || *type == "cachedial");
}

}  // namespace tarnbell::DiagnosticBuild
