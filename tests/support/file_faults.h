#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

namespace tarnbell::testing {

// While it lives, the process cannot open another file (as when it has run out of
// descriptors): the open-file limit is lowered to the lowest free descriptor number.
class NoFreeDescriptors {
  public:
    NoFreeDescriptors();
    ~NoFreeDescriptors();
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  private:
    rlimit saved_{};
};

// While it lives, the process's file-creation mask is empty, so a new file gets exactly the
// mode its maker asked for: nothing private by accident.
class NoCreationMask {
  public:
    NoCreationMask() : saved_(::umask(0)) {}
    ~NoCreationMask() { ::umask(saved_); }
    NoCreationMask(const NoCreationMask&) = delete;
    NoCreationMask& operator=(const NoCreationMask&) = delete;

  private:
    mode_t saved_;
};

// The permission bits of what is at `path` (links followed); none when nothing is there.
std::optional<unsigned> modeOf(const std::string& path);

// Runs `body` in a child process that has no right to override file permissions (a root test
// process drops to the "nobody" user, so permission bits apply as they would to the user), and
// answers its result; -1 when the child could not be run or did not end normally. The child
// ends without running the parent's exit handlers.
int runUnprivileged(const std::function<int()>& body);

// Makes `path` and every folder above it up to `root` usable by the unprivileged child: the
// folders searchable and writable, files owned by that user when the test runs as root.
void handToUnprivileged(const std::string& root, const std::string& path);

// Changes the permission bits of `path` (and, as root, hands it to the unprivileged user).
void setMode(const std::string& path, unsigned mode);

}  // namespace tarnbell::testing
