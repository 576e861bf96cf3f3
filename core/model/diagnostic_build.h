#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What this build allows: no developer switches on the command line and no private
// diagnostic page messages in the interface.
namespace tarnbell::DiagnosticBuild {

inline constexpr bool LOGGING_ENABLED = false;

inline constexpr std::string_view REJECTED_ARGUMENTS_MESSAGE =
    "Developer commands are unavailable in this build.";

// True when any argument after the program path begins with "--" and is not "--autostart".
bool rejects(const std::vector<std::string>& arguments);
bool rejects(int argc, const char* const* argv);

// True exactly for the page-message types "log", "logs" and "cachedial".
bool isPrivateMessage(std::optional<std::string_view> type);

}  // namespace tarnbell::DiagnosticBuild
