#include "platform/desktop_notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>
#include <QtDebug>

namespace tarnbell {

namespace {

constexpr const char* APP_NAME = "TarnbellUSA";
// The desktop's default time-out.
constexpr int EXPIRE_DEFAULT = -1;
// The action a click on the banner itself invokes.
constexpr const char* DEFAULT_ACTION = "default";

}  // namespace

// Forwards under a lock, so that the owner's destruction waits for a banner being sent from
// another thread and every later one is dropped.
class DesktopNotifications::Seam : public BannerPoster {
  public:
    explicit Seam(DesktopNotifications* target) : target_(target) {}

    void detach() {
        std::lock_guard<std::mutex> guard(lock_);
        target_ = nullptr;
    }
    void post(const std::string& title, const std::string& body) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (target_ != nullptr)
            target_->post(title, body);
    }
    void requestAuthorization() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (target_ != nullptr)
            target_->requestAuthorization();
    }

  private:
    std::mutex lock_;
    DesktopNotifications* target_;
};

DesktopNotifications::DesktopNotifications(QDBusConnection connection)
    : connection_(std::move(connection)), seam_(std::make_shared<Seam>(this)) {
    if (!connection_.isConnected())
        return;
    // Only the notification server's own signals (the bus checks the sender's name).
    connection_.connect(QString::fromLatin1(SERVICE), QString::fromLatin1(PATH),
                        QString::fromLatin1(INTERFACE), QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint, QString)));
    connection_.connect(QString::fromLatin1(SERVICE), QString::fromLatin1(PATH),
                        QString::fromLatin1(INTERFACE), QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() {
    seam_->detach();
}

std::shared_ptr<BannerPoster> DesktopNotifications::seam() const {
    return seam_;
}

void DesktopNotifications::noteShown(uint id) {
    std::lock_guard<std::mutex> guard(lock_);
    shown_.insert(id);
}

void DesktopNotifications::sendFailed(const QDBusError&) {
    // A missing server is said once by requestAuthorization; nothing more to do per banner.
}

void DesktopNotifications::actionInvoked(uint id, const QString& action) {
    if (action != QLatin1String(DEFAULT_ACTION))
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (shown_.count(id) == 0)
            return;
    }
    if (onActivated)
        onActivated();
}

void DesktopNotifications::notificationClosed(uint id, uint) {
    std::lock_guard<std::mutex> guard(lock_);
    shown_.erase(id);
}

QString DesktopNotifications::escapeMarkup(const std::string& text) {
    QString out;
    const QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    out.reserve(in.size());
    for (const QChar c : in) {
        if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

void DesktopNotifications::post(const std::string& title, const std::string& body) {
    if (!connection_.isConnected()) {
        if (!warned_.exchange(true)) {
            qWarning("Desktop notifications are unavailable: no session bus.");
        }
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tarnbell"));
    message << QString::fromLatin1(APP_NAME) << 0u << QStringLiteral("tarnbell")
            << escapeMarkup(title) << escapeMarkup(body)
            << QStringList{QString::fromLatin1(DEFAULT_ACTION), QStringLiteral("Open TarnbellUSA")}
            << hints << EXPIRE_DEFAULT;
    // Sent without waiting for the reply: a missing or hung daemon must never hold up an alert.
    // The reply, the banner's number, arrives on the main thread whenever the server answers.
    connection_.callWithCallback(message, this, SLOT(noteShown(uint)),
                                 SLOT(sendFailed(QDBusError)));
}

void DesktopNotifications::requestAuthorization() {
    // There is no permission to ask for on this desktop; what matters is whether anyone listens.
    if (!connection_.isConnected()) {
        if (!warned_.exchange(true)) {
            qWarning("Desktop notifications are unavailable: no session bus.");
        }
        return;
    }
    QDBusConnectionInterface* bus = connection_.interface();
    if (bus == nullptr)
        return;
    const QString name = QString::fromLatin1(SERVICE);
    const bool running = bus->isServiceRegistered(name).value();
    const bool activatable = running || bus->activatableServiceNames().value().contains(name);
    if (!activatable && !warned_.exchange(true)) {
        qWarning(
            "Desktop notifications are unavailable: no notification server on the session "
            "bus. Openings are still shown in the window and the tray.");
    }
}

}  // namespace tarnbell
