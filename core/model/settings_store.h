#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/base/paths.h"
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
    notAFile,                    // settings.json is a folder, a device, a pipe: left alone
    tooLarge,                    // settings.json is larger than any settings: left alone
};

// What writing the settings did: why it failed, if it did, and what the user must be told about
// a copy of their file that had to be kept.
struct SettingsSaveOutcome {
    SettingsSaveProblem problem = SettingsSaveProblem::none;
    std::optional<std::string> notice;
};

class SettingsStore {
  public:
    static constexpr const char* SAVE_ERROR_TEXT =
        "Your changes could not be saved. They are kept for this session. Check available "
        "storage and try again.";
    static constexpr const char* NOT_PERMITTED_ERROR_TEXT =
        "Your changes could not be saved. They are kept for this session. The settings folder "
        "may not be written to. Check its permissions and try again.";
    static constexpr const char* UNREADABLE_FILE_ERROR_TEXT =
        "Your changes could not be saved. They are kept for this session. The settings file "
        "could not be read, so it was left as it is. Try again in a moment.";
    static constexpr const char* UNREADABLE_FILE_NOT_PERMITTED_ERROR_TEXT =
        "Your changes could not be saved. They are kept for this session. The settings file "
        "may not be read, so it was left as it is. Check its permissions and try again.";
    static constexpr const char* NOT_A_FILE_ERROR_TEXT =
        "Your changes could not be saved. They are kept for this session. The settings file "
        "is not an ordinary file (it is a folder, a device, a pipe or a loop of links), so it "
        "was left as it is. Move it out of the settings folder and try again.";
    static constexpr const char* TOO_LARGE_ERROR_TEXT =
        "Your changes could not be saved. They are kept for this session. The settings file "
        "is larger than 4 MB, far more than any settings take, so it was not read and was left "
        "as it is. Move it out of the settings folder and try again.";

    // What the user is told, once, about their settings file. Each names the file concerned.
    static std::string damagedFileNotice(const std::string& copy);
    static std::string droppedValuesNotice(const std::string& copy,
                                           const std::vector<std::string>& keys);
    static std::string changedWhileSavingNotice(const std::string& copy);
    static std::string notAFileNotice(const std::string& path);
    static std::string tooLargeNotice(const std::string& path);

    struct UpdateResult {
        // The settings after the change, stored or not.
        Settings settings;
        // Whether the file now holds them.
        bool persisted = false;
        // Why not, when they were not persisted.
        SettingsSaveProblem problem = SettingsSaveProblem::none;
        // None when persisted, else the text for the problem (SAVE_ERROR_TEXT when none is known).
        std::optional<std::string> error() const;
    };

    using Change = std::function<void(Settings&)>;
    // Receives what the user must be told about their settings file. Called on the thread of
    // the store operation that found it, outside the store's lock.
    using NoticeSink = std::function<void(const std::string& text)>;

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

    // Where the notices go. Notices found before a sink is set wait for it; each is handed
    // over exactly once.
    void setNoticeSink(NoticeSink sink);
    // Hands `text` to the sink (now, or once there is one).
    void notify(std::string text);

  private:
    // The settings in hand, and what they were built on.
    struct InHand {
        Settings settings;
        // The settings the file held when it was read: the changes in hand are those that turn
        // `base` into `settings`. The defaults when the file gave nothing.
        Settings base;
        // The file's bytes that `base` was read from; none when it gave nothing.
        std::optional<std::string> builtOn;
    };

    InHand currentLocked();
    UpdateResult storeLocked(const InHand& inHand, Settings settings);
    // Sets aside, once, a file whose reading lost something, and tells the user once of a file
    // that cannot be used at all.
    void lookAfterFileLocked(const LoadedSettings& loaded, const std::string& path);
    void queueNotice(std::string text);
    void deliverNotices();

    std::mutex lock_;
    // The settings that the last failed write could not store, and the file's settings they
    // were built on; on every later use the changes between the two are made again on top of
    // the file as it is then, once it reads whole, so nothing the file gained is written over.
    std::optional<Settings> pendingSettings_;
    Settings pendingBase_;
    // The last file this store set aside, so the same file is never copied twice.
    RecoveryCopies recoveryCopies_;
    // The lasting read failures (their errno) the user was already told of.
    std::vector<int> toldFailures_;

    std::mutex noticeLock_;
    NoticeSink noticeSink_;
    std::vector<std::string> notices_;
};

// The store's writer, called only with the store's lock held. A file that is there but cannot
// be read is never written over. One that is damaged, whose reading drops values of the wrong
// kind, or whose bytes are not `builtOn` (those the settings were read from) is first kept as
// "settings.json.recovery-<UUID>", unless `recoveryCopies` has it already; the file is then
// replaced atomically. Answers why the write failed, if it did, and the notice of a copy made.
SettingsSaveOutcome saveSettings(const Settings& settings,
                                 const std::optional<std::string>& builtOn,
                                 RecoveryCopies& recoveryCopies);

// SettingsStore::shared()->resetForNextLaunch().
void resetForNextLaunch();

}  // namespace tarnbell
