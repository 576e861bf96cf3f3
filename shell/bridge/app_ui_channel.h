#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/model/ui_channel.h"

namespace tarnbell {

class BridgeAPI;

// The hub's page-message relay: drops the private types ("log", "logs", "cachedial") and gives
// every other message, while the hub lives, to the attached window-side channel (the interface's
// face). Runs on the caller's thread; the destination does its own hop.
class AppUIChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;

    AppUIChannel() = default;

    void setBridge(std::weak_ptr<BridgeAPI> bridge) { bridge_.set(std::move(bridge)); }
    void setDestination(std::shared_ptr<UIChannel> destination) {
        destination_.set(std::move(destination));
    }
    std::shared_ptr<UIChannel> destination() const { return destination_.get(); }

    bool push(const PageMessage::Wire& message) override;
    void post(const PageMessage::Wire& message) override;
    bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) override;
    bool setNearby(const std::vector<Card>& cards, const std::string& at, const std::string& window,
                   int64_t opened, int64_t closed) override;
    bool setCacheDial(const std::vector<CacheDialUnit>& units) override;
    bool setSearchLines(const std::vector<JSONValue>& searches) override;

    // Whether the relay drops the message: a text "type" among the private ones.
    static bool dropsMessage(const PageMessage::Wire& message);

  private:
    Locked<std::weak_ptr<BridgeAPI>> bridge_;
    Locked<std::shared_ptr<UIChannel>> destination_;
};

}  // namespace tarnbell
