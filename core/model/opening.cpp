#include "core/model/opening.h"

namespace tarnbell {

std::string Opening::key() const {
    return campgroundID + "|" + campsiteID + "|" + night.iso();
}

}  // namespace tarnbell
