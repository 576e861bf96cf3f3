#pragma once

#include <set>
#include <string>

#include "core/base/day.h"
#include "core/model/card.h"

namespace tarnbell {

// What the watch's owner reads of the nights the system's own cart holds, was refused or just
// closed: only the own-cart closures, which tell an opening the user's own cart took from one
// someone else booked. The full record of held and refused nights implements this.
class HeldNightsView {
  public:
    virtual ~HeldNightsView() = default;

    // Takes, from the first own-cart closure at the campsite page `url` that shares a night
    // with `nights`, the shared nights, and answers them; empty when there is none.
    virtual std::set<Day> consumeOwnCartClosure(const std::string& url,
                                                const std::set<Day>& nights) = 0;
};

// Knows of no held, refused or closed night.
class NoHeldNights : public HeldNightsView {
  public:
    std::set<Day> consumeOwnCartClosure(const std::string&, const std::set<Day>&) override {
        return {};
    }
};

// The night keys of a card that the own cart closed: the card's keys whose night reads (the
// others are skipped) are consumed for its booking address, and the keys of the nights given
// back are answered. What MonitorDelegate::monitorConsumeOwnCartClosure does for the owner.
std::set<std::string> ownCartClosureKeys(HeldNightsView& held, const Card& card);

}  // namespace tarnbell
