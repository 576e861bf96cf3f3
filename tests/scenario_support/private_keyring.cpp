/*
 * Runs a keyring daemon on the session bus and reads stored secrets back from it over D-Bus. The
 * constructor starts the daemon with its files under the given folder and polls until the service
 * name appears or the time limit passes, so callers should check `serving` before relying on it.
 * `secrets` then opens a session, searches by attributes, fetches each item's secret and closes
 * the session again.
 */
#include "tests/scenario_support/private_keyring.h"
#include "tests/support/hang_limit.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tarnbell::testing {

namespace {

const QString SECRETS = QStringLiteral("org.freedesktop.secrets");
const QString SERVICE_PATH = QStringLiteral("/org/freedesktop/secrets");
const QString SERVICE = QStringLiteral("org.freedesktop.Secret.Service");
const QString ITEM = QStringLiteral("org.freedesktop.Secret.Item");

// Blocks for up to five seconds. A failure comes back as a message of another type than
// ReplyMessage, so callers check the type before reading arguments.
QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(SECRETS, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

QList<QDBusObjectPath> paths(const QVariant& value) {
    QList<QDBusObjectPath> out;
    // A list of object paths may arrive still marshalled or already converted by Qt; both forms
    // give the same list.
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> out;
    } else {
        out = qvariant_cast<QList<QDBusObjectPath>>(value);
    }
    return out;
}

}  // namespace

PrivateKeyring::PrivateKeyring(const std::string& folder) {
    // Qt can only marshal the attribute map that SearchItems takes once its type is registered, so
    // this must come before the first call of `secrets`.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    std::filesystem::create_directories(folder + "/run");
    // Sets the mode to owner only, as is expected of the runtime directory the daemon is given
    // below.
    std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all);
    // The password that unlocks (and first creates) the login keyring comes on standard input.
    daemon_ = std::make_unique<ChildProcess>(
        "sh",
        std::vector<std::string>{"-c",
                                 "printf %s \"$KEYRING_PASSWORD\" | exec gnome-keyring-daemon "
                                 "--foreground --unlock --components=secrets"},
        std::vector<std::string>{"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder + "/run",
                                 "XDG_DATA_HOME=" + folder + "/data",
                                 "XDG_CONFIG_HOME=" + folder + "/config",
                                 "KEYRING_PASSWORD=tarnbell-scenario-login"},
        folder + "/keyring.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_MS);
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The name is checked before the clock, so there is at least one look, and `serving_` keeps
    // the result of the last one. Without a bus connection the interface is null and the loop runs
    // to the deadline with `serving_` false.
    while (!(serving_ = bus && bus->isServiceRegistered(SECRETS).value()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<QString> PrivateKeyring::secrets(
    const std::vector<std::pair<QString, QString>>& attributes) const {
    std::vector<QString> out;
    // With the "plain" algorithm secrets cross the bus unencrypted, so the bytes read below need
    // no decryption. The reply holds the algorithm's output and then the session path, hence the
    // check for two arguments.
    const QDBusMessage session =
        call(SERVICE_PATH, SERVICE, QStringLiteral("OpenSession"),
             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2) {
        // No session, a failed search and no matching item all give an empty list.
        return out;
    }
    const QDBusObjectPath sessionPath = qvariant_cast<QDBusObjectPath>(session.arguments().at(1));
    QMap<QString, QString> wanted;
    for (const auto& [name, value] : attributes) {
        wanted.insert(name, value);
    }
    const QDBusMessage found =
        call(SERVICE_PATH, SERVICE, QStringLiteral("SearchItems"), {QVariant::fromValue(wanted)});
    if (found.type() == QDBusMessage::ReplyMessage && !found.arguments().isEmpty()) {
        // Unlocked items only: the login keyring is unlocked from the start.
        for (const QDBusObjectPath& item : paths(found.arguments().first())) {
            const QDBusMessage reply = call(item.path(), ITEM, QStringLiteral("GetSecret"),
                                            {QVariant::fromValue(sessionPath)});
            // An item that cannot be read is left out and the others are still returned, so the
            // list can be shorter than the number of matches.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                continue;
            }
            // (session, parameters, value, content type)
            const QDBusArgument secret = reply.arguments().first().value<QDBusArgument>();
            QDBusObjectPath owner;
            QByteArray parameters;
            QByteArray value;
            QString contentType;
            // The fields must be read in exactly this order and with these types, as D-Bus
            // structures carry no field names.
            secret.beginStructure();
            secret >> owner >> parameters >> value >> contentType;
            secret.endStructure();
            out.push_back(QString::fromUtf8(value));
        }
    }
    // The session is closed whether or not the search succeeded; the reply is not needed.
    call(sessionPath.path(), QStringLiteral("org.freedesktop.Secret.Session"),
         QStringLiteral("Close"), {});
    return out;
}

}  // namespace tarnbell::testing
