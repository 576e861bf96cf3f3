#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace tarnbell {

// The desktop's wish for high contrast, read from the settings portal: on when the appearance
// settings ask for more contrast ("contrast" 1), or the GNOME accessibility settings turn
// "high-contrast" on. Off where no portal answers. The answers and later changes arrive
// asynchronously; the main thread never waits for the bus.
class HighContrastSetting : public QObject {
    Q_OBJECT

  public:
    explicit HighContrastSetting(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    bool highContrast() const { return appearance_ || accessibility_; }

  Q_SIGNALS:
    void highContrastChanged(bool highContrast);

  private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

  private:
    void read(const QString& group, const QString& key);
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection bus_;
    bool appearance_ = false;
    bool accessibility_ = false;
};

}  // namespace tarnbell
