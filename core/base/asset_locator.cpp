/*
 * Turns a resource name into a path, or into the file's text, by trying a list of folders in
 * order. text() relies on find(), which checks the name and then walks roots(). Nothing is cached,
 * so a changed environment variable or a new file counts at the next call.
 */
#include "core/base/asset_locator.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/utf8.h"

namespace tarnbell::AssetLocator {

namespace {

// Resolves the link to the running binary, so starting it through a symlink still gives the real
// folder. On failure "." makes the search relative to the working directory.
std::string executableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return ".";
    }
    return exe.parent_path().string();
}

// A single relative part such as "." has an empty parent, which becomes "." again.
std::string parentOf(const std::string& folder) {
    std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string joined(const std::string& root, std::string_view name) {
    std::string path = root;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// Resource names are relative and stay inside their root.
bool isPlainRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    // Compares whole parts between slashes: "a/../b" is refused, "a..b" passes. The last part sets
    // `start` to size + 1, which ends the loop.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::vector<std::string> roots() {
    std::vector<std::string> result;
    // An empty value counts as unset; joined() would otherwise turn it into the file system's
    // root.
    if (const char* override = std::getenv("TARNBELL_RESOURCES");
        override != nullptr && override[0] != '\0') {
        result.emplace_back(override);
    }
    const std::string exeFolder = executableFolder();
    result.push_back(joined(exeFolder, "resources"));
    result.push_back(joined(parentOf(exeFolder), "share/tarnbell"));
#ifdef TARNBELL_SOURCE_RESOURCES
    result.emplace_back(TARNBELL_SOURCE_RESOURCES);
#endif
    return result;
}

std::optional<std::string> find(std::string_view name) {
    if (!isPlainRelativeName(name)) {
        return std::nullopt;
    }
    for (const std::string& root : roots()) {
        std::string candidate = joined(root, name);
        std::error_code ec;
        // With an error code, a folder that cannot be examined counts as a miss and the search
        // goes on.
        if (std::filesystem::exists(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> text(std::string_view name) {
    std::optional<std::string> path = find(name);
    if (!path) {
        return std::nullopt;
    }
    // find() also accepts folders, which have no text to read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Read in one piece at the file's size; the catalog is a megabyte.
    std::string bytes;
    const auto size = std::filesystem::file_size(*path, ec);
    if (!ec) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Cuts off the zero filler when fewer bytes arrived than the size promised.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // A file that changed size since, or whose size is unknown, is read to its end.
    if (in.good() || ec) {
        // A full read leaves the stream good, so this runs in the ordinary case too and then adds
        // nothing; a short read has already met the end and skips it.
        in.clear();
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad() || !isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tarnbell::AssetLocator
