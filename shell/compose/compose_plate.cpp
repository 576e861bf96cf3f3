/*
 * Converts the two compose plates to and from their stored names and repairs the stored setting.
 */
#include "shell/compose/compose_plate.h"

#include <QSettings>

namespace tarnbell {

std::string_view composePlateRawValue(ComposePlate plate) {
    return plate == ComposePlate::mineral ? "mineral" : "orange";
}

// Unlike composePlateFromStored, this reports an unknown text as none, so a caller can tell it
// from a real "orange".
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

void normalizeComposePlateDefault(QSettings& settings) {
    // A key that was never set also ends up as "orange", since only an exact "mineral" is kept.
    const QString stored = settings.value(QStringLiteral("composePlate")).toString();
    settings.setValue(QStringLiteral("composePlate"), stored == QStringLiteral("mineral")
                                                          ? QStringLiteral("mineral")
                                                          : QStringLiteral("orange"));
}

}  // namespace tarnbell
