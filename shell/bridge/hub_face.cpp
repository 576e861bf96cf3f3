/*
 * Carries the hub's messages and data from any thread to Qt signals emitted on the main thread.
 * HubFace owns the signals, while a shared Inlet is what the hub holds; the Inlet points back at
 * the face until the face is destroyed and then drops whatever arrives. Messages are first read
 * into typed events on the sending thread, but cards, nearby cards and search lines pass straight
 * to their signals.
 */
#include "shell/bridge/hub_face.h"

#include <optional>
#include <utility>
#include <variant>

#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

// The face's side that other threads call. It reads each message where it is sent and hops to
// the main thread; only there does it look at the face, which clears the link as it goes.
class HubFace::Inlet : public UIChannel, public std::enable_shared_from_this<Inlet> {
  public:
    using UIChannel::post;
    using UIChannel::push;

    // The pointer does not own the face, which must call detach before it goes.
    explicit Inlet(HubFace* face) : face_(face) {}

    // Main thread.
    void detach() { face_ = nullptr; }

    // Returns true even if the message was unreadable or the face has gone, so the result says
    // nothing about a signal having been emitted.
    bool push(const PageMessage::Wire& message) override {
        deliver(message, true);
        return true;
    }
    void post(const PageMessage::Wire& message) override { deliver(message, false); }

    bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) override {
        // Capturing by reference is sound because this call blocks until the lambda has run. The
        // face is tested inside it, on the thread that clears the pointer.
        BridgeAPI::runOnMainSync([&] {
            if (face_) {
                Q_EMIT face_->cardsChanged(cards, checkedAt);
            }
        });
        return true;
    }
    bool setNearby(const std::vector<Card>& cards, const std::string& at, const std::string& window,
                   int64_t, int64_t) override {
        // The two integers are left unnamed and go no further, as the signal has no place for
        // them.
        BridgeAPI::runOnMainSync([&] {
            if (face_) {
                Q_EMIT face_->nearbyChanged(cards, at, window);
            }
        });
        return true;
    }
    // The page's cache dial has no place in the native window.
    bool setCacheDial(const std::vector<CacheDialUnit>&) override { return true; }
    bool setSearchLines(const std::vector<JSONValue>& searches) override {
        BridgeAPI::runOnMainSync([&] {
            if (face_) {
                Q_EMIT face_->searchLinesChanged(searches);
            }
        });
        return true;
    }

    // From the booking side's main-thread post.
    void cartStatus(const CartStatusSnapshot& snapshot) {
        // This call does not wait, so the lambda keeps its own snapshot and a shared pointer that
        // holds the Inlet alive until it runs.
        BridgeAPI::runOnMain([self = shared_from_this(), snapshot] {
            if (self->face_) {
                Q_EMIT self->face_->cartStatusChanged(snapshot);
            }
        });
    }

  private:
    void deliver(const PageMessage::Wire& message, bool wait) {
        // Read before the hop, so a message that yields no event never occupies the main thread.
        std::optional<HubEvent> event = readHubEvent(message);
        if (!event) {
            return;
        }
        if (wait) {
            // The event lives in this frame, which outlasts the lambda because the sender waits
            // here.
            BridgeAPI::runOnMainSync([&] {
                if (face_) {
                    face_->emitEvent(*event);
                }
            });
            return;
        }
        // Taken by value, so that nothing of the sender's message crosses over.
        BridgeAPI::runOnMain([self = shared_from_this(), event = std::move(*event)] {
            if (self->face_) {
                self->face_->emitEvent(event);
            }
        });
    }

    // Read and written on the main thread only.
    HubFace* face_;
};

// The Inlet must be held by a shared pointer from the start, since shared_from_this throws without
// one.
HubFace::HubFace(QObject* parent) : QObject(parent), inlet_(std::make_shared<Inlet>(this)) {}

HubFace::~HubFace() {
    // The hub or a queued lambda may still hold the Inlet, so its link is cut here. As this runs
    // on the main thread, no lambda there can be between testing the pointer and using it.
    inlet_->detach();
}

std::shared_ptr<UIChannel> HubFace::channel() const {
    return inlet_;
}

void HubFace::attachTo(BridgeAPI& hub) {
    hub.attachNativeChannel(inlet_);
    // The callback holds only a weak pointer, so it does not keep the Inlet alive by itself and
    // does nothing once the Inlet is gone.
    std::weak_ptr<Inlet> inlet = inlet_;
    hub.setOnCartStatusChange([inlet](const CartStatusSnapshot& snapshot) {
        if (std::shared_ptr<Inlet> strong = inlet.lock()) {
            strong->cartStatus(snapshot);
        }
    });
}

void HubFace::emitEvent(const HubEvent& event) {
    // std::visit needs a handler for each kind in HubEvent, so a kind added there without a lambda
    // here does not compile.
    std::visit(HubEventVisitor{
                   [this](const HubEvents::Running& e) { Q_EMIT runningChanged(e); },
                   [this](const HubEvents::Status& e) { Q_EMIT statusChanged(e); },
                   [this](const HubEvents::BookingState& e) { Q_EMIT bookingStateChanged(e); },
                   [this](const HubEvents::Armed& e) { Q_EMIT armedChanged(e); },
                   [this](const HubEvents::Silent& e) { Q_EMIT silentChanged(e); },
                   [this](const HubEvents::AutoCheckout& e) { Q_EMIT autoCheckoutChanged(e); },
                   [this](const HubEvents::Auth& e) { Q_EMIT authChanged(e); },
                   [this](const HubEvents::Update& e) { Q_EMIT updateOffered(e); },
                   [this](const HubEvents::WatchCheck& e) { Q_EMIT watchChecked(e); },
                   [this](const HubEvents::WatchCarted& e) { Q_EMIT watchCarted(e); },
               },
               event);
}

}  // namespace tarnbell
