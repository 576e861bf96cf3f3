/*
 * Maps the sign-in state to its text and back. Parsing compares against the writer's own output,
 * so a new state must be added to both the switch and the list.
 */
#include "core/model/auth_state.h"

namespace tarnbell {

std::string_view rawValue(AuthState state) {
    switch (state) {
        case AuthState::signedIn:
            return "in";
        case AuthState::signedOut:
            return "out";
        case AuthState::unknown:
            break;
    }
    return "unknown";
}

std::optional<AuthState> authStateFromRaw(std::string_view raw) {
    for (AuthState state : {AuthState::signedIn, AuthState::signedOut, AuthState::unknown}) {
        if (raw == rawValue(state)) {
            return state;
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell
