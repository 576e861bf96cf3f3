#pragma once

#include <string>

#include "core/base/day.h"

namespace tarnbell {

// One available night at one campsite, as the reservation service reported it.
struct Opening {
    std::string campground;  // the campground's name
    std::string campgroundID;
    std::string campsiteID;
    std::string site;  // the site's own label
    std::string loop;
    Day night;

    // "campgroundID|campsiteID|yyyy-mm-dd": names one night at one site.
    std::string key() const;

    friend bool operator==(const Opening&, const Opening&) = default;
};

}  // namespace tarnbell
