#include "core/base/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/base/activity_log.h"
#include "core/base/run_context.h"
#include "core/base/uuid.h"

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

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// Removes a file that could not be completed, keeping the errno of what went wrong.
void discard(int fd, const std::string& path) {
    const int error = errno;
    ::unlink(path.c_str());
    if (fd >= 0) {
        ::close(fd);
    }
    errno = error;
}

// What a new file of this application is made with: its files hold the user's account and
// plans, which are nobody else's business.
constexpr mode_t PRIVATE_MODE = 0600;

// Creates `path` exclusively and leaves it holding `bytes`, flushed; removes it on failure,
// with errno telling why.
bool createFlushedFile(std::string_view bytes, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_MODE);
    if (fd < 0) {
        return false;
    }
    if (!writeAll(fd, bytes) || !syncDescriptor(fd)) {
        discard(fd, path);
        return false;
    }
    if (::close(fd) != 0) {
        discard(-1, path);
        return false;
    }
    return true;
}

bool lockExclusively(int fd, bool wait) {
    while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// A writer holds its temporary file locked from creation until it has been renamed, so a
// temporary file that can be locked by someone else is one whose writer is gone.
constexpr int TEMPORARY_ATTEMPTS = 8;

// Creates and locks a fresh temporary file for `target`; its descriptor, or -1 with errno set.
// A sweep may take the file between its creation and its lock: then it is made anew.
int createTemporary(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        temporary = target + "." + randomUUIDString() + ".tmp";
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_MODE);
        if (fd < 0) {
            return -1;
        }
        struct stat info {};
        if (!lockExclusively(fd, true) || ::fstat(fd, &info) != 0) {
            discard(fd, temporary);
            return -1;
        }
        if (info.st_nlink > 0) {
            return fd;
        }
        ::close(fd);  // swept away before it was locked
    }
    errno = EAGAIN;
    return -1;
}

// Gives the new file at `fd` what the file it replaces had, so a save never opens up a file
// the user made private: its owner and group where this process may give them, then its
// permissions (after, since a change of owner clears set-id bits). Group permissions are kept
// only with the group they were meant for. Nothing is done for a new file, which stays private.
void takeOwnerAndMode(int fd, const std::optional<struct stat>& replaced) {
    if (!replaced) {
        return;
    }
    const bool ownerKept = ::fchown(fd, replaced->st_uid, replaced->st_gid) == 0;
    const bool groupKept = ownerKept || ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) == 0;
    mode_t mode = replaced->st_mode & 07777;
    if (!groupKept) {
        mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    }
    ::fchmod(fd, mode);  // should it fail, the file stays private
}

// The file that a write to `path` replaces, if a regular one is there.
std::optional<struct stat> replacedFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return info;
}

// "<target name>.<UUID>.tmp", the UUID in the upper-case form randomUUIDString() gives.
bool isTemporaryName(std::string_view name, std::string_view targetName) {
    constexpr std::string_view suffix = ".tmp";
    constexpr size_t uuidLength = 36;
    if (name.size() != targetName.size() + 1 + uuidLength + suffix.size() ||
        !name.starts_with(targetName) || name[targetName.size()] != '.' ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view uuid = name.substr(targetName.size() + 1, uuidLength);
    for (size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (hyphen ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

// Removes the temporary files of `target` that a killed writer left behind. One whose writer is
// still at work is locked and stays.
void removeStaleTemporaries(const std::string& target) {
    const std::string folder = parentFolder(target);
    const std::string targetName = baseName(target);
    std::error_code ec;
    std::vector<std::string> stale;
    // increment(ec), not ++: a folder that changes or fails while being listed must not throw.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isTemporaryName(name, targetName)) {
            stale.push_back(std::move(name));
        }
    }
    for (const std::string& name : stale) {
        const std::string path = Paths::join(folder, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lockExclusively(fd, false)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

// Where a write to `path` must land: a symbolic link there is followed, link by link, so the
// file it points at is replaced and the link itself stays. A link to nothing yet names the file
// to create. Answers none with errno ELOOP for a loop of links.
std::optional<std::string> followLinks(const std::string& path) {
    constexpr int MAX_LINKS = 40;
    std::string at = path;
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return at;
        }
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<size_t>(length) >= target.size()) {
            continue;  // the link changed while it was read: look again
        }
        target.resize(static_cast<size_t>(length));
        at = target.starts_with('/') ? target : Paths::join(parentFolder(at), target);
    }
    errno = ELOOP;
    return std::nullopt;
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

bool writeFileAtomically(std::string_view text, const std::string& givenPath, int* failure) {
    const auto fail = [failure](int error) {
        if (failure != nullptr) {
            *failure = error;
        }
        return false;
    };
    if (ActivityLog::refuseWrite(givenPath)) {
        return fail(EPERM);
    }
    // Renaming over a link would replace the link and leave its target stale.
    const std::optional<std::string> resolved = followLinks(givenPath);
    if (!resolved) {
        return fail(errno);
    }
    const std::string& path = *resolved;
    if (path != givenPath && ActivityLog::refuseWrite(path)) {
        return fail(EPERM);
    }
    removeStaleTemporaries(path);
    // The temporary file lies in the target's own folder, so the rename never crosses a
    // volume; the UUID keeps overlapping writers from sharing one.
    std::string temporary;
    const int fd = createTemporary(path, temporary);
    if (fd < 0) {
        return fail(errno);
    }
    takeOwnerAndMode(fd, replacedFile(path));
    if (!writeAll(fd, text) || !syncDescriptor(fd)) {
        discard(fd, temporary);
        return fail(errno);
    }
    // The bytes are on disk before the name points at them, so a crash shows the old file or
    // the whole new one. The lock is held until the rename, so no sweep takes the file first.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        discard(fd, temporary);
        return fail(errno);
    }
    ::close(fd);  // the bytes were flushed above; closing cannot lose them now
    // Make the rename itself durable. The target already holds the text whatever this
    // answers, so a folder that cannot be flushed does not turn the write into a failure.
    syncFolder(parentFolder(path));
    return true;
}

bool FileContents::missing() const {
    return !bytes && (error == ENOENT || error == ENOTDIR);
}

bool FileContents::notAFile() const {
    return !bytes && (error == EISDIR || error == EINVAL || error == ENXIO || error == ELOOP);
}

bool FileContents::tooLarge() const {
    return !bytes && error == EFBIG;
}

FileContents readFileContents(const std::string& path, size_t limit) {
    // Non-blocking, so that a pipe without a writer is refused below instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return FileContents{std::nullopt, errno};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return FileContents{std::nullopt, error};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileContents{std::nullopt, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
    }
    if (info.st_size > 0 && static_cast<uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return FileContents{std::nullopt, EFBIG};
    }
    std::string bytes;
    // The size is only a hint (a sparse file may claim a terabyte): reserve no more than a
    // bounded amount up front and let the reads grow the rest.
    constexpr uint64_t MOST_RESERVED_UP_FRONT = 16 * 1024 * 1024;
    if (info.st_size > 0) {
        bytes.reserve(static_cast<size_t>(
            std::min<uint64_t>(static_cast<uint64_t>(info.st_size), MOST_RESERVED_UP_FRONT)));
    }
    char buffer[65536];
    for (;;) {
        if (bytes.size() > limit) {
            ::close(fd);
            return FileContents{std::nullopt, EFBIG};  // it grew while it was read
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return FileContents{std::nullopt, error};
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return FileContents{std::move(bytes), 0};
}

std::optional<std::string> readFileBytes(const std::string& path) {
    return readFileContents(path).bytes;
}

bool writeNewFileDurably(std::string_view bytes, const std::string& path) {
    if (!createFlushedFile(bytes, path)) {
        return false;
    }
    if (!syncFolder(parentFolder(path))) {
        discard(-1, path);
        return false;
    }
    return true;
}

namespace {

std::string recoveryPath(const std::string& path) {
    return path + ".recovery-" + randomUUIDString();
}

}  // namespace

std::optional<std::string> keepRecoveryCopy(std::string_view bytes, const std::string& path) {
    std::string copy = recoveryPath(path);
    if (!writeNewFileDurably(bytes, copy)) {
        return std::nullopt;
    }
    return copy;
}

std::optional<std::string> moveAsideForRecovery(const std::string& path) {
    std::string aside = recoveryPath(path);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) {
            return std::nullopt;
        }
        // A file system without a no-replace rename: a second name, then the first one goes.
        if (::link(path.c_str(), aside.c_str()) != 0) {
            return std::nullopt;
        }
        if (::unlink(path.c_str()) != 0) {
            discard(-1, aside);
            return std::nullopt;
        }
    }
    syncFolder(parentFolder(path));  // the file is whole under either name whatever this answers
    return aside;
}

bool RecoveryCopies::kept(const std::string& path, const std::optional<std::string>& bytes) const {
    return bytes_ && bytes == bytes_ && path == path_;
}

std::optional<std::string> RecoveryCopies::keep(const std::string& path, const std::string& bytes) {
    if (kept(path, bytes)) {
        return std::nullopt;
    }
    std::optional<std::string> copy = keepRecoveryCopy(bytes, path);
    if (copy) {
        path_ = path;
        bytes_ = bytes;
    }
    return copy;
}

}  // namespace tarnbell
