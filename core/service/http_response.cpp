/*
 * Looks a header up by scanning every field, since a repeated name may come later: values "a" and
 * "b" give "a, b", no match gives none.
 */
#include "core/service/http_response.h"
#include "core/base/text.h"

namespace tarnbell {

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [fieldName, value] : headers) {
        if (!equalsIgnoringASCIICase(fieldName, name))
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
