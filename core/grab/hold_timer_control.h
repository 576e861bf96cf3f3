#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/grab/grab_host.h"

namespace tarnbell {

// What the grab driver asks of the cart hold timers: arming the re-add, the extension run and
// the expiry warning after a verified hold, cancelling a token's timers, and freeing an attempt
// that gave up. The hold timers implement it; tests put a recorder in their place.
class HoldTimerControl {
  public:
    // A re-add of a lapsed hold for a token: url, check-in, check-out, keys, label.
    using RegrabAttempt =
        std::function<void(const AttemptToken& token, const std::string& url,
                           const std::string& checkin, const std::optional<std::string>& checkout,
                           const std::optional<std::vector<std::string>>& keys,
                           const std::optional<std::string>& label)>;

    virtual ~HoldTimerControl() = default;

    virtual void setHost(std::weak_ptr<GrabHost> host) = 0;
    virtual void setRegrabAttempt(RegrabAttempt attempt) = 0;

    // Arms the re-add timer; `delay` none fires it when the hold lapses (at least 30 s on).
    // A missing token means the host's current one.
    virtual void scheduleRegrab(const std::string& url, const std::string& checkin,
                                const std::optional<std::string>& checkout,
                                const std::optional<std::vector<std::string>>& keys,
                                const std::optional<std::string>& label,
                                std::optional<double> delay, const AttemptToken& token) = 0;
    // Starts an extension run for the hold.
    virtual void scheduleExtension(const std::string& url, const std::string& checkin,
                                   const std::optional<std::string>& checkout,
                                   const std::optional<std::vector<std::string>>& keys,
                                   const std::optional<std::string>& label,
                                   const AttemptToken& token) = 0;
    // Arms the warning that the hold named `what` is about to lapse.
    virtual void scheduleExpiryWarning(const std::string& what, const AttemptToken& token) = 0;

    // Each cancels one timer when the token owns it; a missing token cancels whatever is armed.
    virtual void cancelRegrab(const AttemptToken& token) = 0;
    virtual void cancelExtend(const AttemptToken& token) = 0;
    virtual void cancelExpiryWarning(const AttemptToken& token) = 0;

    // Cancels the token's three timers and has the host drop the attempt (nothing when the
    // host is present and no longer owns the token).
    virtual void freeCurrent(const AttemptToken& token) = 0;
    // The re-add count starts again at 0 (a fresh grab).
    virtual void resetRegrabCount() = 0;
};

}  // namespace tarnbell
