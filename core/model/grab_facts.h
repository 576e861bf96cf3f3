#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarnbell {

// What the host remembers of the last grab.
struct GrabFacts {
    std::string label;         // the opening's label as shown to the user; empty when none
    std::string url;           // the campsite page address of the grab
    std::string checkin;       // first night, "MMMM d, yyyy"
    std::string checkout;      // check-out day, "MMMM d, yyyy"
    std::string site;          // the campsite's name or number; empty when none
    double at = 0;             // when the grab started, seconds on the run context's clock
    std::string campgroundID;  // empty when unknown

    GrabFacts() = default;
    GrabFacts(std::string label, std::string url, std::string checkin, std::string checkout,
              std::string site, double at, std::string campgroundID)
        : label(std::move(label)),
          url(std::move(url)),
          checkin(std::move(checkin)),
          checkout(std::move(checkout)),
          site(std::move(site)),
          at(at),
          campgroundID(std::move(campgroundID)) {}

    friend bool operator==(const GrabFacts&, const GrabFacts&) = default;
};

}  // namespace tarnbell
