/*
 * Turns a card into a booking request by copying its fields and composing the label.
 */
#include "shell/window/book_request.h"

namespace tarnbell {

BookRequest BookRequest::of(const Card& card) {
    // The values are matched by position, so they must follow the member order of BookRequest.
    return {card.campgroundID,
            card.campground,
            card.site,
            card.checkin,
            card.checkout,
            card.nights,
            card.url,
            card.keys,
            card.campground + " · site " + card.site + " · " + card.when};
}

}  // namespace tarnbell
