#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace tarnbell {

// The desktop's wish for less motion, read from the settings portal: Reduce Motion is on when
// the interface settings turn animations off ("enable-animations" false). Motion stays on where
// no portal answers. The answer and later changes arrive asynchronously; the main thread never
// waits for the bus.
class ReduceMotionSetting : public QObject {
    Q_OBJECT

  public:
    explicit ReduceMotionSetting(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    bool reduceMotion() const { return reduceMotion_; }

  Q_SIGNALS:
    void reduceMotionChanged(bool reduceMotion);

  private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

  private:
    void apply(const QVariant& animationsEnabled);

    QDBusConnection bus_;
    bool reduceMotion_ = false;
};

}  // namespace tarnbell
