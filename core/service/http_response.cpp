#include "core/service/http_response.h"

namespace tarnbell {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [fieldName, value] : headers) {
        if (!equalsIgnoringCase(fieldName, name))
            continue;
        if (found) {
            found->append(", ");
            found->append(value);
        } else {
            found = value;
        }
    }
    return found;
}

}  // namespace tarnbell
