#pragma once

#include <QVariantMap>

#include <memory>

#include "core/base/json_value.h"
#include "core/base/locks.h"
#include "shell/bridge/watch_session.h"

namespace tarnbell {

class BridgeAPI;

// The watch's commands, from the window ("check_now", "stop_watching", "start_watching",
// "save_prefs", "get_initial") and from the tray, and the watch they start. Main thread; the
// held watch is read from any thread.
class WatchCommands {
  public:
    explicit WatchCommands(BridgeAPI& hub);
    WatchCommands(const WatchCommands&) = delete;
    WatchCommands& operator=(const WatchCommands&) = delete;

    // The current watch; a stopped watch stays until the next start replaces it. Any thread.
    std::shared_ptr<WatchSession> current() const { return watch_.get(); }
    // The current watch's isRunning(); false with none. Any thread.
    bool isRunning() const;

    QVariantMap checkNow();
    QVariantMap stopWatching();
    QVariantMap startWatching(const JSONValue::Object::Map& settings);
    // "start_watching" with the stored settings; on success the window is given the watched
    // searches and "running" true.
    QVariantMap startFromSavedSettings();
    // The watched searches and "running" true, to the window and the tray.
    void announceRunning();
    QVariantMap savePreferences(const JSONValue::Object::Map& patch);
    // The "get_initial" reply: the settings, the catalog, the built-in campgrounds and features.
    QVariantMap initialState();

  private:
    BridgeAPI& hub_;
    Locked<std::shared_ptr<WatchSession>> watch_;
};

}  // namespace tarnbell
