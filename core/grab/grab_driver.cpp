#include "core/grab/grab_driver.h"

#include "core/model/text_trim.h"

namespace tarnbell {

std::optional<Day> GrabDriver::parseGrabDate(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    const std::string_view trimmed = trimWhitespaceAndNewlines(*text);
    if (trimmed.empty())
        return std::nullopt;
    return parseDay(trimmed, "MMMM d, yyyy");
}

}  // namespace tarnbell
