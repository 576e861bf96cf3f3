/*
 * Works out which folders hold the application's data, switching to per-process temporary folders
 * when a GoogleTest runner is linked in. Production paths come from XDG_DATA_HOME, then HOME, then
 * the password database. Results are kept in local statics, so environment changes after the first
 * call have no effect.
 */
#include "core/base/default_app_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

// GoogleTest's runner, looked up weakly: present only in test processes. This is the Linux
// counterpart of asking the class runtime whether the test framework is loaded.
extern void* tarnbellTestRunnerProbe() __asm__("_ZN7testing8UnitTest11GetInstanceEv")
    __attribute__((weak));

namespace tarnbell::Paths {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size. The entry's
    // strings live in this buffer, so the folder is copied into the returned string before it goes
    // away.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// Trailing slashes are trimmed but a root folder keeps its own: "/a//" and "b" give "/a/b", "/"
// and "b" give "/b".
std::string joined(std::string folder, std::string_view name) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    folder += name;
    return folder;
}

const std::string& hostedFolder() {
    static const std::string folder = [] {
        std::error_code ec;
        std::string temp = std::filesystem::temp_directory_path(ec).string();
        if (ec || temp.empty()) {
            temp = "/tmp";
        }
        // The process id keeps test programs running at the same time apart.
        std::string path =
            joined(temp, "TarnbellUSA-tests-" + std::to_string(static_cast<long long>(getpid())));
        std::filesystem::create_directories(path, ec);  // a failure shows up at first write
        return path;
    }();
    return folder;
}

}  // namespace

namespace detail {

std::string xdgDataFolder(std::string_view name, const char* xdgDataHome, const char* home) {
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        return joined(xdgDataHome, name);
    }
    const std::string base =
        home != nullptr && home[0] != '\0' ? std::string(home) : std::string(1, '/');
    return joined(joined(base, ".local/share"), name);
}

}  // namespace detail

const std::string& productionAppDir() {
    static const std::string dir =
        detail::xdgDataFolder("TarnbellUSA", std::getenv("XDG_DATA_HOME"), homeFolder().c_str());
    return dir;
}

const std::string& productionAppDirLegacy() {
    static const std::string dir =
        detail::xdgDataFolder("Larchmere", std::getenv("XDG_DATA_HOME"), homeFolder().c_str());
    return dir;
}

bool underTest() {
    // An undefined weak symbol has a null address, so the test needs only the address and does not
    // call the function.
    static const bool hosted = tarnbellTestRunnerProbe != nullptr;
    return hosted;
}

const std::string& defaultAppDir() {
    static const std::string dir = underTest() ? hostedFolder() : productionAppDir();
    return dir;
}

const std::string& defaultAppDirLegacy() {
    // Only the name is formed here; unlike the hosted folder, this one is not created.
    static const std::string dir =
        underTest() ? hostedFolder() + "-legacy" : productionAppDirLegacy();
    return dir;
}

bool isProduction(std::string_view path) {
    const std::string& production = productionAppDir();
    if (path == production) {
        return true;
    }
    // The slash after the prefix matters: without it, a sibling such as "TarnbellUSA-old" would
    // count as production.
    return path.size() > production.size() && path.substr(0, production.size()) == production &&
           path[production.size()] == '/';
}

}  // namespace tarnbell::Paths
