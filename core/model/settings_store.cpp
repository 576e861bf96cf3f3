#include "core/model/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/model/json_reader.h"
#include "core/model/paths.h"
#include "core/model/pretty_json.h"
#include "core/model/run_context.h"
#include "core/model/uuid.h"

namespace tarnbell {

std::optional<std::string> SettingsStore::UpdateResult::error() const {
    if (persisted) {
        return std::nullopt;
    }
    return std::string(saveErrorText);
}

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
    return loadSettings();
}

SettingsStore::UpdateResult SettingsStore::storeLocked(Settings settings) {
    const bool persisted = saveSettings(settings);
    if (persisted) {
        pendingSettings_.reset();
    } else {
        pendingSettings_ = settings;
    }
    return UpdateResult{std::move(settings), persisted};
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

bool saveSettings(const Settings& settings) {
    Paths::ensureDirs();
    const std::string target = Paths::configFile();
    if (Paths::underTest() && Paths::isProduction(target)) {
        return false;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        std::optional<std::string> bytes = readFileBytes(target);
        if (!bytes) {
            return false;
        }
        std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*bytes));
        if (!parsed || parsed->objectPairs() == nullptr) {
            // A damaged file is never lost: its bytes are kept beside the new file, and the
            // copy is on disk before the new file replaces it.
            const std::string recovery = target + ".recovery-" + randomUUIDString();
            if (!writeNewFileDurably(*bytes, recovery)) {
                return false;
            }
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;  // cannot tell whether a file is there to protect
    }
    return writeFileAtomically(PrettyJSON::object(settings.orderedJSON()), target);
}

void resetForNextLaunch() {
    SettingsStore::shared()->resetForNextLaunch();
}

}  // namespace tarnbell
