#pragma once

#include <optional>
#include <string_view>

namespace tarnbell {

// The compose panel's colour plate, kept under the user default "composePlate".
enum class ComposePlate { orange, mineral };

// "orange" or "mineral".
std::string_view composePlateRawValue(ComposePlate plate);
// The case of a stored raw value; none for any other text.
std::optional<ComposePlate> composePlateFromRawValue(std::string_view raw);
// How the window reads the stored choice: "mineral" is the mineral plate, anything else orange.
ComposePlate composePlateFromStored(std::string_view stored);

}  // namespace tarnbell
