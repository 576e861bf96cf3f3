#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// The two page scripts of sign-in, read from the resources ("templates/<NAME>.js") once per
// process and kept; a missing resource reads as the empty script.
namespace SignInScripts {

inline constexpr std::string_view SIGNED_IN_CHECK_JS = "SIGNED_IN_CHECK_JS";
inline constexpr std::string_view LOGIN_FILL_JS_TEMPLATE = "LOGIN_FILL_JS_TEMPLATE";

// Answers "in", "out" or "unknown" on a page of the reservation site.
std::string signedInCheck();

// The log-in form fill with "__EMAIL__", "__PASS__" and "__ORIGIN__" (the service's origin, off
// which the script refuses to act) written as JavaScript string literals. The text holds the
// password: evaluate it and drop it; never log, show or keep it.
std::string loginFill(std::string_view email, std::string_view password, std::string_view origin);

}  // namespace SignInScripts

}  // namespace tarnbell
