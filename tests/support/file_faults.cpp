/*
 * Brings about file failures through the process's descriptor limit, its user and the permission
 * bits on disk. Root passes over permission bits, so runUnprivileged changes user in a forked
 * child, and the other helpers give files to that same user when run as root.
 */
#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tarnbell::testing {

namespace {

constexpr uid_t NOBODY = 65534;

}  // namespace

NoFreeDescriptors::NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit lowered = saved_;
    // The limit is one above the highest number allowed: if 7 is the lowest free, a limit of 7
    // leaves only 0 to 6, all taken. The hard limit stays, so the destructor can raise the soft
    // one again.
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
}

NoFreeDescriptors::~NoFreeDescriptors() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
}

int runUnprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // The group goes first, because after setuid the child may no longer change it.
        if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
            ::_exit(120);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void handToUnprivileged(const std::string& root, const std::string& path) {
    namespace fs = std::filesystem;
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        if (fs::is_directory(at)) {
            ::chmod(at.c_str(), 0777);
        }
        if (::geteuid() == 0) {
            ::chown(at.c_str(), NOBODY, NOBODY);
        }
        // The second test ends the walk at "/", which is its own parent.
        if (at == fs::path(root) || at == at.parent_path()) {
            break;
        }
    }
}

std::optional<unsigned> modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mode & 07777;
}

void setMode(const std::string& path, unsigned mode) {
    if (::geteuid() == 0) {
        ::chown(path.c_str(), NOBODY, NOBODY);
    }
    ::chmod(path.c_str(), mode);
}

}  // namespace tarnbell::testing
