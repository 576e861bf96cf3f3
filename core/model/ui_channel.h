#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/cache_dial_unit.h"
#include "core/model/card.h"
#include "core/model/page_message.h"

namespace tarnbell {

// How page messages reach an interface. Which messages a channel drops, and on which thread it
// delivers them, is the channel's business.
//
// push and post also take a PageMessage; a channel that overrides the dictionary forms should
// say `using UIChannel::push; using UIChannel::post;` to keep those visible on its own type.
class UIChannel {
  public:
    virtual ~UIChannel() = default;

    // True when delivered or dropped by the channel's own filter; false when there was nowhere
    // to deliver it.
    virtual bool push(const PageMessage::Wire& message) = 0;
    // Delivers without the sender waiting for an answer.
    virtual void post(const PageMessage::Wire& message) = 0;
    virtual bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) = 0;
    virtual bool setNearby(const std::vector<Card>& cards, const std::string& at,
                           const std::string& window, int64_t opened, int64_t closed) = 0;
    virtual bool setCacheDial(const std::vector<CacheDialUnit>& units) = 0;
    // The saved searches.
    virtual bool setSearchLines(const std::vector<JSONValue>& searches) = 0;

    // Hand the message's dictionary, unchanged, to push or post above.
    bool push(const PageMessage& message) { return push(message.wire); }
    void post(const PageMessage& message) { post(message.wire); }
};

}  // namespace tarnbell
