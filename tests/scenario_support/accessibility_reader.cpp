/*
 * Reads an application's widgets over the accessibility bus into a flat list of elements that a
 * test can search and click. Connecting asks the session bus for the accessibility bus's address
 * and starts a listener on a thread of its own. Each lookup then walks the application's tree
 * afresh through blocking calls, so results are snapshots that age as soon as the window changes.
 * Top-level objects that announce themselves but are absent from the root's child list are
 * remembered and walked as extra roots. Calls that fail leave a gap in the result and are not
 * reported as errors.
 */
#include "tests/scenario_support/accessibility_reader.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "tests/support/hang_limit.h"

namespace tarnbell::testing {

namespace {

// An AT-SPI object reference: the bus name of its application and its object path.
struct AtspiReference {
    QString service;
    QDBusObjectPath path;
};

}  // namespace
}  // namespace tarnbell::testing

// The macro has to stand at global scope, which is why the namespaces close and reopen around it.
// QtDBus needs the declaration before the type can be registered.
Q_DECLARE_METATYPE(tarnbell::testing::AtspiReference)

namespace tarnbell::testing {

namespace {

// Both stream operators are required by qDBusRegisterMetaType, and both must go through the fields
// in the same order, bus name and then path, because that order is the wire format.
QDBusArgument& operator<<(QDBusArgument& argument, const AtspiReference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AtspiReference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

const QString ACCESSIBLE = QStringLiteral("org.a11y.atspi.Accessible");
const QString COMPONENT = QStringLiteral("org.a11y.atspi.Component");
const QString REGISTRY = QStringLiteral("org.a11y.atspi.Registry");
const QString ROOT = QStringLiteral("/org/a11y/atspi/accessible/root");
// A call is answered unless the application hangs: a sanitizer build on busy cores can take
// seconds to answer, and a call given up early would read as an element that is not there.
constexpr int TIMEOUT_MS = HANG_MS;
// ATSPI_STATE_SHOWING in the state set's first word.
constexpr quint32 SHOWING_BIT = 1u << 25;

// Blocks until the answer or the time limit. A failure comes back as a message whose type is not
// ReplyMessage, so callers check the type before they touch the arguments.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method,
                  const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, TIMEOUT_MS);
}

// Reads a property of the Accessible interface only. Get wraps its answer in a D-Bus variant,
// which is unwrapped here; a failed call gives an invalid QVariant, which callers see as an empty
// string or as a value that does not convert.
QVariant property(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& name) {
    const QDBusMessage reply =
        call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {ACCESSIBLE, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// An object that has gone or does not answer yields an empty list, so it reads as one without
// children.
std::vector<AtspiReference> children(const QDBusConnection& bus, const QString& service,
                                     const QString& path) {
    const QDBusMessage reply = call(bus, service, path, ACCESSIBLE, QStringLiteral("GetChildren"));
    std::vector<AtspiReference> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return out;
    }
    // The reply carries an array of structures that is still undecoded, so it is taken apart by
    // hand, one reference at a time.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        AtspiReference reference;
        list >> reference;
        out.push_back(reference);
    }
    list.endArray();
    return out;
}

std::optional<AtspiReference> parentOf(const QDBusConnection& bus, const QString& service,
                                       const QString& path) {
    const QVariant parent = property(bus, service, path, QStringLiteral("Parent"));
    // An invalid QVariant from a failed read fails this test too, so an object that has already
    // vanished has no parent.
    if (!parent.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    AtspiReference reference;
    parent.value<QDBusArgument>() >> reference;
    return reference;
}

}  // namespace

// Every object that announced a change of state, as (bus name, object path), gathered on a
// thread of its own while the run goes on.
class AccessibilityEvents : public QObject {
    Q_OBJECT
  public:
    explicit AccessibilityEvents(QDBusConnection bus) : bus_(std::move(bus)) {
        thread_.setObjectName(QStringLiteral("a11y-events"));
        // Slots run in the thread the object belongs to. With its own event loop there,
        // announcements are collected even while the test's thread is blocked in a call or asleep.
        moveToThread(&thread_);
        thread_.start();
        // The empty bus name and path match any sender and any object. The subscription is made
        // before the registry is asked for events, so that none sent in between is missed.
        bus_.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                     QStringLiteral("StateChanged"), this, SLOT(announced(QDBusMessage)));
        // Applications announce only what some listener asked the registry for.
        const QString registry = QStringLiteral("org.a11y.atspi.Registry");
        const QString registryPath = QStringLiteral("/org/a11y/atspi/registry");
        const QString event = QStringLiteral("object:state-changed");
        const QDBusMessage reply =
            call(bus_, registry, registryPath, registry, QStringLiteral("RegisterEvent"), {event});
        // If the registry refuses the call with the event name alone, it is asked again with the
        // longer argument list: event, an empty list of properties and an empty bus name.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            call(bus_, registry, registryPath, registry, QStringLiteral("RegisterEvent"),
                 {event, QStringList(), QString()});
        }
    }
    ~AccessibilityEvents() override {
        // The subscription ends first, then the thread is stopped and waited for, so that no slot
        // can run while the members it uses are being destroyed.
        bus_.disconnect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                        QStringLiteral("StateChanged"), this, SLOT(announced(QDBusMessage)));
        thread_.quit();
        thread_.wait();
    }
    // What was announced since the last call.
    std::vector<std::pair<QString, QString>> take() {
        // Copying and clearing happen under one lock, so an announcement arriving meanwhile lands
        // in the next batch and is not lost.
        std::lock_guard lock(mutex_);
        std::vector<std::pair<QString, QString>> out(fresh_.begin(), fresh_.end());
        fresh_.clear();
        return out;
    }

  public Q_SLOTS:
    void announced(const QDBusMessage& message) {
        // (detail, detail1, detail2, data, …): only objects that start showing.
        const QList<QVariant> arguments = message.arguments();
        // For example, ("showing", 1) passes, while ("showing", 0) for an object being hidden and
        // ("focused", 1) are dropped.
        if (arguments.size() < 2 || arguments.at(0).toString() != QStringLiteral("showing") ||
            arguments.at(1).toInt() != 1) {
            return;
        }
        std::lock_guard lock(mutex_);
        fresh_.insert({message.service(), message.path()});
    }

  private:
    QDBusConnection bus_;
    QThread thread_;
    std::mutex mutex_;
    // Filled on the listener's thread and emptied by the reader's, hence the mutex. Being a set,
    // it holds an object that announces itself repeatedly just once.
    std::set<std::pair<QString, QString>> fresh_;
};

namespace {

// Top-level objects that announced themselves, with their bus names; kept across reads.
std::mutex popupsMutex;
// Guarded by popupsMutex and shared by all readers in the process. It has to outlive a single read
// because take() hands out each announcement once, while a popup may stay open over many reads.
std::set<std::pair<QString, QString>> knownTops;

}  // namespace

// Gives nullopt when no accessibility bus is named or it cannot be reached. The types are
// registered first, before any reply containing them is decoded.
std::optional<AccessibilityReader> AccessibilityReader::connect() {
    qDBusRegisterMetaType<AtspiReference>();
    qDBusRegisterMetaType<QList<AtspiReference>>();
    const QDBusMessage reply = call(QDBusConnection::sessionBus(), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("GetAddress"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QString address = reply.arguments().first().toString();
    // Named by its address: a connection kept from an earlier reader is reused only for the
    // same bus.
    QDBusConnection bus =
        QDBusConnection::connectToBus(address, QStringLiteral("tarnbell-a11y ") + address);
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    return AccessibilityReader(bus, std::make_shared<AccessibilityEvents>(bus));
}

// Adds newly announced top-level objects to the known ones, forgets those that no longer answer,
// and returns the paths belonging to `service` that are not among `windows`. The lock is held
// across blocking calls, so a second reader waits until this one is done.
std::vector<QString> AccessibilityReader::popupRoots(const QString& service,
                                                     const std::vector<QString>& windows) const {
    std::lock_guard lock(popupsMutex);
    for (const auto& [sender, path] : events_->take()) {
        // A popup announces itself as it shows; its parent is the application's root.
        const std::optional<AtspiReference> parent = parentOf(bus_, sender, path);
        // Widgets inside a window announce themselves as well; their parent is some other object,
        // so they are left to the normal walk.
        if (parent && parent->path.path() == ROOT) {
            knownTops.insert({sender, path});
        }
    }
    std::vector<QString> out;
    for (auto it = knownTops.begin(); it != knownTops.end();) {
        // Entries of other applications are kept without being probed, since they say nothing
        // about this one.
        if (it->first != service) {
            ++it;
            continue;
        }
        // A popup that closed is gone from the bus.
        const QDBusMessage role =
            call(bus_, it->first, it->second, ACCESSIBLE, QStringLiteral("GetRoleName"));
        if (role.type() != QDBusMessage::ReplyMessage) {
            it = knownTops.erase(it);
            continue;
        }
        // A window already listed under the root is walked from there, and returning it here would
        // put its elements in the list twice. It stays known all the same.
        if (std::find(windows.begin(), windows.end(), it->second) == windows.end()) {
            out.push_back(it->second);
        }
        ++it;
    }
    return out;
}

// Appends the object and then its descendants, depth first, so a parent precedes its children and
// siblings keep their order. Each object costs several round trips on the bus, which makes large
// trees slow to read.
void AccessibilityReader::walk(const QString& service, const QString& path, int depth,
                               std::vector<AccessibleElement>& out) const {
    // Depths 0 to 40 are recorded and anything deeper is cut off, which also ends the recursion
    // should references form a loop.
    if (depth > 40) {
        return;
    }
    AccessibleElement element;
    element.service = service;
    element.path = path;
    element.name = property(bus_, service, path, QStringLiteral("Name")).toString();
    element.description = property(bus_, service, path, QStringLiteral("Description")).toString();
    const QDBusMessage role = call(bus_, service, path, ACCESSIBLE, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty()) {
        element.role = role.arguments().first().toString();
    }
    const QDBusMessage state = call(bus_, service, path, ACCESSIBLE, QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        const QDBusArgument words = state.arguments().first().value<QDBusArgument>();
        QList<quint32> bits;
        words >> bits;
        // A first word of 0x02000000 has bit 25 set and counts as showing; an empty state set
        // counts as not showing.
        element.showing = !bits.isEmpty() && (bits.first() & SHOWING_BIT) != 0;
    }
    // Screen coordinates (ATSPI_COORD_TYPE_SCREEN).
    const QDBusMessage extents =
        call(bus_, service, path, COMPONENT, QStringLiteral("GetExtents"), {quint32(0)});
    if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
        const QDBusArgument box = extents.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        element.extents = QRect(x, y, w, h);
    }
    out.push_back(element);
    for (const AtspiReference& child : children(bus_, service, path)) {
        // The child's own bus name is used, because a reference may point into another process
        // than its parent's.
        walk(child.service, child.path.path(), depth + 1, out);
    }
}

// The registry root's children are the running applications. Each one whose name equals
// `application` exactly is read, so two instances with the same name both end up in the list; with
// no match the list is empty.
std::vector<AccessibleElement> AccessibilityReader::elements(const QString& application) const {
    std::vector<AccessibleElement> out;
    for (const AtspiReference& app : children(bus_, REGISTRY, ROOT)) {
        const QString name =
            property(bus_, app.service, app.path.path(), QStringLiteral("Name")).toString();
        if (name == application) {
            walk(app.service, app.path.path(), 0, out);
            std::vector<QString> windows;
            for (const AtspiReference& window : children(bus_, app.service, app.path.path())) {
                windows.push_back(window.path.path());
            }
            for (const QString& popup : popupRoots(app.service, windows)) {
                // Popups start at depth 1, the same depth as the windows directly under the root.
                walk(app.service, popup, 1, out);
            }
        }
    }
    return out;
}

// Returns the first showing match in walk order; an empty `role` accepts any role. The whole tree
// is read on each call, even when the match comes early, so polling with it is costly.
std::optional<AccessibleElement> AccessibilityReader::find(const QString& application,
                                                           const QString& name,
                                                           const QString& role) const {
    for (const AccessibleElement& element : elements(application)) {
        if (element.showing && element.name == name && (role.isEmpty() || element.role == role)) {
            return element;
        }
    }
    return std::nullopt;
}

// Works like find(), but `part` may occur anywhere in the name. The comparison is case-sensitive,
// and an outer element whose name includes the text wins over one nested inside it.
std::optional<AccessibleElement> AccessibilityReader::findContaining(const QString& application,
                                                                     const QString& part,
                                                                     const QString& role) const {
    for (const AccessibleElement& element : elements(application)) {
        if (element.showing && element.name.contains(part) &&
            (role.isEmpty() || element.role == role)) {
            return element;
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell::testing

#include "accessibility_reader.moc"
