#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/day.h"

namespace tarnbell {

// Names and addresses of the reservation service that the system shows or opens.
struct RecGov {
    static constexpr std::string_view LABEL = "Recreation.gov";
    // The reservation site's own form of a date, e.g. "July 4, 2025".
    static constexpr std::string_view DATE_FORMAT = "MMMM d, yyyy";

    // The host name of the service origin in force (serviceOrigin()).
    static std::string host();

    // Whether an ID may stand as one segment of a service address: one or more ASCII decimal
    // digits, which is what the service's campground and campsite IDs are.
    static bool isPlainID(std::string_view id);

    // The campground's page: origin + "/camping/campgrounds/" + id. None for an ID that is not
    // plain digits, so an ID taken from outside cannot redirect the signed-in booking browser
    // to another path.
    static std::optional<std::string> campgroundURL(std::string_view id);
    // The campsite's page: origin + "/camping/campsites/" + id; none unless the ID is plain.
    static std::optional<std::string> campsiteURL(std::string_view id);

    // A moment as text in DATE_FORMAT in the given calendar.
    static std::string formatDate(double secondsSince1970,
                                  const Calendar& calendar = Calendar::tarnBell());
    // A day as text in DATE_FORMAT: the check-in and check-out texts of cards.
    static std::string formatDay(const Day& day);
    // A day in DATE_FORMAT as cards and grabs carry it, white space and line ends around it
    // ignored ("July 04, 2025" and "Jul 4, 2025" read too); none when absent, empty, not in that
    // form or not a real day.
    static std::optional<Day> parseDay(std::optional<std::string_view> text);
    // The same, but only a text that prints back exactly (so "July 04, 2025" is refused): the
    // check that a stay's dates are the service's own.
    static std::optional<Day> parseExactDay(std::string_view text);
};

}  // namespace tarnbell
