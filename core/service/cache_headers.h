#pragma once

#include <optional>
#include <string>

namespace tarnbell {

// Readers of the edge's cache headers.
struct CacheHeaders {
    // Ages beyond a day are not believed.
    static constexpr double SANITY_LIMIT_SECONDS = 86400;

    // An HTTP date ("Sat, 22 Apr 2023 17:57:54 GMT", the form "EEE, dd MMM yyyy HH:mm:ss zzz"
    // with English names) as seconds since 1970, read in GMT; spaces and tabs around it are
    // ignored. None for a missing text or any other form.
    static std::optional<double> parseHTTPDate(const std::optional<std::string>& text);

    // An Age value: the whole text after trimming spaces and tabs read strictly as a decimal
    // number (fraction and exponent allowed), kept when finite and within 0...86400.
    static std::optional<double> parseAge(const std::optional<std::string>& text);
};

}  // namespace tarnbell
