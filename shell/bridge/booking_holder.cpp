/*
 * Copies a booking attempt for the user, leaving the original token and its keys unchanged.
 */
#include "shell/bridge/booking_holder.h"

namespace tarnbell {

std::shared_ptr<BookingHolder> BookingHolder::humanOwnedCopy() const {
    auto copy = std::make_shared<BookingHolder>(*this);
    if (card) {
        copy->keys = card->keys;
    }
    copy->humanOwned = true;
    return copy;
}

}  // namespace tarnbell
