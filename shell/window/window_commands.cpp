/*
 * Turns the window's typed requests into named calls with positional arguments, and the replies
 * into a submission result or an error text. Booking runs in two steps, bookArguments on the way
 * out and bookingRejection on the way back, both static and free of state. The call may be unset:
 * booking is then rejected and stopping does nothing.
 */
#include "shell/window/window_commands.h"

#include <QStringList>

namespace tarnbell {

WindowCommands::WindowCommands(BridgeCall call) : call_(std::move(call)) {}

// The keys travel as one nested list in fourth place, so their number does not shift the arguments
// after them.
QVariantList WindowCommands::bookArguments(const BookRequest& request) {
    QStringList keys;
    for (const std::string& key : request.keys) {
        keys.append(QString::fromStdString(key));
    }
    return {QString::fromStdString(request.url),         QString::fromStdString(request.checkin),
            QString::fromStdString(request.checkout),    keys,
            QString::fromStdString(request.label),       QString::fromStdString(request.site),
            QString::fromStdString(request.campgroundID)};
}

// The first rule that fits wins: no reply, accepted, the hub's own error text, busy, then the
// general failure. A refused reply with an empty error and busy set to true gives BOOKING_BUSY.
std::optional<std::string> WindowCommands::bookingRejection(
    const std::optional<QVariantMap>& reply) {
    if (!reply) {
        return std::string(WindowModel::BOOKING_FAILED);
    }
    if (replyAccepted(&*reply)) {
        return std::nullopt;
    }
    // An empty error text says nothing: it falls through to the next rule.
    if (std::optional<std::string> error = replyError(&*reply); error && !error->empty()) {
        return error;
    }
    QVariant busy = reply->value("busy");
    // Only a real boolean counts, since toBool would also convert numbers and texts. A missing
    // "busy" gives an invalid variant and fails the type test.
    if (busy.typeId() == QMetaType::Bool && busy.toBool()) {
        return std::string(WindowModel::BOOKING_BUSY);
    }
    return std::string(WindowModel::BOOKING_FAILED);
}

WindowModel::BookingSubmission WindowCommands::book(const BookRequest& request) const {
    std::optional<QVariantMap> reply;
    if (call_) {
        const BridgeCallResult result = call_("book", bookArguments(request));
        if (const QVariantMap* map = result.reply()) {
            // The map is copied out because result ends with this block, before the reply is
            // judged.
            reply = *map;
        }
    }
    std::optional<std::string> rejection = bookingRejection(reply);
    return rejection ? WindowModel::BookingSubmission::rejected(std::move(*rejection))
                     : WindowModel::BookingSubmission::accepted();
}

void WindowCommands::stopWatching() const {
    if (call_) {
        call_("stop_watching", {});
    }
}

std::optional<std::string> WindowCommands::saveSilent(bool silent) const {
    // With no call set, an empty result goes through the same checks as a real one.
    const BridgeCallResult result =
        call_ ? call_("save_prefs", {QVariantMap{{"silent", silent}}}) : BridgeCallResult{};
    const QVariantMap* reply = result.reply();
    if (replyAccepted(reply)) {
        return std::nullopt;
    }
    // An empty text still means the save failed, so callers must test the optional itself, not the
    // text.
    return replyError(reply).value_or(std::string());
}

}  // namespace tarnbell
