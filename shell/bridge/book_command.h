#pragma once

// The "book" command: a booking the user asked for, opened or grabbed in the booking window.
// A booking with dates is grabbed by the hub's grab driver on a thread of its own; one without
// dates only opens its page and stays the user's until the window goes unused.

#include <QVariantMap>

#include <functional>

#include "shell/bridge/booking_context.h"
#include "shell/bridge/bridge_request.h"

namespace tarnbell {

class BookingAttempt;
class BookingHold;
class BookingWindow;

class BookCommand {
  public:
    // `accountChanging`, when set, says an account change is under way; it is read at each call.
    BookCommand(const BookingContext& context, BookingAttempt& attempt, const BookingHold& hold,
                BookingWindow& window, const std::function<bool()>& accountChanging);
    BookCommand(const BookCommand&) = delete;
    BookCommand& operator=(const BookCommand&) = delete;

    // The command's reply (main thread).
    QVariantMap handle(const BookArguments& arguments);

  private:
    const BookingContext& context_;
    BookingAttempt& attempt_;
    const BookingHold& hold_;
    BookingWindow& window_;
    const std::function<bool()>& accountChanging_;
};

}  // namespace tarnbell
