#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbell {

// The head of one HTTP response as the transport received it: the status code and the
// header fields in arrival order, names as the server spelled them.
struct HTTPResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    // Case-insensitive header lookup. A field the server repeated is answered with its
    // values joined by ", " in arrival order, as HTTP allows list fields to be combined.
    std::optional<std::string> header(std::string_view name) const;

    bool operator==(const HTTPResponse&) const = default;
};

}  // namespace tarnbell
