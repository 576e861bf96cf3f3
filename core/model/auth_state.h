#pragma once

#include <optional>
#include <string_view>

namespace tarnbell {

// The sign-in state of the booking browser.
enum class AuthState { signedIn, signedOut, unknown };

// "in", "out", "unknown".
std::string_view rawValue(AuthState state);
// Exactly those three texts (no case folding, no trimming); any other gives none.
std::optional<AuthState> authStateFromRaw(std::string_view raw);

}  // namespace tarnbell
