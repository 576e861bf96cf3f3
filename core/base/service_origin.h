#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

inline constexpr std::string_view DEFAULT_SERVICE_ORIGIN = "https://www.recreation.gov";
inline constexpr const char* SERVICE_ORIGIN_VARIABLE = "TARNBELL_SERVICE_ORIGIN";

// The reservation service's origin in force: the current run context's, which it read from the
// environment when it was made (tests point it at 127.0.0.1).
std::string serviceOrigin();

// "https://www.recreation.gov" unless the environment variable TARNBELL_SERVICE_ORIGIN names
// another; read by each run context once, as its values are made.
std::string serviceOriginFromEnvironment();
// An origin as the system keeps it: the default for an empty text, no trailing "/" (paths are
// appended with their own).
std::string normalizedServiceOrigin(std::string_view configured);

}  // namespace tarnbell
