/*
 * Builds an opening's key through NightKey, so both share one format.
 */
#include "core/model/opening.h"

#include "core/model/night_key.h"

namespace tarnbell {

std::string Opening::key() const {
    return NightKey::textOf(campgroundID, campsiteID, night);
}

}  // namespace tarnbell
