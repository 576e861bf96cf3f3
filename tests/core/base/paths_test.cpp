/*
 * Tests the app's file locations and the helpers that read whole files, replace them atomically,
 * keep recovery copies and create files that must not exist yet. Each case builds its own
 * TempAppFolder and works there on real files, links, pipes and locks. Code that asks Paths for a
 * location runs inside folder.run, which puts that folder in force; other calls take full paths.
 * Several cases check the folder as well as the target after a write, since a leftover temporary
 * file is as much a failure as wrong bytes.
 */
#include "core/base/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/activity_log.h"
#include "core/base/uuid.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

namespace fs = std::filesystem;
using testing::TempAppFolder;

// Writes directly, not through the functions under test, so the set-up does not depend on them. It
// truncates an existing file and reports no error.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The marker keeps an unreadable file apart from an empty one: a check that expects "" still fails
// when the file is gone.
std::string readText(const std::string& path) {
    return readFileBytes(path).value_or("<unreadable>");
}

// Sorted because directory_iterator promises no order, which lets callers compare with a sorted
// list. If the folder cannot be opened, ec takes the error and the list is empty, so
// temporaryFilesIn then gives 0 too.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int temporaryFilesIn(const std::string& folder) {
    int count = 0;
    for (const std::string& name : namesIn(folder)) {
        if (name.ends_with(".tmp")) {
            ++count;
        }
    }
    return count;
}

TEST(PathsTest, NamesFollowTheFolderInForce) {
    TempAppFolder folder;
    folder.run([&] {
        EXPECT_EQ(Paths::appDir(), folder.appDir());
        EXPECT_EQ(Paths::appDirLegacy(), folder.legacyDir());
        EXPECT_EQ(Paths::configFile(), folder.appDir() + "/settings.json");
        EXPECT_EQ(Paths::stateFile(), folder.appDir() + "/seen_openings.json");
        EXPECT_EQ(Paths::webDataDir(), folder.appDir() + "/webdata");
        EXPECT_EQ(Paths::logFile(), folder.appDir() + "/tarnbellusa.log");
        EXPECT_EQ(Paths::logArchiveDir(), folder.appDir() + "/logs");
        EXPECT_EQ(Paths::dumpDir(), folder.appDir() + "/dumps");

        // The trailing slash must not be doubled: the result is App/settings.json, not
        // App//settings.json. The change also takes effect in the middle of a run.
        folder.setAppDir("/elsewhere/App/");
        EXPECT_EQ(Paths::configFile(), "/elsewhere/App/settings.json");
    });
    // Outside run the override no longer applies, and the default folder is back.
    EXPECT_EQ(Paths::appDir(), Paths::defaultAppDir());
    EXPECT_EQ(Paths::LOG_ROLL_BYTES, 5'000'000);
    EXPECT_TRUE(Paths::legacyLog().ends_with("/tarnbellusa.log"));
}

TEST(PathsTest, EnsureDirsMovesTheFormerFolderOnlyWhileTheNewOneIsMissing) {
    // Each row is one state of the disk before ensureDirs. A move needs both a real folder at the
    // former path and nothing at the new one, so only the first row expects it.
    struct Case {
        const char* name;
        bool newExists;
        bool legacyIsFolder;  // else an ordinary file
        bool expectMoved;
    };
    const Case cases[] = {
        {"only the former folder", false, true, true},
        {"both folders", true, true, false},
        {"former path is a file", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppFolder folder;
        if (c.legacyIsFolder) {
            // A nested folder and a file together show that the whole tree moves, not just its top
            // level.
            fs::create_directories(folder.legacyDir() + "/webdata/profile");
            writeText(folder.legacyDir() + "/settings.json", "{\"silent\": true}");
        } else {
            writeText(folder.legacyDir(), "not a folder");
        }
        if (c.newExists) {
            fs::create_directories(folder.appDir());
        }
        folder.run([] { Paths::ensureDirs(); });

        // The folder for web data is there in each row, whether it came with the move or was newly
        // made.
        EXPECT_TRUE(fs::is_directory(folder.appDir() + "/webdata"));
        if (c.expectMoved) {
            EXPECT_FALSE(fs::exists(folder.legacyDir()));
            EXPECT_EQ(readText(folder.path("settings.json")), "{\"silent\": true}");
            EXPECT_TRUE(fs::is_directory(folder.path("webdata/profile")));
        } else {
            EXPECT_TRUE(fs::exists(folder.legacyDir()));
            // Exactly one entry: nothing from the former path was merged into the new folder, not
            // even settings.json in the row where both folders exist.
            EXPECT_EQ(namesIn(folder.appDir()), std::vector<std::string>{"webdata"});
            if (c.legacyIsFolder) {
                EXPECT_EQ(readText(folder.legacyDir() + "/settings.json"), "{\"silent\": true}");
            } else {
                EXPECT_EQ(readText(folder.legacyDir()), "not a folder");
            }
        }
    }
}

TEST(PathsTest, HostedProcessNeverTouchesTheProductionFolder) {
    // The rest points the app at the real folder and relies on this condition to hold writes back,
    // so the test stops here if it is false.
    ASSERT_TRUE(Paths::underTest());
    TempAppFolder folder;
    const std::string production = Paths::productionAppDir();
    // The real folder may well exist on the machine that runs the tests, so the checks compare
    // with its earlier state instead of demanding that it be absent.
    const bool existedBefore = fs::exists(production);
    // The path below the folder is tried as well, because a guard that only compared for equality
    // would miss it.
    for (const std::string& dir : {production, production + "/inner"}) {
        SCOPED_TRACE(dir);
        folder.setAppDir(dir);
        folder.run([&] {
            Paths::ensureDirs();
            EXPECT_EQ(fs::exists(production), existedBefore);
            // Read after ensureDirs, so that the difference of 1 belongs to the write alone.
            const int refusedBefore = ActivityLog::refusedProductionWrites();
            EXPECT_FALSE(writeFileAtomically("{}", Paths::configFile()));
            EXPECT_EQ(ActivityLog::refusedProductionWrites(), refusedBefore + 1);
        });
        EXPECT_EQ(fs::exists(production), existedBefore);
    }
}

TEST(AtomicWriteTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        const std::string target = Paths::configFile();
        ASSERT_TRUE(writeFileAtomically("first", target));
        EXPECT_EQ(readText(target), "first");
        // Longer, then shorter: the old bytes never show through.
        ASSERT_TRUE(writeFileAtomically(std::string(100000, 'x'), target));
        ASSERT_TRUE(writeFileAtomically("é\n", target));
        EXPECT_EQ(readText(target), "é\n");
        // Empty text is valid content: the file must exist with zero bytes. Had it been removed
        // instead, readText would give its marker and the next check would fail.
        ASSERT_TRUE(writeFileAtomically("", target));
        EXPECT_EQ(readText(target), "");
        EXPECT_EQ(temporaryFilesIn(folder.appDir()), 0);
    });
}

TEST(AtomicWriteTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempAppFolder folder;
    folder.run([&] { Paths::ensureDirs(); });

    // A folder that does not exist: nothing is created.
    EXPECT_FALSE(writeFileAtomically("x", folder.root() + "/missing/settings.json"));
    EXPECT_FALSE(fs::exists(folder.root() + "/missing"));

    // A folder path that runs through an ordinary file.
    writeText(folder.root() + "/plain", "file");
    EXPECT_FALSE(writeFileAtomically("x", folder.root() + "/plain/settings.json"));
    EXPECT_EQ(readText(folder.root() + "/plain"), "file");

    // The rename fails: the target is a folder that is not empty.
    const std::string target = folder.path("settings.json");
    fs::create_directories(target + "/inside");
    EXPECT_FALSE(writeFileAtomically("x", target));
    EXPECT_TRUE(fs::is_directory(target + "/inside"));
    // The rename comes last, when the temporary file has already been written, so this failure has
    // something to clean up.
    EXPECT_EQ(temporaryFilesIn(folder.appDir()), 0);
}

TEST(AtomicWriteTest, OverlappingWritersEachLeaveAWholeFile) {
    TempAppFolder folder;
    folder.run([] { Paths::ensureDirs(); });
    const std::string target = folder.path("settings.json");
    std::vector<std::string> texts;
    // Eight texts, from 'a' to 'h', each a single letter repeated 200000 times. A file cut short
    // or mixed from two writers equals none of them, so the final comparison catches both.
    for (char c = 'a'; c < 'i'; ++c) {
        texts.push_back(std::string(200000, c));
    }
    std::vector<std::thread> writers;
    for (const std::string& text : texts) {
        writers.emplace_back([&target, &text] {
            for (int i = 0; i < 10; ++i) {
                // All 80 writes have to succeed. A writer that clears away leftovers must
                // therefore spare the temporary file that another thread is still filling.
                EXPECT_TRUE(writeFileAtomically(text, target));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::string result = readText(target);
    EXPECT_NE(std::find(texts.begin(), texts.end(), result), texts.end());
    EXPECT_EQ(temporaryFilesIn(folder.appDir()), 0);
}

// Used to build a name that differs from a real temporary file only in the case of its UUID
// letters.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

TEST(AtomicWriteTest, TemporaryFilesOfKilledWritersGoWithTheNextWrite) {
    for (const std::string target : {"settings.json", "seen_openings.json"}) {
        SCOPED_TRACE(target);
        TempAppFolder folder;
        fs::create_directories(folder.appDir());
        const auto at = [&](const std::string& name) { return folder.path(name); };
        // What two saves killed mid-write leave behind.
        const std::string stale[] = {target + "." + randomUUIDString() + ".tmp",
                                     target + "." + randomUUIDString() + ".tmp"};
        for (const std::string& name : stale) {
            writeText(at(name), std::string(5000, '{'));
        }
        // A writer still at work holds its temporary file locked.
        const std::string live = target + "." + randomUUIDString() + ".tmp";
        writeText(at(live), "{");
        // flock belongs to the open file, not to the process or the access mode. Read-only is
        // enough to take the lock, and a writer in this same process that opens the file again
        // still finds it held.
        const int liveFd = ::open(at(live).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(liveFd, 0);
        ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
        // Names that only look like ours, and a recovery copy, are never touched.
        const std::vector<std::string> others = {
            target + ".notes.tmp",
            target + "." + lowered(randomUUIDString()) + ".tmp",
            "other.json." + randomUUIDString() + ".tmp",
            target + ".recovery-" + randomUUIDString(),
            "x" + target + "." + randomUUIDString() + ".tmp",
        };
        for (const std::string& name : others) {
            writeText(at(name), "keep");
        }
        // The name fits the pattern exactly, but it is a folder, and the clean-up must leave it
        // alone.
        const std::string folderLike = target + "." + randomUUIDString() + ".tmp";
        fs::create_directories(at(folderLike));

        ASSERT_TRUE(writeFileAtomically("new", at(target)));
        // The two stale files are gone. What stays is the five other names, the target, the locked
        // file and the folder, eight entries in all.
        std::vector<std::string> expected = others;
        expected.push_back(target);
        expected.push_back(live);
        expected.push_back(folderLike);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(folder.appDir()), expected);

        // Its writer gone, the last one goes too.
        ::close(liveFd);
        ASSERT_TRUE(writeFileAtomically("newer", at(target)));
        std::erase(expected, live);
        EXPECT_EQ(namesIn(folder.appDir()), expected);
        EXPECT_EQ(readText(at(target)), "newer");
    }
}

TEST(ReadFileBytesTest, OnlyRegularFilesRead) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir() + "/dir");
    // The explicit length matters: built from the literal alone, the string would end at the zero
    // byte and hold only "a".
    writeText(folder.path("data"), std::string("a\0b", 3));
    EXPECT_EQ(readFileBytes(folder.path("data")), std::string("a\0b", 3));
    EXPECT_EQ(readFileBytes(folder.path("dir")), std::nullopt);
    EXPECT_EQ(readFileBytes(folder.path("missing")), std::nullopt);
    // Nothing there, as opposed to something there that cannot be read.
    EXPECT_TRUE(readFileContents(folder.path("missing")).missing());
    // Here the parent is an ordinary file, so the system reports ENOTDIR instead of ENOENT. Both
    // have to count as missing.
    EXPECT_TRUE(readFileContents(folder.path("data/below")).missing());
    EXPECT_FALSE(readFileContents(folder.path("dir")).missing());
}

TEST(ReadFileBytesTest, LimitRefusesLargeFilesWithoutReadingThem) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir());
    // A sparse file that claims a terabyte: refused at once, nothing reserved for it.
    const std::string huge = folder.path("huge");
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The size is set without writing data, so the file takes up next to no disk space. The cast
    // comes before the shift because shifting a 32-bit int by 40 is undefined.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ::close(fd);
    const FileContents refused = readFileContents(huge, MAX_SETTINGS_FILE_BYTES);
    EXPECT_TRUE(refused.tooLarge());
    EXPECT_FALSE(refused.missing() || refused.notAFile());

    writeText(folder.path("edge"), std::string(16, 'x'));
    // The limit is inclusive: 16 bytes pass a limit of 16 and are refused at 15.
    EXPECT_EQ(readFileContents(folder.path("edge"), 16).bytes, std::string(16, 'x'));
    EXPECT_TRUE(readFileContents(folder.path("edge"), 15).tooLarge());
}

TEST(ReadFileBytesTest, WhatIsNoFileIsToldApartFromWhatMayBeReadLater) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir() + "/dir");
    fs::create_symlink(folder.appDir() + "/dir", folder.path("link-to-dir"));
    // Reading this device never reaches an end, so it has to be recognised by its kind, not by its
    // content.
    fs::create_symlink("/dev/zero", folder.path("zero"));
    // Nobody writes to this pipe, and an ordinary open for reading would block until somebody did.
    // The reader must find out what it is without waiting.
    ASSERT_EQ(::mkfifo(folder.path("pipe").c_str(), 0644), 0);
    // A link to itself cannot be resolved. It still counts as something that is there but is no
    // file, not as missing.
    fs::create_symlink(folder.path("loop"), folder.path("loop"));
    for (const char* name : {"dir", "link-to-dir", "zero", "pipe", "loop"}) {
        SCOPED_TRACE(name);
        const FileContents contents = readFileContents(folder.path(name));
        EXPECT_TRUE(contents.notAFile());
        EXPECT_FALSE(contents.missing() || contents.tooLarge());
    }
}

TEST(AtomicWriteTest, LinkedTargetIsWrittenThroughAndTheLinkStays) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir());
    fs::create_directories(folder.root() + "/elsewhere");
    const std::string target = folder.root() + "/elsewhere/real.json";
    writeText(target, "old");
    // A relative link, resolved from the link's own folder, through a second link.
    fs::create_symlink("../elsewhere/real.json", folder.path("middle"));
    fs::create_symlink("middle", folder.path("settings.json"));
    // A rename onto the link's own name would replace the link with a file, so the chain has to be
    // followed to real.json first.
    ASSERT_TRUE(writeFileAtomically("new", folder.path("settings.json")));
    EXPECT_TRUE(fs::is_symlink(folder.path("settings.json")));
    EXPECT_TRUE(fs::is_symlink(folder.path("middle")));
    EXPECT_EQ(readText(target), "new");
    // A rename works only within one file system, so the place to look for a leftover is beside
    // the real file, not beside the link.
    EXPECT_EQ(temporaryFilesIn(folder.root() + "/elsewhere"), 0);

    // A link to nothing yet: the file it names is created.
    const std::string later = folder.root() + "/elsewhere/later.json";
    fs::create_symlink(later, folder.path("dangling"));
    ASSERT_TRUE(writeFileAtomically("made", folder.path("dangling")));
    EXPECT_TRUE(fs::is_symlink(folder.path("dangling")));
    EXPECT_EQ(readText(later), "made");

    // A loop of links is refused and left as it is.
    fs::create_symlink(folder.path("loop"), folder.path("loop"));
    int failure = 0;
    // The third argument receives the errno value of the failure, here the one for too many links.
    EXPECT_FALSE(writeFileAtomically("x", folder.path("loop"), &failure));
    EXPECT_EQ(failure, ELOOP);
    EXPECT_TRUE(fs::is_symlink(folder.path("loop")));
}

TEST(AtomicWriteTest, ReplacedFileKeepsItsModeAndANewFileIsPrivate) {
    // Each row gives the mode before and after a write. An existing file keeps its mode exactly,
    // even 0666; a file that was not there starts at 0600, whether or not a link leads to it.
    struct Case {
        const char* name;
        std::optional<mode_t> before;  // none: no file yet
        bool throughLink;
        mode_t after;
    };
    const Case cases[] = {
        {"made private by the user", 0600, false, 0600},
        {"made read-only by the user", 0444, false, 0444},
        {"shared with the group", 0640, false, 0640},
        {"left open to all by the user", 0666, false, 0666},
        {"private, reached through a link", 0600, true, 0600},
        {"not there yet", std::nullopt, false, 0600},
        {"not there yet, reached through a link", std::nullopt, true, 0600},
    };
    // A common mask of 022 would turn 0666 into 0644 and could hide a file created with too many
    // rights. Without a mask the modes seen below are the ones the code chose.
    const testing::NoCreationMask nothingMasked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppFolder folder;
        fs::create_directories(folder.appDir());
        const std::string file = folder.root() + "/settings-file";
        const std::string target = c.throughLink ? folder.path("settings.json") : file;
        if (c.throughLink) {
            fs::create_symlink(file, target);
        }
        if (c.before) {
            writeText(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), *c.before), 0);
        }
        // Written twice because the second write starts from the file the first one made. In the
        // rows without a file, the first creates and the second replaces, and both must end at
        // 0600.
        for (const char* text : {"new", "newer"}) {
            ASSERT_TRUE(writeFileAtomically(text, target));
            EXPECT_EQ(readText(file), text);
            EXPECT_EQ(testing::modeOf(file), c.after);
        }
        EXPECT_EQ(fs::is_symlink(target), c.throughLink);
    }
}

TEST(AtomicWriteTest, ReplacedFileKeepsItsOwnerWhereTheWriterMayGiveIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only a root process can hand a file to another user";
    }
    TempAppFolder folder;
    folder.run([] { Paths::ensureDirs(); });
    const std::string target = folder.path("settings.json");
    writeText(target, "old");
    // chown takes bare numbers, so no accounts with these ids need to exist.
    constexpr uid_t OTHER_USER = 4242;
    constexpr gid_t OTHER_GROUP = 4343;
    ASSERT_EQ(::chown(target.c_str(), OTHER_USER, OTHER_GROUP), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically("new", target));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, OTHER_USER);
    EXPECT_EQ(info.st_gid, OTHER_GROUP);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A writer that may not give the file its group does not pass the group's rights on to its
    // own group: the file stays readable by its user only, and the others' rights stay.
    testing::handToUnprivileged(folder.root(), folder.appDir());
    // The file now belongs to root, so the unprivileged writer can replace it only through its
    // rights on the folder.
    ASSERT_EQ(::chown(target.c_str(), 0, OTHER_GROUP), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(
        testing::runUnprivileged([&] { return writeFileAtomically("newer", target) ? 0 : 1; }), 0);
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_NE(info.st_gid, OTHER_GROUP);
    // From 0644 the group digit is cleared and the other two stay: 0604. Keeping the 4 would have
    // let the writer's own group read a file that was shared with a different one.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(readText(target), "newer");
}

TEST(RecoveryCopyTest, CopiesArePrivate) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir());
    const std::string target = folder.path("settings.json");
    writeText(target, "damaged");
    // Readable by everybody on purpose: a copy that took over the mode of its source would show
    // 0644 instead of 0600.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const testing::NoCreationMask nothingMasked;

    const std::optional<std::string> copy = keepRecoveryCopy("damaged", target);
    ASSERT_TRUE(copy);
    EXPECT_EQ(readText(*copy), "damaged");
    EXPECT_EQ(testing::modeOf(*copy), 0600u);
    EXPECT_EQ(readText(target), "damaged");
}

TEST(RecoveryCopyTest, SameBytesAreCopiedOnceAndALargeFileIsMovedWhole) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir());
    const std::string target = folder.path("settings.json");

    // Remembered, the same bytes are not copied again; other bytes, or another file, are.
    RecoveryCopies copies;
    EXPECT_FALSE(copies.kept(target, std::string("damaged")));
    const std::optional<std::string> first = copies.keep(target, "damaged");
    ASSERT_TRUE(first);
    EXPECT_TRUE(copies.kept(target, std::string("damaged")));
    // An empty answer here means that this content is already kept, not that copying failed.
    EXPECT_FALSE(copies.keep(target, "damaged"));
    // Without bytes to compare there is no match, even for a path that has a copy.
    EXPECT_FALSE(copies.kept(target, std::nullopt));
    EXPECT_FALSE(copies.kept(folder.path("other.json"), std::string("damaged")));
    EXPECT_TRUE(copies.keep(target, "damaged again"));

    // A file moved aside is the same file under a recovery name, whatever its size.
    const std::string huge = folder.path("seen_openings.json");
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ::close(fd);
    struct stat before {};
    ASSERT_EQ(::stat(huge.c_str(), &before), 0);
    const std::optional<std::string> aside = moveAsideForRecovery(huge);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->starts_with(huge + ".recovery-"));
    // The 36 characters are a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(aside->size(), huge.size() + std::string(".recovery-").size() + 36);
    EXPECT_FALSE(fs::exists(huge));
    struct stat after {};
    ASSERT_EQ(::stat(aside->c_str(), &after), 0);
    // The same inode proves a rename: the terabyte was neither read nor copied.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(moveAsideForRecovery(huge));  // nothing left to move
}

TEST(WriteNewFileDurablyTest, NeverOverwrites) {
    TempAppFolder folder;
    fs::create_directories(folder.appDir());
    EXPECT_TRUE(writeNewFileDurably("one", folder.path("copy")));
    // The name is taken, so the call fails and the first content stays. Recovery copies and the
    // like can rely on this to lose nothing.
    EXPECT_FALSE(writeNewFileDurably("two", folder.path("copy")));
    EXPECT_EQ(readText(folder.path("copy")), "one");
    // A missing parent folder makes the call fail too.
    EXPECT_FALSE(writeNewFileDurably("three", folder.path("missing/copy")));
}

}  // namespace
}  // namespace tarnbell
