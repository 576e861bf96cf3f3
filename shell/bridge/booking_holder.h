#pragma once

// One booking attempt's token. Whoever holds the current token may act on the booking window;
// tokens are compared by identity only, so a human-owned copy (same attempt, new object) stops
// the automation of the token it was made from while the attempt's cart status goes on under the
// same attempt id. Nothing changes a token after it is made.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/grab/grab_host.h"
#include "core/model/card.h"

namespace tarnbell {

struct BookingHolder {
    std::string url;           // the campsite page; may be empty
    std::optional<Card> card;  // the opening of an automatic attempt
    std::string checkin;       // "MMMM d, yyyy", empty without dates
    std::string checkout;
    std::vector<std::string> keys;
    bool humanOwned = false;
    std::string attemptID;
    std::string campground;
    std::string campgroundID;
    std::string site;

    bool hasDates() const { return !checkin.empty() && !checkout.empty(); }
    // The same attempt handed to the user: keys from the card when there is one.
    std::shared_ptr<BookingHolder> humanOwnedCopy() const;
};

// The token as the core sees it: an opaque object compared by identity.
inline AttemptToken asToken(const std::shared_ptr<BookingHolder>& holder) {
    return std::static_pointer_cast<void>(holder);
}

inline bool isToken(const AttemptToken& token, const std::shared_ptr<BookingHolder>& holder) {
    return token.get() == static_cast<void*>(holder.get());
}

}  // namespace tarnbell
