#include "core/model/opening.h"

#include "core/model/night_key.h"

namespace tarnbell {

std::string Opening::key() const {
    return NightKey{campgroundID, campsiteID, night}.text();
}

}  // namespace tarnbell
