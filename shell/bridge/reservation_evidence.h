#pragma once

// The stay a booking attempt is for, as the reservation evidence tracks it: only an attempt
// whose page address, dates, card and opening keys all agree names a stay.

#include <optional>
#include <string_view>

#include "core/base/day.h"
#include "core/grab/reservation_reconciler.h"
#include "shell/bridge/booking_holder.h"

namespace tarnbell {

// The validated stay of a holder: its address is the service's campsite page (the service's own
// scheme, host and port, no query, fragment, user or trailing "/"), its dates 1 to 366 nights,
// its card (when it has one) agrees, and its keys are exactly the stay's nights.
std::optional<ReservationStay> reservationStay(const BookingHolder& holder);

}  // namespace tarnbell
