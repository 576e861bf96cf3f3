#pragma once

#include <memory>
#include <string>

#include "core/model/auto_checkout.h"

namespace tarnbell {

class BridgeAPI;

// The hub as an automatic-checkout runner sees it, and the hand-over of a carted grab to the
// runner. No runner is installed in this build, so a carted grab stays for the user.
class CheckoutHost : public AutoCheckoutHost {
  public:
    explicit CheckoutHost(BridgeAPI& hub) : hub_(hub) {}
    CheckoutHost(const CheckoutHost&) = delete;
    CheckoutHost& operator=(const CheckoutHost&) = delete;

    bool hasRunner() const { return runner_ != nullptr; }
    // With a runner installed, runs it on the caller's thread; otherwise a warning line.
    void run(PageDriver& page, bool rehearseOnly);

    bool isCurrentPage(const PageDriver& page) override;
    Settings liveSettings() override;
    AutoCheckoutTarget autoCheckoutTarget() override;
    void bookLog(const std::string& text, LogKind kind) override;
    using AutoCheckoutHost::bookLog;
    // Part of the runner's contract, for a runner's page dumps; this build writes none.
    void dumpBookingToFile(const std::string&, bool) override {}
    void grabHeartbeat() override;
    bool openBooking(bool reveal) override;
    void stopHoldingSite() override;
    void disarmBothSwitches() override;
    void stopScanning() override;
    RetiredSearches retireSatisfiedSearches(const std::string& confirmation) override;

  private:
    BridgeAPI& hub_;
    std::shared_ptr<AutoCheckoutRunner> runner_;
};

}  // namespace tarnbell
