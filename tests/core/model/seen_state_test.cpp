/*
 * Checks how the two lists of the seen-openings file, "keys" and "opened", are read by loadSeen
 * and loadOpened and written by saveSeen and markOpened. The tests prepare a file in a
 * TempAppFolder, make their calls inside folder.run so that Paths and SettingsStore::shared()
 * belong to that folder, then compare the file's bytes, mode or inode with what is expected. Both
 * writers read the old file before they replace it, so a damaged, oversized or unreadable one is
 * run through both by way of the WRITERS table. Notices about such files arrive through the sink
 * of the settings store, which has to be set in the same run context as the calls.
 */
#include "core/model/seen_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/model/settings_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

namespace fs = std::filesystem;
using testing::TempAppFolder;
using Keys = std::set<std::string>;

// Replaces the whole content. The stream does not create folders, which is why callers run
// Paths::ensureDirs() first, and it is closed on return, so the next call sees all the bytes.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that cannot be read turns into a marker text, so a comparison fails with something
// readable instead of throwing on an empty optional.
std::string readText(const std::string& path) {
    return readFileBytes(path).value_or("<unreadable>");
}

TEST(SeenStateTest, UnusableFilesReadAsEmpty) {
    // In order: no bytes, an object without its closing brace, a list and a string at the top
    // level, and an object whose two members are not lists.
    const std::vector<std::string> texts = {"", "{\"keys\": [\"a\"]", "[\"a\"]", "\"a\"",
                                            R"({"keys": "a", "opened": {"b": 1}})"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TempAppFolder folder;
        folder.run([&] {
            Paths::ensureDirs();
            writeText(Paths::stateFile(), text);
            EXPECT_EQ(loadSeen(), Keys());
            EXPECT_EQ(loadOpened(), Keys());
        });
    }
    // This folder gets no ensureDirs call from the test, so the read meets a missing file, and the
    // web data folder must exist afterwards all the same.
    TempAppFolder folder;
    folder.run([] {
        EXPECT_EQ(loadSeen(), Keys());  // no file at all
        EXPECT_TRUE(fs::is_directory(Paths::webDataDir()));
    });
}

TEST(SeenStateTest, MembersWithoutATextReadingAreSkipped) {
    TempAppFolder folder;
    folder.run([] {
        Paths::ensureDirs();
        // Numbers and booleans have a text reading, while null, lists and objects have none: of
        // the six "keys" members four remain, and of the two "opened" members only "b".
        writeText(Paths::stateFile(), R"({"keys": ["a|1|2025-06-01", 12, null, [], 2.5, true],
                                          "opened": [{}, "b"]})");
        EXPECT_EQ(loadSeen(), (Keys{"a|1|2025-06-01", "12", "2.5", "true"}));
        EXPECT_EQ(loadOpened(), Keys{"b"});
    });
}

TEST(SeenStateTest, SavingSortsRemovesRepeatsAndDropsStaleOpenedMarks) {
    TempAppFolder folder;
    folder.run([] {
        // Four keys go in with "c|1|2025-06-02" twice; three come out in text order, whatever
        // order they were given in.
        saveSeen(std::vector<std::string>{"c|1|2025-06-02", "a|1|2025-06-01", "c|1|2025-06-02",
                                          "b|9|2025-06-01"});
        // The whole text is compared, so the layout counts too: two spaces for each level, an
        // empty list on one line, and no line break after the last brace.
        EXPECT_EQ(readText(Paths::stateFile()),
                  "{\n"
                  "  \"keys\": [\n"
                  "    \"a|1|2025-06-01\",\n"
                  "    \"b|9|2025-06-01\",\n"
                  "    \"c|1|2025-06-02\"\n"
                  "  ],\n"
                  "  \"opened\": []\n"
                  "}");

        // A mark is accepted for a key that was never seen ("z|0|2025-01-01"), and marking does
        // not add it to the seen keys. Only the next saveSeen compares the two lists.
        markOpened(std::vector<std::string>{"b|9|2025-06-01", "z|0|2025-01-01", "a|1|2025-06-01"});
        EXPECT_EQ(loadSeen(), (Keys{"a|1|2025-06-01", "b|9|2025-06-01", "c|1|2025-06-02"}));
        EXPECT_EQ(loadOpened(), (Keys{"a|1|2025-06-01", "b|9|2025-06-01", "z|0|2025-01-01"}));

        // "a" is no longer seen: it loses its mark; "z" was never seen and goes too.
        saveSeen(Keys{"b|9|2025-06-01", "d|2|2025-06-03"});
        // The marks were a, b and z, the new seen keys are b and d, so only b is in both and keeps
        // its mark.
        EXPECT_EQ(readText(Paths::stateFile()),
                  "{\n"
                  "  \"keys\": [\n"
                  "    \"b|9|2025-06-01\",\n"
                  "    \"d|2|2025-06-03\"\n"
                  "  ],\n"
                  "  \"opened\": [\n"
                  "    \"b|9|2025-06-01\"\n"
                  "  ]\n"
                  "}");

        // Saving no keys still writes a file with both lists, and it takes the last mark away
        // since nothing is seen any more.
        saveSeen(std::vector<std::string>{});
        EXPECT_EQ(readText(Paths::stateFile()), "{\n  \"keys\": [],\n  \"opened\": []\n}");
    });
}

TEST(SeenStateTest, MarkingKeepsTheSeenKeysAsTheyWere) {
    TempAppFolder folder;
    folder.run([] {
        Paths::ensureDirs();
        // Written by hand out of order: markOpened writes "keys" back exactly as read.
        writeText(Paths::stateFile(), R"({"keys": ["z", "a", "z"], "opened": ["m"]})");
        // The empty key is dropped, and "b" is put in front of the stored "m" because the opened
        // list is sorted. The repeated "z" shows that the tidying done by saveSeen is not done to
        // "keys" here.
        markOpened(Keys{"", "b"});
        EXPECT_EQ(readText(Paths::stateFile()),
                  "{\n"
                  "  \"keys\": [\n"
                  "    \"z\",\n"
                  "    \"a\",\n"
                  "    \"z\"\n"
                  "  ],\n"
                  "  \"opened\": [\n"
                  "    \"b\",\n"
                  "    \"m\"\n"
                  "  ]\n"
                  "}");
    });
}

TEST(SeenStateTest, MarkingOnlyEmptyKeysLeavesTheFileAlone) {
    TempAppFolder folder;
    folder.run([] {
        // With the empty keys taken out there is nothing to mark, so not even a missing file is
        // created.
        markOpened(std::vector<std::string>{"", ""});
        EXPECT_FALSE(fs::exists(Paths::stateFile()));

        Paths::ensureDirs();
        // Written without spaces or line breaks, unlike the writers' own layout, so a rewrite with
        // the same content would still change the text.
        const std::string hand = R"({"keys":["a"],"opened":[]})";
        writeText(Paths::stateFile(), hand);
        const auto before = fs::last_write_time(Paths::stateFile());
        const auto inode = fs::hard_link_count(Paths::stateFile());
        markOpened(std::vector<std::string>{""});
        EXPECT_EQ(readText(Paths::stateFile()), hand);
        EXPECT_EQ(fs::last_write_time(Paths::stateFile()), before);
        EXPECT_EQ(fs::hard_link_count(Paths::stateFile()), inode);
    });
}

TEST(SeenStateTest, ConcurrentMarksAreAllKept) {
    TempAppFolder folder;
    constexpr int THREADS = 4;
    constexpr int EACH = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Binding to the folder's context makes the threads work on this folder's file. The thread
        // number is captured by value because the loop goes on changing it.
        threads.emplace_back(folder.context()->bind([t] {
            for (int i = 0; i < EACH; ++i) {
                // Each key, from "0|0" to "3|9", is marked once. A mark is a read, a change and a
                // write of the whole file, so two overlapping calls without mutual exclusion could
                // drop one another's key and leave fewer than 4 * 10 = 40.
                markOpened(std::vector<std::string>{std::to_string(t) + "|" + std::to_string(i)});
            }
        }));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(folder.run([] { return loadOpened(); }).size(), static_cast<size_t>(THREADS * EACH));
}

// Finds the copies by the start of their names and returns bare names, which callers turn into
// paths with folder.path. A directory is listed in no fixed order, so callers check that there is
// exactly one before they use the first.
std::vector<std::string> recoveryCopies(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("seen_openings.json.recovery-")) {
            names.push_back(name);
        }
    }
    return names;
}

// Each writer with what it leaves in the file, starting from a damaged one.
struct Writer {
    const char* name;
    std::function<void()> write;
    const char* written;
};

// The expected texts hold for a file from which nothing could be read: saveSeen leaves "b" as the
// only seen key, markOpened leaves it as the only mark beside an empty "keys" list.
const Writer WRITERS[] = {
    {"saveSeen", [] { saveSeen(std::vector<std::string>{"b"}); },
     "{\n  \"keys\": [\n    \"b\"\n  ],\n  \"opened\": []\n}"},
    {"markOpened", [] { markOpened(std::vector<std::string>{"b"}); },
     "{\n  \"keys\": [],\n  \"opened\": [\n    \"b\"\n  ]\n}"},
};

// Notices handed to the settings store's sink (the window's banner in the application) while
// it lives.
class ToldNotices {
  public:
    // Has to be created and destroyed inside folder.run, since both ends ask
    // SettingsStore::shared() for the store of the current context.
    ToldNotices() {
        // The sink holds its own share of the list, so it does not depend on this object's address
        // or lifetime.
        SettingsStore::shared()->setNoticeSink(
            [texts = texts_](const std::string& text) { texts->push_back(text); });
    }
    ~ToldNotices() { SettingsStore::shared()->setNoticeSink(nullptr); }
    // A copy going out of scope would take the sink away while the original still listens.
    ToldNotices(const ToldNotices&) = delete;
    ToldNotices& operator=(const ToldNotices&) = delete;

    const std::vector<std::string>& texts() const { return *texts_; }

  private:
    std::shared_ptr<std::vector<std::string>> texts_ = std::make_shared<std::vector<std::string>>();
};

TEST(SeenStateTest, WhatTheReadingWouldLoseIsSetAsideAndToldOnceBeforeItIsReplaced) {
    struct Case {
        std::string bytes;
        // True when a reading would drop something of the file, be it the whole content or a
        // single member, so that the bytes must be copied before they are replaced.
        bool loses;
    };
    const Case cases[] = {
        {"", true},
        {"{\"keys\": [\"a|1|2025-06-01\"", true},
        {"[\"a\"]", true},
        {"\"a\"", true},
        // Sound JSON whose lists are of the wrong kind, or hold members that are no keys.
        {R"({"keys": "a|1|2025-06-01", "opened": []})", true},
        {R"({"keys": [{"site": 1}], "opened": []})", true},
        {R"({"keys": [null], "opened": []})", true},
        {R"({"keys": [], "opened": {"a|1|2025-06-01": true}})", true},
        // Read whole (a number or a boolean reads as its text): replaced without a copy.
        {R"({"keys": ["a|1|2025-06-01", 12, true], "opened": ["a|1|2025-06-01"]})", false},
        {"{}", false},
    };
    for (const Writer& writer : WRITERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + " over " + c.bytes);
            TempAppFolder folder;
            folder.run([&] {
                Paths::ensureDirs();
                writeText(Paths::stateFile(), c.bytes);
                // Set before the write, so the notice is caught as it is given.
                const ToldNotices told;
                writer.write();
                const auto copies = recoveryCopies(folder.appDir());
                if (!c.loses) {
                    EXPECT_TRUE(copies.empty());
                    EXPECT_TRUE(told.texts().empty());
                    // A sound file contributes its own keys and marks to the result, so the text
                    // in writer.written, which assumes an empty start, does not apply to it.
                    return;
                }
                EXPECT_EQ(readText(Paths::stateFile()), writer.written);
                ASSERT_EQ(copies.size(), 1u);
                // 36 characters are the length of a UUID written with its hyphens.
                EXPECT_EQ(copies[0].size(),
                          std::string("seen_openings.json.recovery-").size() + 36);
                // The copy has to hold the exact bytes found, not a repaired or reformatted
                // version of them.
                EXPECT_EQ(readText(folder.path(copies[0])), c.bytes);
                EXPECT_EQ(told.texts(), std::vector<std::string>{
                                            SeenState::damagedFileNotice(folder.path(copies[0]))});

                writer.write();  // the file is sound now: no second copy, nothing more to say
                EXPECT_EQ(recoveryCopies(folder.appDir()).size(), 1u);
                EXPECT_EQ(told.texts().size(), 1u);
            });
        }
    }
}

TEST(SeenStateTest, FileThatCannotBeReadIsNotReplaced) {
    // Both lists hold the key, so a writer that took the unreadable file for an empty one would
    // visibly lose data.
    const std::string stored = R"({"keys": ["a|1|2025-06-01"], "opened": ["a|1|2025-06-01"]})";
    for (const Writer& writer : WRITERS) {
        SCOPED_TRACE(writer.name);
        TempAppFolder folder;
        folder.run([] { Paths::ensureDirs(); });
        testing::handToUnprivileged(folder.root(), folder.appDir());
        writeText(folder.path("seen_openings.json"), stored);
        // Mode 0000 does not stop root from reading, so the writers below are run without root's
        // rights.
        testing::setMode(folder.path("seen_openings.json"), 0000);
        // The result comes back as a number: 0 when loadSeen found nothing, as it must with a file
        // it may not read, and 1 otherwise.
        EXPECT_EQ(testing::runUnprivileged([&] {
                      return folder.run([&] {
                          writer.write();
                          return loadSeen().empty() ? 0 : 1;
                      });
                  }),
                  0);
        EXPECT_EQ(readText(folder.path("seen_openings.json")), stored);
        EXPECT_TRUE(recoveryCopies(folder.appDir()).empty());
    }
}

TEST(SeenStateTest, UnwritableFolderIsNotAnError) {
    TempAppFolder folder;
    // A plain file in the middle of the path makes creating the folder fail for root as well,
    // which permission bits would not do.
    writeText(folder.root() + "/blocker", "file");
    folder.setAppDir(folder.root() + "/blocker/TarnbellUSA");
    folder.run([] {
        // Neither call reports anything back; the test is that they return normally and that the
        // key is not read back afterwards.
        saveSeen(std::vector<std::string>{"a"});
        markOpened(std::vector<std::string>{"a"});
        EXPECT_EQ(loadSeen(), Keys());
    });
}

TEST(SeenStateTest, FilesThatCannotBeTheSeenOpeningsAreLeftAloneAndToldOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file, const std::string& root)> make;
        const char* told;
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const std::string& file, const std::string& root) {
             fs::create_directories(root + "/elsewhere");
             fs::create_symlink(root + "/elsewhere", file);
         },
         "not an ordinary file"},
        {"a pipe",
         [](const std::string& file, const std::string&) {
             // A blocking open of a pipe for reading waits until somebody opens it for writing, so
             // code that opened the file before looking at its kind would hang here.
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         },
         "not an ordinary file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppFolder folder;
        folder.run([&] {
            Paths::ensureDirs();
            const std::string file = Paths::stateFile();
            c.make(file, folder.root());
            struct stat before {};
            // lstat looks at the link itself. Had a writer renamed a new file over the link or the
            // pipe, the inode number would differ afterwards.
            ASSERT_EQ(::lstat(file.c_str(), &before), 0);
            std::vector<std::string> told;
            SettingsStore::shared()->setNoticeSink(
                [&told](const std::string& text) { told.push_back(text); });

            EXPECT_EQ(loadSeen(), Keys());
            saveSeen(std::vector<std::string>{"b|2|2025-06-02"});
            markOpened(std::vector<std::string>{"b|2|2025-06-02"});
            EXPECT_EQ(loadOpened(), Keys());

            struct stat after {};
            ASSERT_EQ(::lstat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtime, before.st_mtime);
            EXPECT_TRUE(recoveryCopies(folder.appDir()).empty());
            // Two reads and two writes met the same file, yet only one notice may come of them.
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(file), std::string::npos) << told[0];
            EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
            SettingsStore::shared()->setNoticeSink(nullptr);
        });
    }
}

TEST(SeenStateTest, FileTooLargeToReadIsMovedAsideWholeAndToldOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
    };
    const Case cases[] = {
        {"a terabyte",
         [](const std::string& file) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_GE(fd, 0);
             // Extends the empty file to 2^40 bytes without storing them. The cast matters:
             // shifting a plain int by 40 would go beyond its width.
             ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
             ::close(fd);
         }},
        {"sound but larger than is read",
         [](const std::string& file) {
             // White space before the closing brace keeps the JSON valid, so only its size can be
             // the reason for refusing it: 28 characters of text more than the limit.
             writeText(file, R"({"keys": ["a|1|2025-06-01"])" +
                                 std::string(MAX_SEEN_FILE_BYTES, ' ') + "}");
         }},
    };
    for (const Writer& writer : WRITERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + " over " + c.name);
            TempAppFolder folder;
            folder.run([&] {
                Paths::ensureDirs();
                const std::string file = Paths::stateFile();
                c.make(file);
                struct stat before {};
                ASSERT_EQ(::stat(file.c_str(), &before), 0);
                const ToldNotices told;

                EXPECT_EQ(loadSeen(), Keys());  // refused unread
                writer.write();
                // Every later write is kept again; the file found is whole under a new name.
                // (Read with a limit: should the file still be the large one, it stays unread.)
                EXPECT_EQ(readFileContents(file, 4096).bytes, std::string(writer.written));
                const auto copies = recoveryCopies(folder.appDir());
                ASSERT_EQ(copies.size(), 1u);
                struct stat aside {};
                ASSERT_EQ(::stat(folder.path(copies[0]).c_str(), &aside), 0);
                // The same inode shows that the file was renamed, not copied, so even the terabyte
                // file is kept whole without reading it.
                EXPECT_EQ(aside.st_ino, before.st_ino);
                EXPECT_EQ(aside.st_size, before.st_size);
                EXPECT_EQ(told.texts(), std::vector<std::string>{
                                            SeenState::tooLargeFileNotice(folder.path(copies[0]))});

                // Now that the file in place is a small one, ordinary writing and reading go on
                // without a second copy or notice.
                saveSeen(std::vector<std::string>{"c|3|2025-06-03"});
                markOpened(std::vector<std::string>{"c|3|2025-06-03"});
                EXPECT_EQ(loadSeen(), Keys{"c|3|2025-06-03"});
                EXPECT_EQ(loadOpened(), Keys{"c|3|2025-06-03"});
                EXPECT_EQ(recoveryCopies(folder.appDir()).size(), 1u);
                EXPECT_EQ(told.texts().size(), 1u);
            });
        }
    }
}

// `count` night keys of one campground in ascending order: 1,000 sites, 150 nights each.
std::vector<std::string> nightKeys(int count) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(count));
    char day[16];
    for (int i = 0; i < count; ++i) {
        // Key 149 is site 100000 on "2026-05-30" and key 150 is site 100001 on "2026-01-01". Every
        // month counts 30 days, so texts such as "2026-02-30" occur; the keys are only compared as
        // text. Site numbers keep six digits, which keeps text order and number order the same.
        const int night = i % 150;
        std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + night / 30, 1 + night % 30);
        keys.push_back("232447|" + std::to_string(100000 + i / 150) + "|" + day);
    }
    return keys;
}

TEST(SeenStateTest, WhatTheWritersWriteIsAlwaysReadBack) {
    TempAppFolder folder;
    folder.run([] {
        // Far more openings than a wide watch finds (a file of some 4.5 MB): all come back.
        const std::vector<std::string> many = nightKeys(150000);
        saveSeen(many);
        EXPECT_EQ(loadSeen(), Keys(many.begin(), many.end()));

        // More than the reader takes at all: the file stays readable, the opened keys and
        // theirs are kept first, then as many other keys as fit, in order.
        std::vector<std::string> huge;
        // Each key is at least 4,000 characters long, so the limit divided by 4,000 is already
        // enough to fill the file and the 200 more must overflow it.
        const size_t count = MAX_SEEN_FILE_BYTES / 4000 + 200;
        for (size_t i = 0; i < count; ++i) {
            char index[16];
            // Padding with zeros makes text order follow the index, on which the expected cut
            // below depends.
            std::snprintf(index, sizeof index, "k%05zu|", i);
            huge.push_back(index + std::string(4000, 'x'));
        }
        // The last three in order would be the first to go if keys were simply cut off at the end,
        // so finding them again proves that opened keys come first.
        const std::vector<std::string> opened(huge.end() - 3, huge.end());
        saveSeen(opened);
        markOpened(opened);
        saveSeen(huge);
        EXPECT_LE(fs::file_size(Paths::stateFile()), MAX_SEEN_FILE_BYTES);
        EXPECT_EQ(loadOpened(), Keys(opened.begin(), opened.end()));
        const Keys seen = loadSeen();
        // Guards against a writer that stays under the limit by dropping far more than it must,
        // and keeps the subtraction of 3 below from wrapping round.
        ASSERT_GT(seen.size(), count * 9 / 10);
        Keys expected(opened.begin(), opened.end());
        // If 1,000 keys were read back, 3 of them are the opened ones and the other 997 must be
        // the first 997 of the list, without a gap.
        expected.insert(huge.begin(), huge.begin() + static_cast<long>(seen.size() - 3));
        EXPECT_EQ(seen, expected);

        // And a small set written after is the file's whole content again.
        const std::vector<std::string> few = nightKeys(10);
        saveSeen(few);
        EXPECT_EQ(loadSeen(), Keys(few.begin(), few.end()));
        EXPECT_EQ(loadOpened(), Keys());
    });
}

TEST(SeenStateTest, WritesKeepTheFilePrivate) {
    TempAppFolder folder;
    folder.run([&] {
        // With no mask in force, the 0600 below can only come from the mode the writer itself asks
        // for.
        const testing::NoCreationMask nothingMasked;
        saveSeen(std::vector<std::string>{"a|1|2025-06-01"});
        EXPECT_EQ(testing::modeOf(Paths::stateFile()), 0600u);

        ASSERT_EQ(::chmod(Paths::stateFile().c_str(), 0640), 0);  // the user's choice stays
        markOpened(std::vector<std::string>{"a|1|2025-06-01"});
        EXPECT_EQ(testing::modeOf(Paths::stateFile()), 0640u);

        writeText(Paths::stateFile(), "[damaged]");
        ASSERT_EQ(::chmod(Paths::stateFile().c_str(), 0644), 0);
        saveSeen(std::vector<std::string>{"b|2|2025-06-02"});
        const auto copies = recoveryCopies(folder.appDir());
        ASSERT_EQ(copies.size(), 1u);
        // The copy is private even though the file it was made from was 0644, while the new file
        // in its place keeps that 0644.
        EXPECT_EQ(testing::modeOf(folder.path(copies[0])), 0600u);
        EXPECT_EQ(testing::modeOf(Paths::stateFile()), 0644u);
    });
}

TEST(SeenStateTest, LinkedFileIsWrittenThroughToItsTarget) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        const std::string target = folder.root() + "/seen-target.json";
        fs::create_symlink(target, Paths::stateFile());  // dangling until the first write
        saveSeen(std::vector<std::string>{"a|1|2025-06-01"});
        markOpened(std::vector<std::string>{"a|1|2025-06-01"});
        // Renaming a new file over the link would have left an ordinary file here and the target
        // untouched.
        EXPECT_TRUE(fs::is_symlink(Paths::stateFile()));
        EXPECT_EQ(loadOpened(), Keys{"a|1|2025-06-01"});
        EXPECT_EQ(readText(target), readText(Paths::stateFile()));
    });
}

}  // namespace
}  // namespace tarnbell
