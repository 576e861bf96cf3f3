#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/default_app_folders.h"

// The application folder in force and what it holds. The folder is the current run context's
// appDir, so a context can point the whole core at another folder; the getters follow it at
// every call. The production and default folders are in default_app_folders.h.
namespace tarnbell::Paths {

// The current run context's appDir / appDirLegacy, read under its lock.
std::string appDir();
std::string appDirLegacy();

std::string configFile();     // appDir/settings.json
std::string stateFile();      // appDir/seen_openings.json
std::string webDataDir();     // appDir/webdata
std::string logFile();        // appDir/tarnbellusa.log
std::string logArchiveDir();  // appDir/logs
std::string dumpDir();        // appDir/dumps
inline constexpr int64_t LOG_ROLL_BYTES = 5'000'000;
// The folder holding the executable, joined with "tarnbellusa.log". Computed once.
const std::string& legacyLog();

// `name` appended to `folder` as one path component (exactly one "/" between them).
std::string join(std::string_view folder, std::string_view name);

// Makes sure the folder in force and its "webdata" exist, first moving the former product's
// folder into place when only that one exists. Never fails to its caller; in hosted test mode
// it never touches the production folder.
void ensureDirs();

}  // namespace tarnbell::Paths

namespace tarnbell {

// The core's one text writer: replaces the file at `path` with `text` through a temporary
// file beside it (a symbolic link at `path` is followed, so its target is replaced and the link
// stays) ("<path>.<UUID>.tmp") that is flushed to disk and renamed over the target, the
// folder being flushed after. The new file keeps the replaced one's permissions and, where the
// process may give them, its owner and group; a new file is readable by its user only. Answers
// true when the target now holds exactly the text. A failed write removes its temporary file
// and leaves the target as it was; a crash at any moment leaves either the old or the new
// file, never a partial one. Temporary files of this target left behind by a writer that was
// killed are removed first. Never creates a folder. On
// failure, `failure` (when given) receives the errno of the step that failed.
bool writeFileAtomically(std::string_view text, const std::string& path, int* failure = nullptr);

// What reading a file found: its bytes, or the errno of the failure.
struct FileContents {
    std::optional<std::string> bytes;
    // ENOENT or ENOTDIR when nothing is there; EISDIR, EINVAL, ENXIO or ELOOP when what is there
    // is not a regular file (a folder, a device, a pipe, a socket, a loop of links); EFBIG when
    // it is larger than the reader's limit.
    int error = 0;

    bool missing() const;
    // Something is there that waiting will not make readable.
    bool notAFile() const;
    bool tooLarge() const;
};
// The bytes of the regular file at `path` (links followed), read only while they stay within
// `limit`: a larger file is refused with EFBIG without being read, whatever size it claims.
FileContents readFileContents(const std::string& path, size_t limit = SIZE_MAX);

// The largest settings file that is read. Settings are small in use; anything larger was not
// written by this application and is left alone rather than loaded.
inline constexpr size_t MAX_SETTINGS_FILE_BYTES = 4 * 1024 * 1024;
// The largest seen-openings file that is read, and so the most its writer ever writes: room
// for half a million night keys, far more than any watch finds open, while a file claiming
// more is refused without being read.
inline constexpr size_t MAX_SEEN_FILE_BYTES = 16 * 1024 * 1024;

// The bytes of a regular file; none when it is missing, not a regular file or unreadable.
std::optional<std::string> readFileBytes(const std::string& path);

// Sets the bytes of a file that is about to be written over aside as
// "<path>.recovery-<UUID>", on disk before the caller replaces the file, readable by its user
// only (it may hold what the file kept private). Answers the copy's path, or none (errno
// telling why) when it could not be made; recovery copies are never removed.
std::optional<std::string> keepRecoveryCopy(std::string_view bytes, const std::string& path);

// Moves whatever is at `path` aside, whole and unread, under the name a recovery copy would
// have; for a file too large to copy. Never replaces anything. Answers the new path, or none
// (errno telling why).
std::optional<std::string> moveAsideForRecovery(const std::string& path);

// Remembers the bytes of the file last set aside at a path, so that a file met again as it was
// (because the write that should have replaced it failed) is copied, and its user told, once.
class RecoveryCopies {
  public:
    // Whether `bytes` at `path` were already set aside.
    bool kept(const std::string& path, const std::optional<std::string>& bytes) const;
    // Sets `bytes` aside with keepRecoveryCopy unless they were already; answers the copy made
    // now, or none: already kept (see kept()) or the copy failed (errno telling why).
    std::optional<std::string> keep(const std::string& path, const std::string& bytes);

  private:
    std::string path_;
    std::optional<std::string> bytes_;
};

// Writes `bytes` to a file that must not exist yet, readable by its user only, flushed to disk
// together with its folder entry. On failure nothing is left at `path` (unless something else
// already was).
bool writeNewFileDurably(std::string_view bytes, const std::string& path);

}  // namespace tarnbell
