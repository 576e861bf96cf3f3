#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/card.h"
#include "core/model/ui_channel.h"
#include "shell/bridge/cart_status.h"
#include "shell/bridge/hub_event.h"

namespace tarnbell {

class BridgeAPI;

// The hub as the interface sees it: one object on the main thread whose signals carry what the
// hub tells the window and the tray, as typed values. Each page message is read once, on the
// sender's thread, and makes one hop to the main thread, where its signal is emitted; the
// window's models and the tray connect to the signals they need.
//
// Made and destroyed on the main thread; its lifetime is Qt's (a parent, or the composition
// root's own). The hub holds only the face's channel, which outlives the face harmlessly: what
// reaches it after the face has gone is dropped on the main thread.
class HubFace : public QObject {
    Q_OBJECT

  public:
    explicit HubFace(QObject* parent = nullptr);
    ~HubFace() override;

    // The channel the hub's relay delivers to. A push, and the cards, the nearby cards and the
    // search lines, wait until the signal has been emitted; a post does not; on the main thread
    // both emit inline. Messages sent from one thread are emitted in the order sent. A private,
    // unknown or malformed message emits nothing. Any thread.
    std::shared_ptr<UIChannel> channel() const;
    // Makes this face the hub's window-side destination and the observer of its cart status
    // (each replaces any earlier one). Main thread.
    void attachTo(BridgeAPI& hub);

  Q_SIGNALS:
    void runningChanged(const HubEvents::Running& running);
    void statusChanged(const HubEvents::Status& status);
    void bookingStateChanged(const HubEvents::BookingState& state);
    void armedChanged(const HubEvents::Armed& armed);
    void silentChanged(const HubEvents::Silent& silent);
    void autoCheckoutChanged(const HubEvents::AutoCheckout& autoCheckout);
    // The sign-in state.
    void authChanged(const HubEvents::Auth& auth);
    void updateOffered(const HubEvents::Update& update);
    // One check of the watch: the activity line's and the tray's silence rule's source.
    void watchChecked(const HubEvents::WatchCheck& check);
    void watchCarted(const HubEvents::WatchCarted& carted);
    // The openings on show, whole, and when the watch found them.
    void cardsChanged(const std::vector<Card>& cards, const std::string& checkedAt);
    void nearbyChanged(const std::vector<Card>& cards, const std::string& at,
                       const std::string& window);
    // The saved searches, as the settings keep them.
    void searchLinesChanged(const std::vector<JSONValue>& searches);
    void cartStatusChanged(const CartStatusSnapshot& snapshot);

  private:
    class Inlet;
    // Emits the event's signal. Main thread.
    void emitEvent(const HubEvent& event);

    std::shared_ptr<Inlet> inlet_;
};

}  // namespace tarnbell
