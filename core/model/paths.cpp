#include "core/model/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/model/activity_log.h"
#include "core/model/run_context.h"
#include "core/model/uuid.h"

namespace tarnbell {

namespace {

std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// A file system that cannot sync at all (EINVAL) is taken as it is; any other failure means
// the bytes may not be on disk.
bool syncDescriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) {
            continue;
        }
        return errno == EINVAL;
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = syncDescriptor(fd);
    ::close(fd);
    return synced;
}

// Creates `path` exclusively and leaves it holding `bytes`, flushed; removes it on failure.
bool createFlushedFile(std::string_view bytes, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, bytes) && syncDescriptor(fd);
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace

namespace Paths {

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

std::string appDir() {
    return RunContext::current()->value(&RunContext::Values::appDir);
}

std::string appDirLegacy() {
    return RunContext::current()->value(&RunContext::Values::appDirLegacy);
}

std::string configFile() {
    return join(appDir(), "settings.json");
}
std::string stateFile() {
    return join(appDir(), "seen_openings.json");
}
std::string webDataDir() {
    return join(appDir(), "webdata");
}
std::string logFile() {
    return join(appDir(), "tarnbellusa.log");
}
std::string logArchiveDir() {
    return join(appDir(), "logs");
}
std::string dumpDir() {
    return join(appDir(), "dumps");
}

const std::string& legacyLog() {
    static const std::string path = [] {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::string folder = ec ? std::string(".") : exe.parent_path().string();
        return join(folder.empty() ? "." : folder, "tarnbellusa.log");
    }();
    return path;
}

void ensureDirs() {
    const std::string dir = appDir();
    if (underTest() && isProduction(dir)) {
        return;  // a test process never creates, moves or touches the user's real folder
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // "Nothing there" means not even a dangling link: lstat, not stat.
    if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) {
        const std::string legacy = appDirLegacy();
        std::error_code legacyError;
        if (fs::is_directory(legacy, legacyError)) {
            ::rename(legacy.c_str(), dir.c_str());  // a failed move leaves an empty new folder
        }
    }
    fs::create_directories(dir, ec);
    fs::create_directories(join(dir, "webdata"), ec);
}

}  // namespace Paths

bool writeFileAtomically(std::string_view text, const std::string& path) {
    if (ActivityLog::refuseWrite(path)) {
        return false;
    }
    // The temporary file lies in the target's own folder, so the rename never crosses a
    // volume; the UUID keeps overlapping writers from sharing one.
    const std::string temporary = path + "." + randomUUIDString() + ".tmp";
    if (!createFlushedFile(text, temporary)) {
        return false;
    }
    // The bytes are on disk before the name points at them, so a crash shows the old file or
    // the whole new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable. The target already holds the text whatever this
    // answers, so a folder that cannot be flushed does not turn the write into a failure.
    syncFolder(parentFolder(path));
    return true;
}

std::optional<std::string> readFileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    if (info.st_size > 0) {
        bytes.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool writeNewFileDurably(std::string_view bytes, const std::string& path) {
    if (!createFlushedFile(bytes, path)) {
        return false;
    }
    if (!syncFolder(parentFolder(path))) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace tarnbell
