/*
 * Makes a uniquely named folder and a run context whose two application paths point inside it,
 * then deletes the folder with the object. The subfolders are only named here, not created.
 */
#include "tests/support/temp_app_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tarnbell::testing {

TempAppFolder::TempAppFolder() : TempAppFolder(std::filesystem::temp_directory_path().string()) {}

TempAppFolder::TempAppFolder(const std::string& base) {
    std::string pattern = (std::filesystem::path(base) / "tarnbell-app-folder-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer;
    // the finished name is read back from it.
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = buffer.data();
    RunContext::Values values;
    values.appDir = appDir();
    values.appDirLegacy = legacyDir();
    context_ = RunContext::make(std::move(values));
}

TempAppFolder::~TempAppFolder() {
    // The error_code overload reports a failed removal without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string TempAppFolder::appDir() const {
    return root_ + "/TarnbellUSA";
}
std::string TempAppFolder::legacyDir() const {
    return root_ + "/Larchmere";
}
std::string TempAppFolder::path(const std::string& name) const {
    return appDir() + "/" + name;
}

void TempAppFolder::setAppDir(const std::string& dir) {
    context_->update([&](RunContext::Values& values) { values.appDir = dir; });
}

}  // namespace tarnbell::testing
