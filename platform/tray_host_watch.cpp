/*
 * Keeps a cached flag of whether a StatusNotifier host exists by asking the watcher service for
 * one boolean property: once with a blocking call during construction, then asynchronously when
 * the service gains an owner or signals a change of hosts. Asynchronous questions take numbers
 * from a shared counter, so only the answer to the latest one reaches the flag. The X11 side is
 * separate and leaves the flag alone: an event filter turns a starting tray's announcement into a
 * signal, and a static query asks the X server who owns the tray selection.
 */
#include "platform/tray_host_watch.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnbell {

namespace {

const QString WATCHER_SERVICE = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");
const QString WATCHER_INTERFACE = QStringLiteral("org.kde.StatusNotifierWatcher");
// A local service: bounds only a watcher that has hung.
constexpr int READ_TIMEOUT_MS = 2000;

// The screen the display names (":0.1" is screen 1), as the toolkit's own tray takes it.
int displayScreen() {
    // The dot is sought only after the last colon, so dots in a host name are not mistaken for the
    // screen: "my.host:0.1" gives 1. ":0" has no dot and gives 0, as does an unset DISPLAY.
    const char* display = std::getenv("DISPLAY");
    const char* colon = display ? std::strrchr(display, ':') : nullptr;
    const char* dot = colon ? std::strchr(colon, '.') : nullptr;
    return dot ? std::atoi(dot + 1) : 0;
}

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Costs a round trip to the X server. With `onlyIfExists` an unknown name is not created and
// yields XCB_ATOM_NONE, which is also the result when the request fails. The reply is allocated by
// xcb with malloc, hence std::free.
xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name, bool onlyIfExists) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, onlyIfExists ? 1 : 0, name.size(), name.constData()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// An X tray owns this selection while it runs (the freedesktop system tray protocol).
QByteArray traySelection() {
    return "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
}

}  // namespace

// A starting X tray announces itself with a MANAGER message on the root window, which the
// toolkit's connection already listens to; the message passes through here on its way.
class TrayHostWatch::X11Announcements : public QAbstractNativeEventFilter {
  public:
    // Both atoms are created if missing: the filter may be installed before any tray has run, and
    // a selection atom left at XCB_ATOM_NONE would not match the announcement that comes later.
    X11Announcements(TrayHostWatch& watch, xcb_connection_t* connection)
        : watch_(watch),
          manager_(atom(connection, "MANAGER", false)),
          selection_(atom(connection, traySelection(), false)) {
        qGuiApp->installNativeEventFilter(this);
    }
    ~X11Announcements() override {
        if (qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client, as an announcement
        // is, so it is masked off before the comparison.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // The second data word of a MANAGER message names the selection that was taken; this test
        // passes over managers of other selections and trays of other screens.
        if (client->type == manager_ && client->format == 32 &&
            client->data.data32[1] == selection_)
            Q_EMIT watch_.x11TrayStarted();
        return false;
    }

  private:
    TrayHostWatch& watch_;
    xcb_atom_t manager_;
    xcb_atom_t selection_;
};

TrayHostWatch::TrayHostWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // Comes before the bus check, so X11 announcements are heard even without a session bus.
    if (xcb_connection_t* connection = x11Connection())
        x11_ = std::make_unique<X11Announcements>(*this, connection);
    if (!bus_.isConnected())
        return;
    // The subscriptions are made before the first read, so a change that happens during that read
    // still leads to a fresh question.
    auto* service = new QDBusServiceWatcher(WATCHER_SERVICE, bus_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(service, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty()) {
                    // Gone: so is every answer still on its way from it.
                    ++asked_;
                    setPresent(false);
                } else {
                    readHost();
                }
            });
    for (const QString& signal : {QStringLiteral("StatusNotifierHostRegistered"),
                                  QStringLiteral("StatusNotifierHostUnregistered")}) {
        bus_.connect(WATCHER_SERVICE, WATCHER_PATH, WATCHER_INTERFACE, signal, this,
                     SLOT(hostsChanged(QDBusMessage)));
    }
    // An unregistered service is not called, since a call could make the bus start it. The flag is
    // set directly because nothing can be connected to the signal yet.
    if (bus_.interface() && bus_.interface()->isServiceRegistered(WATCHER_SERVICE))
        present_ = answer(bus_.call(hostQuestion(), QDBus::Block, READ_TIMEOUT_MS));
}

// Defined here because unique_ptr needs the complete X11Announcements to delete it.
TrayHostWatch::~TrayHostWatch() = default;

QDBusMessage TrayHostWatch::hostQuestion() const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        WATCHER_SERVICE, WATCHER_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << WATCHER_INTERFACE << QStringLiteral("IsStatusNotifierHostRegistered");
    return get;
}

bool TrayHostWatch::answer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps the value in a D-Bus variant, which is unwrapped first. A value of
    // another type counts as no host instead of being converted.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.userType() == QMetaType::Bool && value.toBool();
}

void TrayHostWatch::hostsChanged(const QDBusMessage&) {
    readHost();
}

void TrayHostWatch::readHost() {
    // If question 4 is under way when a signal sends question 5, a late answer to 4 finds asked_
    // at 5 and is dropped.
    const std::uint64_t question = ++asked_;
    auto* pending =
        new QDBusPendingCallWatcher(bus_.asyncCall(hostQuestion(), READ_TIMEOUT_MS), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (question == asked_)
                    setPresent(answer(call->reply()));
            });
}

void TrayHostWatch::setPresent(bool present) {
    if (present == present_)
        return;
    // Stored before the signal goes out, so a slot that calls hostPresent() sees the new value.
    present_ = present;
    Q_EMIT hostPresentChanged(present);
}

bool TrayHostWatch::x11TrayPresent() {
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    // Looked up without creating it: a name the server does not know cannot be a selection that
    // somebody owns.
    const xcb_atom_t selection = atom(connection, traySelection(), true);
    if (selection == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace tarnbell
