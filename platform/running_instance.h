#pragma once

// One running application per data folder on the user's desktop session. The first process
// takes a name on the session bus made from its data folder; a later launch finds the name taken,
// asks the running one to bring its main window back (as clicking the application's icon does)
// and ends, so two processes never watch, alert and drive one booking browser profile side by
// side. Without a session bus every launch runs on its own.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace tarnbell {

class RunningInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnbell.Tarnbell.Instance")

  public:
    // The bus name of the application running on this data folder.
    static QString busName(const QString& dataFolder);

    RunningInstance(QDBusConnection bus, const QString& dataFolder, QObject* parent = nullptr);
    ~RunningInstance() override;

    // Takes the name for this process. False when another process holds it already; true also
    // when there is no bus to take it on.
    bool claim();
    // Asks the process that holds the name to bring its window back. True when it answered.
    bool askToReopen() const;

    // Called on the main thread when a later launch asks for the window.
    std::function<void()> onReopen;

  public Q_SLOTS:
    Q_SCRIPTABLE void Reopen();

  private:
    QDBusConnection bus_;
    QString name_;
    bool claimed_ = false;
};

}  // namespace tarnbell
