/*
 * Reads and writes the settings file for the running app, holds on to changes that could not be
 * written, and tells the user when a file was damaged, unusable or replaced. Loads and changes
 * read the file anew under lock_ through currentLocked; a change then goes through storeLocked to
 * saveSettings, which copies content at risk before replacing the file. After a failed save the
 * settings and their base stay pending and are laid over the file at the next read. Notices are
 * queued while lock_ is held and delivered once it is released.
 */
#include "core/model/settings_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/json_reader.h"
#include "core/base/paths.h"
#include "core/base/pretty_json.h"
#include "core/base/run_context.h"

namespace tarnbell {

std::optional<std::string> SettingsStore::UpdateResult::error() const {
    if (persisted) {
        return std::nullopt;
    }
    switch (problem) {
        case SettingsSaveProblem::notPermitted:
            return std::string(NOT_PERMITTED_ERROR_TEXT);
        case SettingsSaveProblem::unreadableFile:
            return std::string(UNREADABLE_FILE_ERROR_TEXT);
        case SettingsSaveProblem::unreadableFileNotPermitted:
            return std::string(UNREADABLE_FILE_NOT_PERMITTED_ERROR_TEXT);
        case SettingsSaveProblem::notAFile:
            return std::string(NOT_A_FILE_ERROR_TEXT);
        case SettingsSaveProblem::tooLarge:
            return std::string(TOO_LARGE_ERROR_TEXT);
        // Both use the general text below. storeLocked never pairs `none` with an unsaved result.
        case SettingsSaveProblem::none:
        case SettingsSaveProblem::storage:
            break;
    }
    return std::string(SAVE_ERROR_TEXT);
}

std::string SettingsStore::damagedFileNotice(const std::string& copy) {
    return "Your settings could not be read, so the app started from fresh settings. The "
           "unreadable file is kept as " +
           copy + ".";
}

std::string SettingsStore::droppedValuesNotice(const std::string& copy,
                                               const std::vector<std::string>& keys) {
    std::string names;
    for (const std::string& key : keys) {
        // The separator goes in front of each name but the first, as in "party_size, date_ranges".
        names += (names.empty() ? "" : ", ") + key;
    }
    return "Some of your settings (" + names +
           ") are not of the kind the app can use and are left out. The file as it was is kept "
           "as " +
           copy + ".";
}

std::string SettingsStore::changedWhileSavingNotice(const std::string& copy) {
    return "Your settings file changed while your settings were being saved. The file as it was "
           "is kept as " +
           copy + ".";
}

std::string SettingsStore::notAFileNotice(const std::string& path) {
    return "Your settings file " + path +
           " is not an ordinary file (it is a folder, a device, a pipe or a loop of links), so "
           "the app uses fresh settings for this session and leaves it as it is. Move it away to "
           "save settings again.";
}

std::string SettingsStore::tooLargeNotice(const std::string& path) {
    return "Your settings file " + path +
           " is larger than 4 MB, far more than any settings take, so the app did not read it, "
           "uses fresh settings for this session and leaves it as it is. Move it away to save "
           "settings again.";
}

namespace {

bool isPermissionError(int error) {
    // EROFS, a read-only file system, is grouped with the two permission errors so that it gets
    // the same message.
    return error == EACCES || error == EPERM || error == EROFS;
}

SettingsSaveProblem writeProblem(int error) {
    return isPermissionError(error) ? SettingsSaveProblem::notPermitted
                                    : SettingsSaveProblem::storage;
}

// Why a file that is there could not be read, as the save reports it.
SettingsSaveProblem readProblem(const FileContents& contents) {
    // Size and kind are tested before the errno, so only the remaining failures are sorted by
    // permission.
    if (contents.tooLarge()) {
        return SettingsSaveProblem::tooLarge;
    }
    if (contents.notAFile()) {
        return SettingsSaveProblem::notAFile;
    }
    return isPermissionError(contents.error) ? SettingsSaveProblem::unreadableFileNotPermitted
                                             : SettingsSaveProblem::unreadableFile;
}

// A hosted test process never touches the production folder, not even with a copy.
bool mayWrite(const std::string& target) {
    // Both conditions must hold to refuse, so a test that uses a folder of its own still writes.
    return !(Paths::underTest() && Paths::isProduction(target));
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::shared() {
    return RunContext::current()->settingsStoreValue().with(
        [](std::shared_ptr<SettingsStore>& store) {
            // Created on first use and left in the run context's slot, so later callers that find
            // it there share its pending changes and queued notices.
            if (!store) {
                store = std::make_shared<SettingsStore>();
            }
            return store;
        });
}

void SettingsStore::queueNotice(std::string text) {
    std::lock_guard<std::mutex> guard(noticeLock_);
    notices_.push_back(std::move(text));
}

// Takes the queue and a copy of the sink under noticeLock_, then calls the sink without that lock,
// so a sink may queue another notice without deadlock. Callers must have released lock_ too, since
// a sink that loads settings would need it. Without a sink the notices stay queued.
void SettingsStore::deliverNotices() {
    std::vector<std::string> due;
    NoticeSink sink;
    {
        std::lock_guard<std::mutex> guard(noticeLock_);
        if (!noticeSink_ || notices_.empty()) {
            return;
        }
        due.swap(notices_);
        sink = noticeSink_;
    }
    for (const std::string& text : due) {
        sink(text);
    }
}

void SettingsStore::setNoticeSink(NoticeSink sink) {
    {
        std::lock_guard<std::mutex> guard(noticeLock_);
        noticeSink_ = std::move(sink);
    }
    // Hands over what was queued before there was a sink, such as notices from an early load.
    deliverNotices();
}

void SettingsStore::notify(std::string text) {
    queueNotice(std::move(text));
    deliverNotices();
}

void SettingsStore::lookAfterFileLocked(const LoadedSettings& loaded, const std::string& path) {
    if (loaded.lasting) {
        // Each load meets a lasting failure again, so the errno is remembered and the user is told
        // once for each.
        if (std::find(toldFailures_.begin(), toldFailures_.end(), loaded.readError) ==
            toldFailures_.end()) {
            toldFailures_.push_back(loaded.readError);
            queueNotice(loaded.readError == EFBIG ? tooLargeNotice(path) : notAFileNotice(path));
        }
        return;
    }
    // A file whose reading loses something is copied as soon as it is met, so the user can be
    // told where it is while the app shows what it could read; the save that replaces it then
    // needs no copy of its own.
    if (!loaded.bytes || (!loaded.damaged && loaded.droppedKeys.empty()) || !mayWrite(path)) {
        return;
    }
    // Without a copy there is no place to point the user to, so nothing is queued.
    if (std::optional<std::string> copy = recoveryCopies_.keep(path, *loaded.bytes)) {
        queueNotice(loaded.damaged ? damagedFileNotice(*copy)
                                   : droppedValuesNotice(*copy, loaded.droppedKeys));
    }
}

// Requires lock_. Returns the settings to use, the base their changes are counted from, and the
// bytes they rest on, which saveSettings compares with the file to notice a write in between.
SettingsStore::InHand SettingsStore::currentLocked() {
    Paths::ensureDirs();
    const std::string path = Paths::configFile();
    LoadedSettings loaded = readSettingsFile(path);
    lookAfterFileLocked(loaded, path);
    // A missing file is not whole either, so pending changes are then returned as they are instead
    // of being combined with defaults.
    const bool whole = loaded.bytes && !loaded.damaged;
    if (!pendingSettings_) {
        // With nothing pending, settings and base start out equal, so after a failed save their
        // difference is just the change that was made.
        Settings settings = loaded.settings;
        return InHand{std::move(settings), std::move(loaded.settings),
                      whole ? std::move(loaded.bytes) : std::nullopt};
    }
    if (!whole) {
        // Nothing to build on: the changes stay as they are, on the settings they were made on.
        return InHand{*pendingSettings_, pendingBase_, std::nullopt};
    }
    // The file reads whole again: the changes not yet written are made on top of it, so what
    // it holds now (written by the user, or before a moment it could not be read) is kept.
    Settings settings = applyChanges(pendingBase_, *pendingSettings_, loaded.settings);
    // If the base and the file have party_size 2, the pending settings have 4 and the file has
    // since gained silent, the result has 4 and silent. The file as now read becomes the new base.
    return InHand{std::move(settings), std::move(loaded.settings), std::move(loaded.bytes)};
}

// A failed save does not undo the change: the caller gets the new settings back, and later loads
// keep showing them from the pending copy.
SettingsStore::UpdateResult SettingsStore::storeLocked(const InHand& inHand, Settings settings) {
    SettingsSaveOutcome outcome = saveSettings(settings, inHand.builtOn, recoveryCopies_);
    // A notice can accompany a failed save, because the recovery copy is made before the write.
    if (outcome.notice) {
        queueNotice(std::move(*outcome.notice));
    }
    const bool persisted = outcome.problem == SettingsSaveProblem::none;
    if (persisted) {
        pendingSettings_.reset();
        pendingBase_ = Settings();
    } else {
        pendingSettings_ = settings;
        pendingBase_ = inHand.base;
    }
    return UpdateResult{std::move(settings), persisted, outcome.problem};
}

// Nothing is cached: each call reads the file and lays pending changes over it. It does not try to
// write them; that happens with the next change.
Settings SettingsStore::load() {
    Settings settings;
    {
        std::lock_guard<std::mutex> guard(lock_);
        settings = currentLocked().settings;
    }
    deliverNotices();
    return settings;
}

bool SettingsStore::save(const Settings& settings) {
    // Replaces each field, extras included, with the caller's copy, so anything written since that
    // copy was loaded is overwritten. merge touches only the keys in its patch.
    return mutateWithResult([&settings](Settings& current) { current = settings; }).persisted;
}

// Reading, changing and writing happen under one hold of lock_, so two threads cannot each start
// from the same settings and lose the other's change.
SettingsStore::UpdateResult SettingsStore::mutateWithResult(const Change& change) {
    std::optional<UpdateResult> result;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const InHand inHand = currentLocked();
        Settings settings = inHand.settings;
        // Runs with lock_ held, and std::mutex is not recursive, so the callback must not call
        // back into this store's loading or saving.
        change(settings);
        result = storeLocked(inHand, std::move(settings));
    }
    deliverNotices();
    return std::move(*result);
}

Settings SettingsStore::mutate(const Change& change) {
    return mutateWithResult(change).settings;
}

SettingsStore::UpdateResult SettingsStore::merge(const JSONValue::Object& patch) {
    return mutateWithResult([&patch](Settings& settings) { settings.merge(patch); });
}

SettingsStore::UpdateResult SettingsStore::merge(const JSONValue::Object::Map& patch) {
    return mutateWithResult([&patch](Settings& settings) { settings.merge(patch); });
}

Settings SettingsStore::prepareForLaunch() {
    Settings current = load();
    // Skips the write when both switches are already off. The change below reads the settings
    // again and sets both, so it also covers a switch turned on in between.
    if (!current.autoOpen && !current.autoCheckout) {
        return current;
    }
    return mutateWithResult([](Settings& settings) {
               settings.autoOpen = false;
               settings.autoCheckout = false;
           })
        .settings;
}

void SettingsStore::resetForNextLaunch() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ::unlink(Paths::stateFile().c_str());  // a missing file is fine
        // Includes changes not yet written, so a custom campground that is still pending survives
        // the reset.
        const InHand current = currentLocked();
        Settings fresh;
        // Six fields are carried over; saved searches, equipment, party size, extras and the other
        // switches return to their defaults.
        fresh.enabledCampgrounds = current.settings.enabledCampgrounds;
        fresh.customCampgrounds = current.settings.customCampgrounds;
        fresh.heartbeatURL = current.settings.heartbeatURL;
        fresh.accountEmail = current.settings.accountEmail;
        fresh.windowMaxHeight = current.settings.windowMaxHeight;
        fresh.showPolling = current.settings.showPolling;
        // If this write fails, the fresh settings stay pending like any other change.
        storeLocked(current, std::move(fresh));
    }
    deliverNotices();
}

// The order is what protects the old file: check that writing is allowed, read what is there, copy
// it if something would be lost, and only then replace it. Each early return leaves the target as
// it was.
SettingsSaveOutcome saveSettings(const Settings& settings,
                                 const std::optional<std::string>& builtOn,
                                 RecoveryCopies& recoveryCopies) {
    Paths::ensureDirs();
    const std::string target = Paths::configFile();
    if (!mayWrite(target)) {
        return {SettingsSaveProblem::storage, std::nullopt};
    }
    // Read again although the caller has just done so, because another program may have written
    // the file since.
    const FileContents existing = readFileContents(target, MAX_SETTINGS_FILE_BYTES);
    if (!existing.bytes && !existing.missing()) {
        // Whatever is there may be the user's settings: it is never written over unseen.
        return {readProblem(existing), std::nullopt};
    }
    std::optional<std::string> notice;
    // A missing file needs no copy, and bytes already kept when the file was first met are neither
    // copied nor announced again.
    if (existing.bytes && !recoveryCopies.kept(target, existing.bytes)) {
        std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*existing.bytes));
        const JSONValue::Object* object = parsed ? parsed->objectPairs() : nullptr;
        std::vector<std::string> dropped;
        if (object != nullptr) {
            for (const auto& [key, value] : *object) {
                if (Settings::readingDrops(value, key) &&
                    std::find(Settings::keys().begin(), Settings::keys().end(), key) !=
                        Settings::keys().end()) {
                    dropped.emplace_back(key);
                }
            }
        }
        // A damaged file, one whose values of the wrong kind these settings leave out, or one
        // these settings were not built on is never lost: its bytes are kept beside the new
        // file, on disk before the new file replaces it.
        if (object == nullptr || !dropped.empty() || existing.bytes != builtOn) {
            // An empty builtOn differs from the bytes of any file, so one that appeared after the
            // settings were loaded without a file is copied too.
            std::optional<std::string> copy = recoveryCopies.keep(target, *existing.bytes);
            if (!copy) {
                // Giving up here leaves the old file in place, as nothing else holds its content.
                // errno has to be read before another call can change it.
                return {writeProblem(errno), std::nullopt};
            }
            // Damage comes first because a file that is not an object has no keys to list; the
            // last text is left for a readable file that merely differs from builtOn.
            notice = object == nullptr  ? SettingsStore::damagedFileNotice(*copy)
                     : !dropped.empty() ? SettingsStore::droppedValuesNotice(*copy, dropped)
                                        : SettingsStore::changedWhileSavingNotice(*copy);
        }
    }
    int error = 0;
    if (!writeFileAtomically(PrettyJSON::object(settings.orderedJSON()), target, &error)) {
        // The notice goes back even though the write failed, since the copy it names already
        // exists.
        return {writeProblem(error), std::move(notice)};
    }
    return {SettingsSaveProblem::none, std::move(notice)};
}

void resetForNextLaunch() {
    SettingsStore::shared()->resetForNextLaunch();
}

}  // namespace tarnbell
