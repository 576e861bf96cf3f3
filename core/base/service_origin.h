#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// The reservation service's origin ("https://www.recreation.gov" unless the environment
// variable TARNBELL_SERVICE_ORIGIN names another, as tests do with 127.0.0.1), without a
// trailing "/". Read afresh at every call.
std::string serviceOrigin();

inline constexpr std::string_view DEFAULT_SERVICE_ORIGIN = "https://www.recreation.gov";
inline constexpr const char* SERVICE_ORIGIN_VARIABLE = "TARNBELL_SERVICE_ORIGIN";

}  // namespace tarnbell
