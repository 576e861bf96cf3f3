#pragma once

// A stand-in for the desktop panel's tray host (the StatusNotifierWatcher a panel serves on the
// session bus), so that the application's tray item registers on a private bus as it does on a
// desktop, and a whole-application run can read the item's tooltip and press its menu's items
// the way a panel does (com.canonical.dbusmenu).

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnbell::testing {

class StandinStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  public:
    QStringList registeredItems();
    bool hostRegistered() const { return hostRegistered_; }
    int protocolVersion() const { return 0; }
    // The bus names of the items registered so far (the sender when an item passed a path).
    std::vector<std::string> items();

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

  private:
    friend class StandinTrayHost;
    std::atomic<bool> hostRegistered_{true};
    std::mutex mutex_;
    std::vector<std::string> items_;
};

// Serves the watcher on the session bus from a thread of its own. A panel's watcher may be there
// before any host has registered with it: `hostRegistered` false serves it so.
class StandinTrayHost {
  public:
    explicit StandinTrayHost(bool hostRegistered = true);
    ~StandinTrayHost();
    // A host registers with the watcher, or the last one leaves it, as the watcher signals it.
    void setHostRegistered(bool registered);
    StandinStatusNotifierWatcher watcher;

  private:
    QThread thread_;
    QDBusConnection connection_;
};

// The registered tray item as a panel sees it, read and pressed over the bus with gdbus.
class TrayItem {
  public:
    // The first item registered with `host` after the `skip` items before it, once one is; none
    // after `limit`.
    static std::optional<TrayItem> await(StandinTrayHost& host, int limitMs, std::size_t skip = 0);

    // The tooltip's title text (the application puts its tray title there).
    std::string tooltip() const;
    // The menu's item labels, in order (separators left out).
    std::vector<std::string> menuLabels() const;
    // Presses the menu item labelled `label` as a panel does; false when there is none.
    bool press(const std::string& label) const;

  private:
    explicit TrayItem(std::string service) : service_(std::move(service)) {}
    std::string menuPath() const;
    std::string service_;
};

}  // namespace tarnbell::testing
