#pragma once

#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <string>

#include "shell/bridge/bridge_call.h"
#include "shell/window/book_request.h"
#include "shell/window/window_model.h"

namespace tarnbell {

// The window's commands to the hub, typed: the one place where they become the arguments of
// the hub's method table and where the hub's replies become what the window shows. Main thread.
class WindowCommands {
  public:
    explicit WindowCommands(BridgeCall call);

    // Asks the hub to book the request's site.
    WindowModel::BookingSubmission book(const BookRequest& request) const;
    void stopWatching() const;
    // None when the preference was saved, else the hub's text (empty when it gave none).
    std::optional<std::string> saveSilent(bool silent) const;

    // The "book" arguments of a request, in the method table's order.
    static QVariantList bookArguments(const BookRequest& request);
    // None when the booking started, else the banner text; no reply is a failure.
    static std::optional<std::string> bookingRejection(const std::optional<QVariantMap>& reply);

  private:
    BridgeCall call_;
};

}  // namespace tarnbell
