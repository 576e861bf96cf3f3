#include "core/model/settings_store.h"

#include <unistd.h>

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
            return std::string(notPermittedErrorText);
        case SettingsSaveProblem::unreadableFile:
            return std::string(unreadableFileErrorText);
        case SettingsSaveProblem::unreadableFileNotPermitted:
            return std::string(unreadableFileNotPermittedErrorText);
        case SettingsSaveProblem::none:
        case SettingsSaveProblem::storage:
            break;
    }
    return std::string(saveErrorText);
}

namespace {

bool isPermissionError(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

SettingsSaveProblem writeProblem(int error) {
    return isPermissionError(error) ? SettingsSaveProblem::notPermitted
                                    : SettingsSaveProblem::storage;
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::shared() {
    return RunContext::current()->settingsStoreValue().with(
        [](std::shared_ptr<SettingsStore>& store) {
            if (!store) {
                store = std::make_shared<SettingsStore>();
            }
            return store;
        });
}

Settings SettingsStore::currentLocked() {
    if (pendingSettings_) {
        return *pendingSettings_;
    }
    Paths::ensureDirs();
    LoadedSettings loaded = readSettingsFile(Paths::configFile());
    if (loaded.fileUnusable) {
        fileNotRead_ = true;
    }
    return std::move(loaded.settings);
}

SettingsStore::UpdateResult SettingsStore::storeLocked(Settings settings) {
    const SettingsSaveProblem problem = saveSettings(settings, fileNotRead_);
    const bool persisted = problem == SettingsSaveProblem::none;
    if (persisted) {
        pendingSettings_.reset();
        fileNotRead_ = false;
    } else {
        pendingSettings_ = settings;
    }
    return UpdateResult{std::move(settings), persisted, problem};
}

Settings SettingsStore::load() {
    std::lock_guard<std::mutex> guard(lock_);
    return currentLocked();
}

bool SettingsStore::save(const Settings& settings) {
    std::lock_guard<std::mutex> guard(lock_);
    return storeLocked(settings).persisted;
}

SettingsStore::UpdateResult SettingsStore::mutateWithResult(const Change& change) {
    std::lock_guard<std::mutex> guard(lock_);
    Settings settings = currentLocked();
    change(settings);
    return storeLocked(std::move(settings));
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
    Settings current;
    {
        std::lock_guard<std::mutex> guard(lock_);
        current = currentLocked();
    }
    if (!current.autoOpen && !current.crazyMode) {
        return current;
    }
    return mutateWithResult([](Settings& settings) {
               settings.autoOpen = false;
               settings.crazyMode = false;
           })
        .settings;
}

void SettingsStore::resetForNextLaunch() {
    std::lock_guard<std::mutex> guard(lock_);
    ::unlink(Paths::stateFile().c_str());  // a missing file is fine
    const Settings current = currentLocked();
    Settings fresh;
    fresh.enabledCampgrounds = current.enabledCampgrounds;
    fresh.customCampgrounds = current.customCampgrounds;
    fresh.heartbeatURL = current.heartbeatURL;
    fresh.accountEmail = current.accountEmail;
    fresh.windowMaxHeight = current.windowMaxHeight;
    fresh.showPolling = current.showPolling;
    storeLocked(std::move(fresh));
}

SettingsSaveProblem saveSettings(const Settings& settings, bool setFileAside) {
    Paths::ensureDirs();
    const std::string target = Paths::configFile();
    if (Paths::underTest() && Paths::isProduction(target)) {
        return SettingsSaveProblem::storage;
    }
    const FileContents existing = readFileContents(target);
    if (!existing.bytes && !existing.missing()) {
        // Whatever is there may be the user's settings: it is never written over unseen.
        return isPermissionError(existing.error) ? SettingsSaveProblem::unreadableFileNotPermitted
                                                 : SettingsSaveProblem::unreadableFile;
    }
    if (existing.bytes) {
        std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*existing.bytes));
        const bool damaged = !parsed || parsed->objectPairs() == nullptr;
        // A damaged file, or one these settings were not built on, is never lost: its bytes
        // are kept beside the new file, on disk before the new file replaces it.
        if ((damaged || setFileAside) && !keepRecoveryCopy(*existing.bytes, target)) {
            return writeProblem(errno);
        }
    }
    int error = 0;
    if (!writeFileAtomically(PrettyJSON::object(settings.orderedJSON()), target, &error)) {
        return writeProblem(error);
    }
    return SettingsSaveProblem::none;
}

void resetForNextLaunch() {
    SettingsStore::shared()->resetForNextLaunch();
}

}  // namespace tarnbell
