#pragma once

#include <optional>
#include <string_view>

class QSettings;

namespace tarnbell {

// The compose panel's colour plate, kept under the user default "composePlate".
enum class ComposePlate { orange, mineral };

// "orange" or "mineral".
std::string_view composePlateRawValue(ComposePlate plate);
// The case of a stored raw value; none for any other text.
std::optional<ComposePlate> composePlateFromRawValue(std::string_view raw);
// How the window reads the stored choice: "mineral" is the mineral plate, anything else orange.
ComposePlate composePlateFromStored(std::string_view stored);
// Brings the stored choice to one of the two names ("mineral" stays, anything else becomes
// "orange") and stores it, so every later reader finds a valid plate. Once per launch, before the
// main window is built.
void normalizeComposePlateDefault(QSettings& settings);

}  // namespace tarnbell
