/*
 * Forwards each hub signal to the window model, and the running and status signals to the scanning
 * panel as well. Event fields that may be absent are checked or given a default here, so the
 * setters receive plain values. The connections carry all later updates; nothing is sent at the
 * time of linking. Link a given face and window once, as a second call would deliver every event
 * twice.
 */
#include "shell/window/window_hub_link.h"

#include <QPointer>

#include "shell/common/watch_row.h"

namespace tarnbell {

void linkWindowToHub(const HubFace& face, ScanningPanelModel& scanning, WindowModel& window) {
    // The window model is also the context object of each connection. Qt drops the connections
    // when it is destroyed, so the plain pointer held by the handlers is not used after that.
    WindowModel* model = &window;
    // Made with the window model; the link stays safe should it go first.
    QPointer<ScanningPanelModel> panel(&scanning);
    QObject::connect(&face, &HubFace::runningChanged, model,
                     [model, panel](const HubEvents::Running& e) {
                         // An event without a value changes nothing: both models keep their last
                         // running state.
                         if (!e.value) {
                             return;
                         }
                         // The guarded pointer reads as null once the panel is gone, and the
                         // window model still gets its update.
                         if (panel) {
                             panel->setRunning(*e.value);
                         }
                         model->setRunning(*e.value);
                     });
    QObject::connect(&face, &HubFace::statusChanged, model,
                     [model, panel](const HubEvents::Status& e) {
                         // Unlike the running state, a missing text is not skipped. It becomes an
                         // empty one and is passed on with the tone.
                         const std::string body = e.text.value_or("");
                         if (panel) {
                             panel->setStatus(e.tone, body);
                         }
                         model->setStatus(e.tone, body);
                     });
    QObject::connect(&face, &HubFace::bookingStateChanged, model,
                     [model](const HubEvents::BookingState& e) {
                         // Keys, active flag and error go on together as one update, with no
                         // filtering here.
                         model->setBookingState(e.keys, e.active, e.error);
                     });
    QObject::connect(&face, &HubFace::armedChanged, model, [model](const HubEvents::Armed& e) {
        // No value means no news, not "off": the armed state is left as it was. The silent and
        // auto-checkout handlers below follow the same rule.
        if (e.value) {
            model->setArmed(*e.value);
        }
    });
    QObject::connect(&face, &HubFace::silentChanged, model, [model](const HubEvents::Silent& e) {
        if (e.value) {
            model->setSilent(*e.value);
        }
    });
    QObject::connect(&face, &HubFace::autoCheckoutChanged, model,
                     [model](const HubEvents::AutoCheckout& e) {
                         if (e.value) {
                             model->setAutoCheckout(*e.value);
                         }
                     });
    QObject::connect(&face, &HubFace::authChanged, model,
                     [model](const HubEvents::Auth& e) { model->setAuthState(e.state); });
    QObject::connect(&face, &HubFace::updateOffered, model, [model](const HubEvents::Update& e) {
        model->setUpdate(WindowModel::UpdateOffer{e.version, e.url});
    });
    QObject::connect(&face, &HubFace::watchChecked, model, [model](const HubEvents::WatchCheck& e) {
        // Both fields must be present, but their content is not tested, so an empty month text is
        // still passed on.
        if (e.campground && e.month) {
            model->recordCheck(e.result, *e.campground, *e.month);
        }
    });
    QObject::connect(&face, &HubFace::watchCarted, model, [model](const HubEvents::WatchCarted& e) {
        // The campground, site and seconds all come from the hold, so an event without one has
        // nothing to note.
        if (e.hold) {
            model->noteCarted(e.hold->campground, e.hold->site, e.hold->seconds);
        }
    });
    // The signal's second argument is left unused; only the cards go on.
    QObject::connect(
        &face, &HubFace::cardsChanged, model,
        [model](const std::vector<Card>& cards, const std::string&) { model->updateCards(cards); });
    // Of the two texts sent with the cards only the second is passed on, as the window.
    QObject::connect(&face, &HubFace::nearbyChanged, model,
                     [model](const std::vector<Card>& cards, const std::string&,
                             const std::string& window) { model->updateNearby(cards, window); });
    QObject::connect(&face, &HubFace::searchLinesChanged, model,
                     [model](const std::vector<JSONValue>& searches) {
                         std::vector<WatchRow> rows;
                         for (const JSONValue& search : searches) {
                             // A search that does not convert is left out and the others keep
                             // their order, so a row's position can differ from its position in
                             // the hub's list.
                             if (auto row = WatchRow::fromJSON(search)) {
                                 rows.push_back(std::move(*row));
                             }
                         }
                         // Hands over the full list each time, even when it is empty, so the model
                         // is also told when no searches remain.
                         model->setWatchRows(std::move(rows));
                     });
    QObject::connect(
        &face, &HubFace::cartStatusChanged, model,
        [model](const CartStatusSnapshot& snapshot) { model->applyCartStatus(snapshot); });
}

}  // namespace tarnbell
