/*
 * Looks up resource files by relative name in an ordered list of folders and reads them as UTF-8
 * text. A lookup checks the name, then tries each root in turn, and the first one holding the name
 * wins. Reading builds on that lookup and gives none unless the winner is a regular file with
 * well-formed content; it does not go on to later roots.
 */
#include "core/model/asset_locator.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnbell::AssetLocator {

namespace {

std::string executableFolder() {
    std::error_code ec;
    // On Linux this link leads to the running binary, so the result does not depend on the working
    // directory. Only the "." fallback does.
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return ".";
    }
    return exe.parent_path().string();
}

std::string parentOf(const std::string& folder) {
    std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    // A bare name has no parent part, so "bin" gives "." while "/opt/x/bin" gives "/opt/x".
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
    size_t start = 0;
    // The bound is <= because a name ending in "/" leaves start equal to the size, where substr
    // still gives a valid empty piece. Whole segments are compared, so "a/../b" is refused and
    // "a..b" is accepted.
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

bool isValidUtf8(const std::string& bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C1 BF
        // decodes to 0x7F, below 0x80, and is refused.
        uint32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Must come before the loop below, which reads up to length - 1 bytes past i.
        if (n - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::vector<std::string> roots() {
    std::vector<std::string> result;
    // The override goes first so that it wins over the installed folders; set but empty counts as
    // not set.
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
        // With the error code overload a root that cannot be examined counts as a miss instead of
        // throwing, and the search goes on.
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
    std::error_code ec;
    // find also accepts a folder of that name, which cannot be read as text.
    if (!std::filesystem::is_regular_file(*path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tarnbell::AssetLocator
