#pragma once

#include <string>
#include <vector>

#include "core/model/card.h"

namespace tarnbell {

// A press of a card's Book button, built once from the card and passed on as a value until the
// one place that speaks to the hub (WindowCommands) turns it into the "book" arguments.
struct BookRequest {
    std::string campgroundID;
    std::string campground;
    std::string site;
    std::string checkin;   // the first night, as the booking site writes dates
    std::string checkout;  // the day after the last night, the same way
    int nights = 0;
    std::string url;                // the campsite's page
    std::vector<std::string> keys;  // the opening keys of its nights: the card's booking lock
    std::string label;              // "Upper Pines · site 12 · Jul 4 → Jul 6"

    static BookRequest of(const Card& card);

    friend bool operator==(const BookRequest&, const BookRequest&) = default;
};

}  // namespace tarnbell
