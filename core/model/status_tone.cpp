/*
 * Maps status tones to their texts and back.
 */
#include "core/model/status_tone.h"

namespace tarnbell {

std::string_view rawValue(StatusTone tone) {
    switch (tone) {
        case StatusTone::ok:
            return "ok";
        case StatusTone::busy:
            return "busy";
        case StatusTone::err:
            return "err";
        case StatusTone::idle:
            return "idle";
    }
    // Reached only by a value outside the enumerators, which reads as idle.
    return "idle";
}

std::optional<StatusTone> statusToneFromRaw(std::string_view raw) {
    // Compares against rawValue, so the texts live in one place; a new tone must join this list.
    for (StatusTone tone : {StatusTone::ok, StatusTone::busy, StatusTone::err, StatusTone::idle}) {
        if (raw == rawValue(tone)) {
            return tone;
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell
