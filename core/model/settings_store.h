#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/model/json_value.h"
#include "core/model/settings.h"

namespace tarnbell {

// The one owner of the settings file. Every read-modify-write runs under one lock; a change
// that cannot be written is kept in memory for the session; a damaged file is set aside before
// it is written over. One store per run context (SettingsStore::shared()).
class SettingsStore {
  public:
    static constexpr const char* saveErrorText =
        "Your changes could not be saved. They are kept for this session. Check available "
        "storage and try again.";

    struct UpdateResult {
        // The settings after the change, stored or not.
        Settings settings;
        // Whether the file now holds them.
        bool persisted = false;
        // None when persisted, else saveErrorText.
        std::optional<std::string> error() const;
    };

    using Change = std::function<void(Settings&)>;

    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The store of the current run context.
    static std::shared_ptr<SettingsStore> shared();

    // The settings not yet written when there are any, else those read from the file now.
    Settings load();
    // Writes the settings; on failure they become the session's settings.
    bool save(const Settings& settings);
    // Applies `change` to the current settings and writes the result. `change` runs under the
    // store's lock and must not call the store.
    UpdateResult mutateWithResult(const Change& change);
    Settings mutate(const Change& change);
    UpdateResult merge(const JSONValue::Object& patch);
    UpdateResult merge(const JSONValue::Object::Map& patch);

    // The settings for a fresh launch: automatic add-to-cart and checkout are disarmed, and
    // the file is rewritten only when one of them was on.
    Settings prepareForLaunch();
    // Deletes the seen-openings file and rewrites the settings from the defaults, carrying over
    // only the campgrounds, heartbeat address, account e-mail, window height and polling switch.
    void resetForNextLaunch();

  private:
    Settings currentLocked();
    UpdateResult storeLocked(Settings settings);

    std::mutex lock_;
    std::optional<Settings> pendingSettings_;
};

// The store's writer, called only with the store's lock held: sets a damaged file aside under
// "settings.json.recovery-<UUID>", then replaces the file atomically. Answers whether the file
// now holds the settings.
bool saveSettings(const Settings& settings);

// SettingsStore::shared()->resetForNextLaunch().
void resetForNextLaunch();

}  // namespace tarnbell
