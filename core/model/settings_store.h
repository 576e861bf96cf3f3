#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json_value.h"
#include "core/model/settings.h"

namespace tarnbell {

// The one owner of the settings file. Every read-modify-write runs under one lock; a change
// that cannot be written is kept in memory for the session; a damaged file is set aside before
// it is written over. One store per run context (SettingsStore::shared()).
// Why settings could not be written; each cause has its own advice for the user.
enum class SettingsSaveProblem {
    none,
    storage,                     // the write failed: a full disk, a missing folder, ...
    notPermitted,                // the folder or the file may not be written
    unreadableFile,              // settings.json is there but could not be read; left alone
    unreadableFileNotPermitted,  // the same because it may not be read
};

class SettingsStore {
  public:
    static constexpr const char* saveErrorText =
        "Your changes could not be saved. They are kept for this session. Check available "
        "storage and try again.";
    static constexpr const char* notPermittedErrorText =
        "Your changes could not be saved. They are kept for this session. The settings folder "
        "may not be written to. Check its permissions and try again.";
    static constexpr const char* unreadableFileErrorText =
        "Your changes could not be saved. They are kept for this session. The settings file "
        "could not be read, so it was left as it is. Try again in a moment.";
    static constexpr const char* unreadableFileNotPermittedErrorText =
        "Your changes could not be saved. They are kept for this session. The settings file "
        "may not be read, so it was left as it is. Check its permissions and try again.";

    struct UpdateResult {
        // The settings after the change, stored or not.
        Settings settings;
        // Whether the file now holds them.
        bool persisted = false;
        // Why not, when they were not persisted.
        SettingsSaveProblem problem = SettingsSaveProblem::none;
        // None when persisted, else the text for the problem (saveErrorText when none is known).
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
    // A settings file was there that could not be read or parsed when the settings in hand were
    // taken, so they were built on the defaults: the file is set aside before it is replaced.
    // Cleared by the next successful write.
    bool fileNotRead_ = false;
};

// The store's writer, called only with the store's lock held. A file that is there but cannot
// be read is never written over. One that is damaged, or that `setFileAside` says the settings
// were not read from, is kept as "settings.json.recovery-<UUID>" before the file is replaced
// atomically. Answers none when the file now holds the settings, else why not.
SettingsSaveProblem saveSettings(const Settings& settings, bool setFileAside = false);

// SettingsStore::shared()->resetForNextLaunch().
void resetForNextLaunch();

}  // namespace tarnbell
