#include "platform/running_instance.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tarnbell {

namespace {

const QString OBJECT_PATH = QStringLiteral("/org/tarnbell/Tarnbell");
const QString INTERFACE = QStringLiteral("org.tarnbell.Tarnbell.Instance");
// A launch that asks the running process waits this long for its answer.
constexpr int ASK_TIMEOUT_MS = 5000;

}  // namespace

QString RunningInstance::busName(const QString& dataFolder) {
    // Bus names allow letters, digits and underscores only, so the folder goes in as a digest.
    const QByteArray digest =
        QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("org.tarnbell.Tarnbell.f") + QString::fromLatin1(digest);
}

RunningInstance::RunningInstance(QDBusConnection bus, const QString& dataFolder, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), name_(busName(dataFolder)) {}

RunningInstance::~RunningInstance() {
    if (claimed_ && bus_.isConnected()) {
        bus_.unregisterObject(OBJECT_PATH);
        bus_.unregisterService(name_);
    }
}

bool RunningInstance::claim() {
    if (!bus_.isConnected() || bus_.interface() == nullptr)
        return true;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return true;  // the bus refused to say: run rather than refuse to start
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    claimed_ = true;
    bus_.registerObject(OBJECT_PATH, INTERFACE, this, QDBusConnection::ExportScriptableSlots);
    return true;
}

bool RunningInstance::askToReopen() const {
    if (!bus_.isConnected())
        return false;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(name_, OBJECT_PATH, INTERFACE, QStringLiteral("Reopen"));
    return bus_.call(call, QDBus::Block, ASK_TIMEOUT_MS).type() == QDBusMessage::ReplyMessage;
}

void RunningInstance::Reopen() {
    if (onReopen)
        onReopen();
}

}  // namespace tarnbell
