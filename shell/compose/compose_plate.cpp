#include "shell/compose/compose_plate.h"

namespace tarnbell {

std::string_view composePlateRawValue(ComposePlate plate) {
    return plate == ComposePlate::mineral ? "mineral" : "orange";
}

std::optional<ComposePlate> composePlateFromRawValue(std::string_view raw) {
    if (raw == "orange")
        return ComposePlate::orange;
    if (raw == "mineral")
        return ComposePlate::mineral;
    return std::nullopt;
}

ComposePlate composePlateFromStored(std::string_view stored) {
    return stored == "mineral" ? ComposePlate::mineral : ComposePlate::orange;
}

}  // namespace tarnbell
