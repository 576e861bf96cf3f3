/*
 * Checks SettingsStore against real files: what load makes of sound, damaged, unreadable and odd
 * files, and what a save leaves on disk. Tests write a file by hand, attach a notice sink, change
 * settings through mutateWithResult, then look at the file's bytes, its mode and its neighbours in
 * the folder. A change that cannot be written stays in the store's memory and goes on top of the
 * file once that can be used again, so several tests follow one store through failure and
 * recovery. Calls to the store belong inside folder.run, because each run context has a store of
 * its own. The last test kills real writer processes to show that a reader finds one complete
 * save.
 */
#include "core/model/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/paths.h"
#include "core/model/seen_state.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

namespace fs = std::filesystem;
using testing::TempAppFolder;

// Spelled out in full, so that a change to the wording the user reads has to be made here as well.
constexpr const char* SAVE_ERROR =
    "Your changes could not be saved. They are kept for this session. Check available storage "
    "and try again.";

// Writes into the file in place: an existing file keeps its mode, and a link is followed to its
// target. The folder must exist already.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives a marker text for a file that cannot be read, so that comparisons fail visibly instead of
// throwing.
std::string readText(const std::string& path) {
    return readFileBytes(path).value_or("<unreadable>");
}

// Lists names, not paths, sorted because a directory has no fixed order. The prefix
// "settings.json." with its last dot matches recovery copies and temporary files but not
// settings.json itself; the empty default matches every name. A folder that cannot be opened gives
// an empty list, since the error code takes the place of an exception.
std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Builds one entry for dateRanges, such as {"start": "2025-06-01", "campgrounds": ["Wawona"]}.
JSONValue search(const std::string& campground, const std::string& start) {
    JSONValue::Object object;
    object.set("start", JSONValue(start));
    object.set("campgrounds", JSONValue(JSONValue::Array{JSONValue(campground)}));
    return JSONValue(std::move(object));
}

TEST(SettingsStoreTest, DamagedFileIsSetAsideOnceThenReplaced) {
    // None of these is a JSON object: a list, plain words, a string, no bytes at all, and an
    // object cut off before its brace.
    const std::string damaged[] = {"[1, 2]", "not json at all", "\"text\"", "", "{\"a\": 1"};
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes);
        TempAppFolder folder;
        folder.run([&] {
            Paths::ensureDirs();
            writeText(Paths::configFile(), bytes);
            auto store = SettingsStore::shared();
            EXPECT_EQ(store->load(), Settings());  // reads as the defaults

            // The load above may already have set the file aside; the count below shows that load
            // and save together make one copy, not two.
            auto result = store->mutateWithResult([](Settings& s) { s.partySize = 5; });
            EXPECT_TRUE(result.persisted);
            EXPECT_EQ(result.error(), std::nullopt);

            const auto recoveries = namesIn(folder.appDir(), "settings.json.recovery-");
            ASSERT_EQ(recoveries.size(), 1u);
            // What follows the prefix is a UUID in its 8-4-4-4-12 form. Index 14 is the first
            // character of the third group (8 + 1 + 4 + 1), which holds the version, 4 for a
            // random one.
            const std::string uuid =
                recoveries[0].substr(std::string("settings.json.recovery-").size());
            EXPECT_EQ(uuid.size(), 36u);
            EXPECT_EQ(uuid[14], '4');
            // Comparing with its own upper-case form proves that the letters are capitals; digits
            // and hyphens are not changed by toupper.
            EXPECT_EQ(uuid, [&] {
                std::string upper = uuid;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                return upper;
            }());
            EXPECT_EQ(readText(folder.path(recoveries[0])), bytes);
            EXPECT_EQ(store->load().partySize, 5);

            // The file is a JSON object now: no second recovery copy.
            EXPECT_TRUE(store->mutateWithResult([](Settings& s) { s.partySize = 6; }).persisted);
            EXPECT_EQ(namesIn(folder.appDir(), "settings.json.recovery-").size(), 1u);
            EXPECT_EQ(namesIn(folder.appDir(), "settings.json.").size(), 1u);  // no .tmp left
        });
    }
}

TEST(SettingsStoreTest, ObjectOfUnknownKeysIsReplacedWithoutACopy) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        // Both keys are unknown to Settings and stand in reverse alphabetical order, so the
        // expected text shows that unknown members are kept in the order of the file and not
        // sorted.
        writeText(Paths::configFile(), R"({"zebra": [1], "apple": {"b": 2}})");
        auto result =
            SettingsStore::shared()->mutateWithResult([](Settings& s) { s.silent = true; });
        ASSERT_TRUE(result.persisted);
        EXPECT_TRUE(namesIn(folder.appDir(), "settings.json.recovery-").empty());
        const std::string text = readText(Paths::configFile());
        // Only the end of the text is compared: unknown members follow the last known one,
        // show_polling, and take on the layout of the rest.
        EXPECT_TRUE(
            text.ends_with("  \"show_polling\": true,\n"
                           "  \"zebra\": [\n"
                           "    1\n"
                           "  ],\n"
                           "  \"apple\": {\n"
                           "    \"b\": 2\n"
                           "  }\n"
                           "}"))
            << text;
        EXPECT_NE(text.find("\"silent\": true"), std::string::npos);
    });
}

TEST(SettingsStoreTest, UnwritableFolderKeepsTheChangeForTheSession) {
    TempAppFolder folder;
    // Root ignores permission bits, so the folder is made unwritable by a file in its path.
    const std::string blocker = folder.root() + "/blocker";
    writeText(blocker, "a file where a folder should be");
    // The application folder would lie below a plain file, so it cannot be created, whoever runs
    // the test.
    folder.setAppDir(blocker + "/TarnbellUSA");
    folder.run([&] {
        auto store = SettingsStore::shared();
        auto result = store->mutateWithResult([](Settings& s) {
            s.accountEmail = "me@example.com";
            s.partySize = 6;
        });
        EXPECT_FALSE(result.persisted);
        EXPECT_EQ(result.error(), std::string(SAVE_ERROR));
        // The result carries the changed settings even when saving failed, so a caller can go on
        // showing them.
        EXPECT_EQ(result.settings.accountEmail, "me@example.com");
        EXPECT_EQ(store->load().accountEmail, "me@example.com");

        // Later changes build on the kept copy.
        auto second = store->mutateWithResult([](Settings& s) { s.silent = true; });
        EXPECT_FALSE(second.persisted);
        EXPECT_EQ(second.settings.partySize, 6);
        // A save replaces the kept copy as a whole, unlike a mutation: the e-mail, the party size
        // and the silent switch from above are gone from the session.
        EXPECT_FALSE(store->save(Settings()));
        EXPECT_EQ(store->load(), Settings());  // a failed save also becomes the session's copy

        // Writable again: the next successful save brings the file up to date.
        EXPECT_FALSE(store->mutateWithResult([](Settings& s) { s.verbose = true; }).persisted);
        // With the blocking file gone the folder can be created, and the test leaves that to the
        // store.
        ASSERT_TRUE(fs::remove(blocker));
        // This change touches only the party size. That verbose is found in the file too shows
        // that the change which failed before it was kept and written along with it.
        auto third = store->mutateWithResult([](Settings& s) { s.partySize = 3; });
        ASSERT_TRUE(third.persisted);
        EXPECT_EQ(third.error(), std::nullopt);
        EXPECT_TRUE(loadSettings(Paths::configFile()).verbose);
        EXPECT_EQ(loadSettings(Paths::configFile()).partySize, 3);

        // From now on the file is the truth again.
        writeText(Paths::configFile(), R"({"party_size": 8})");
        // Had the store gone on using its kept copy after the successful save, this would still
        // read 3.
        EXPECT_EQ(store->load().partySize, 8);
    });
}

TEST(SettingsStoreTest, UnreadableFileIsNeitherCopiedNorReplaced) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        // A folder in the file's place exists for every check of existence yet has no bytes to
        // read, so it must not be mistaken for a missing file and replaced.
        fs::create_directories(Paths::configFile());  // exists, but its bytes cannot be read
        auto store = SettingsStore::shared();
        auto result = store->mutateWithResult([](Settings& s) { s.partySize = 9; });
        EXPECT_FALSE(result.persisted);
        EXPECT_EQ(result.error(), std::string(SettingsStore::NOT_A_FILE_ERROR_TEXT));
        EXPECT_TRUE(fs::is_directory(Paths::configFile()));
        // Only the folder standing in for the file and the web data folder are there: no recovery
        // copy and no temporary file was left behind.
        EXPECT_EQ(namesIn(folder.appDir()), (std::vector<std::string>{"settings.json", "webdata"}));
        EXPECT_EQ(store->load().partySize, 9);
    });
}

// The user's settings, in the file as they wrote it.
constexpr const char* USERS_SETTINGS =
    R"({"party_size": 6, "account_email": "me@example.com", "heartbeat_url": "https://beat.example/x"})";

// Notices handed to the store's sink, in order.
struct Notices {
    // Held through a shared pointer because the sink takes a share of its own and may stay in the
    // store after this object is gone.
    std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();

    // Notices found before this call are handed over at once, so the count can already be 1 when
    // it returns.
    void attach(SettingsStore& store) const {
        store.setNoticeSink([texts = texts](const std::string& text) { texts->push_back(text); });
    }
    // Counts every notice since attach; the tests use it to show that a problem is told once and
    // not at each load or save.
    size_t count() const { return texts->size(); }
};

TEST(SettingsStoreTest, ChangesMadeWhileTheFileCouldNotBeReadGoOnTopOfIt) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        writeText(Paths::configFile(), USERS_SETTINGS);
        auto store = SettingsStore::shared();
        Notices notices;
        notices.attach(*store);
        SettingsStore::UpdateResult during;
        {
            // The inner braces end the shortage before the file is read below, since readText
            // needs a free descriptor as well.
            testing::NoFreeDescriptors exhausted;
            during = store->mutateWithResult([](Settings& s) { s.silent = true; });
        }
        EXPECT_FALSE(during.persisted);
        EXPECT_EQ(during.error(), std::string(SettingsStore::UNREADABLE_FILE_ERROR_TEXT));
        // The failed attempt must leave the user's text byte for byte, not write the defaults with
        // one switch changed over it.
        EXPECT_EQ(readText(Paths::configFile()), USERS_SETTINGS);

        // Readable again: what is shown and written is the file plus the change, not the
        // defaults plus the change.
        const Settings shown = store->load();
        EXPECT_TRUE(shown.silent);
        EXPECT_EQ(shown.partySize, 6);
        EXPECT_EQ(shown.accountEmail, "me@example.com");

        // Two more saves follow, because the change kept in memory has to be merged into the file
        // once and then still be there when later changes are written.
        ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.verbose = true; }).persisted);
        ASSERT_TRUE(
            store->mutateWithResult([](Settings& s) { s.customCampgrounds.set("Mine", "232447"); })
                .persisted);
        // Read straight from the file, not from the store, so that a change held only in memory
        // could not pass for a saved one.
        const Settings now = loadSettings(Paths::configFile());
        EXPECT_EQ(now.partySize, 6);
        EXPECT_EQ(now.accountEmail, "me@example.com");
        EXPECT_EQ(now.heartbeatURL, "https://beat.example/x");
        EXPECT_TRUE(now.silent);
        EXPECT_TRUE(now.verbose);
        EXPECT_EQ(now.customCampgrounds.get("Mine"), "232447");
        // Nothing was lost, so nothing needed setting aside and nothing was said.
        EXPECT_TRUE(namesIn(folder.appDir(), "settings.json.recovery-").empty());
        EXPECT_EQ(notices.count(), 0u);
    });
}

TEST(SettingsStoreTest, FileThatMayNotBeReadKeepsTheUsersSettingsOnceItMay) {
    TempAppFolder folder;
    folder.run([] { Paths::ensureDirs(); });
    testing::handToUnprivileged(folder.root(), folder.appDir());
    const std::string file = folder.path("settings.json");
    writeText(file, R"({"party_size": 4, "account_email": "me@example.com",
                        "custom_campgrounds": {"A": "1", "B": "2"}})");
    // The file is there, but without root's rights it cannot be read until the chmod further down.
    testing::setMode(file, 0000);
    // The steps answer with a number that the parent checks: 1 when the first change was saved or
    // gave another error text, 2 when the mode could not be changed, 3 when a later save failed,
    // and 0 when all went well.
    const int outcome = testing::runUnprivileged([&] {
        return folder.run([&] {
            auto store = SettingsStore::shared();
            auto during = store->mutateWithResult([](Settings& s) {
                // One plain field and one entry of a map are changed, since a map that is replaced
                // as a whole would lose what the unread file holds.
                s.silent = true;
                s.customCampgrounds.set("C", "3");
            });
            if (during.persisted ||
                during.error() !=
                    std::string(SettingsStore::UNREADABLE_FILE_NOT_PERMITTED_ERROR_TEXT)) {
                return 1;
            }
            if (::chmod(file.c_str(), 0644) != 0) {
                return 2;
            }
            // The first save joins the kept change to the file, the second starts from the result,
            // so a merge that held for only one save would show.
            if (!store->mutateWithResult([](Settings& s) { s.verbose = true; }).persisted ||
                !store->mutateWithResult([](Settings& s) { s.equipmentLength = 20; }).persisted) {
                return 3;
            }
            return 0;
        });
    });
    ASSERT_EQ(outcome, 0);
    const Settings now = loadSettings(file);
    EXPECT_EQ(now.partySize, 4);
    EXPECT_EQ(now.accountEmail, "me@example.com");
    // The entry "C" made while the file was unreadable is added behind the user's "A" and "B".
    // Writing the session's whole map instead would have left "C" alone.
    EXPECT_EQ(now.customCampgrounds,
              OrderedDict<std::string>({{"A", "1"}, {"B", "2"}, {"C", "3"}}));
    EXPECT_TRUE(now.silent && now.verbose);
    EXPECT_EQ(now.equipmentLength, 20);
}

TEST(SettingsStoreTest, DamagedFileIsToldOnceNamingItsCopy) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        // Cut off inside a string, as when a write stops half way, so no part of it can be read as
        // an object.
        const std::string damaged = R"({"party_size": 6, "account_email": "me@exa)";
        writeText(Paths::configFile(), damaged);
        auto store = SettingsStore::shared();
        // Found before anyone listens (at launch): kept until a sink is there.
        EXPECT_EQ(store->load(), Settings());
        Notices notices;
        notices.attach(*store);
        // No store call lies between attaching and this check, so the notice must have been
        // waiting since the load above.
        ASSERT_EQ(notices.count(), 1u);
        const auto copies = namesIn(folder.appDir(), "settings.json.recovery-");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readText(folder.path(copies[0])), damaged);
        EXPECT_EQ((*notices.texts)[0], SettingsStore::damagedFileNotice(folder.path(copies[0])));

        // One load and two saves more, and neither the number of notices nor that of copies may
        // grow.
        store->load();
        ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.silent = true; }).persisted);
        ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.verbose = true; }).persisted);
        EXPECT_EQ(notices.count(), 1u);
        EXPECT_EQ(namesIn(folder.appDir(), "settings.json.recovery-").size(), 1u);
    });
}

TEST(SettingsStoreTest, ValuesOfTheWrongKindAreKeptInACopyBeforeTheyAreDropped) {
    struct Case {
        const char* key;
        // Raw JSON text, pasted into the file as it stands; it is valid JSON but of another kind
        // than the setting takes.
        const char* value;
    };
    const Case cases[] = {
        {"party_size", R"("four")"},
        {"enabled_campgrounds", R"("Upper Pines")"},
        {"custom_campgrounds", R"(["Upper Pines", "232447"])"},
        {"date_ranges", R"({"start": "2025-06-01"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TempAppFolder folder;
        folder.run([&] {
            Paths::ensureDirs();
            const std::string original = std::string(R"({"account_email": "me@example.com", ")") +
                                         c.key + "\": " + c.value + "}";
            writeText(Paths::configFile(), original);
            auto store = SettingsStore::shared();
            Notices notices;
            notices.attach(*store);
            // One wrong value does not spoil the rest: the sound neighbour is still read.
            EXPECT_EQ(store->load().accountEmail, "me@example.com");
            ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.silent = true; }).persisted);
            ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.verbose = true; }).persisted);

            const auto copies = namesIn(folder.appDir(), "settings.json.recovery-");
            ASSERT_EQ(copies.size(), 1u);
            // The copy holds the whole original text, not merely the value that was dropped.
            EXPECT_EQ(readText(folder.path(copies[0])), original);
            ASSERT_EQ(notices.count(), 1u);
            // The notice is built from the path of the copy and the list of dropped keys, here
            // just the one, so the user learns which setting is affected and where the old value
            // lies.
            EXPECT_EQ((*notices.texts)[0],
                      SettingsStore::droppedValuesNotice(folder.path(copies[0]), {c.key}));
            // The dropped value is gone from the file, as the reading rules say.
            EXPECT_EQ(readText(Paths::configFile()).find(c.value), std::string::npos);
            EXPECT_EQ(loadSettings(Paths::configFile()).accountEmail, "me@example.com");
        });
    }
}

// A sparse file that claims `size` bytes without taking the space.
void makeSparse(const std::string& path, off_t size) {
    // The ASSERT macros leave a function by a plain return, which is why this one returns nothing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way leaves a hole that reads as zeros, so a terabyte takes hardly
    // any room on a file system that supports holes.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(SettingsStoreTest, FilesThatCannotBeSettingsAreLeftAloneWithAClearText) {
    struct Case {
        const char* name;
        // Puts the odd file at the path given first; the second argument is the test's root
        // folder, for cases that need something to link to.
        std::function<void(const std::string& file, const std::string& root)> make;
        const char* error;
        // Builds the expected notice from the path of the settings file itself, since no copy is
        // made in these cases.
        std::function<std::string(const std::string&)> notice;
    };
    const Case cases[] = {
        {"a terabyte",
         [](const std::string& file, const std::string&) { makeSparse(file, off_t(1) << 40); },
         SettingsStore::TOO_LARGE_ERROR_TEXT, &SettingsStore::tooLargeNotice},
        {"valid but over 4 MB",
         [](const std::string& file, const std::string&) {
             // The spaces before the closing brace keep it valid JSON, and with the 17 other
             // characters it is just over the limit, so its size is the only thing against it.
             writeText(file,
                       "{\"party_size\": 6" + std::string(MAX_SETTINGS_FILE_BYTES, ' ') + "}");
         },
         SettingsStore::TOO_LARGE_ERROR_TEXT, &SettingsStore::tooLargeNotice},
        {"a link to a folder",
         [](const std::string& file, const std::string& root) {
             fs::create_directories(root + "/elsewhere");
             fs::create_symlink(root + "/elsewhere", file);
         },
         SettingsStore::NOT_A_FILE_ERROR_TEXT, &SettingsStore::notAFileNotice},
        {"a link to /dev/zero",
         [](const std::string& file, const std::string&) { fs::create_symlink("/dev/zero", file); },
         SettingsStore::NOT_A_FILE_ERROR_TEXT, &SettingsStore::notAFileNotice},
        {"a pipe",
         [](const std::string& file, const std::string&) {
             // Opening a pipe for reading normally waits for a writer, so the store has to look at
             // the kind of file before it opens it, or the test would hang.
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         },
         SettingsStore::NOT_A_FILE_ERROR_TEXT, &SettingsStore::notAFileNotice},
        {"a loop of links",
         [](const std::string& file, const std::string&) { fs::create_symlink(file, file); },
         SettingsStore::NOT_A_FILE_ERROR_TEXT, &SettingsStore::notAFileNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppFolder folder;
        folder.run([&] {
            Paths::ensureDirs();
            const std::string file = Paths::configFile();
            c.make(file, folder.root());
            struct stat before {};
            // lstat does not follow links, so it also works for the loop, where stat would fail,
            // and it shows whether the link itself was replaced.
            ASSERT_EQ(::lstat(file.c_str(), &before), 0);
            auto store = SettingsStore::shared();
            Notices notices;
            notices.attach(*store);

            EXPECT_EQ(store->load(), Settings());  // the defaults, in memory
            // The change cannot be saved, but the store keeps it, as the next load shows.
            auto result = store->mutateWithResult([](Settings& s) { s.partySize = 5; });
            EXPECT_FALSE(result.persisted);
            EXPECT_EQ(result.error(), std::string(c.error));
            EXPECT_EQ(store->load().partySize, 5);
            EXPECT_FALSE(store->mutateWithResult([](Settings& s) { s.silent = true; }).persisted);

            struct stat after {};
            ASSERT_EQ(::lstat(file.c_str(), &after), 0);
            // The same inode, size and time together show that the entry was neither replaced nor
            // written to.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtime, before.st_mtime);
            // The dot at the end of the prefix leaves settings.json out, so an empty list means no
            // recovery copy and no temporary file.
            EXPECT_EQ(namesIn(folder.appDir(), "settings.json."), std::vector<std::string>{});
            // Two loads and two failed saves have met the file by now, yet it is told only once.
            ASSERT_EQ(notices.count(), 1u);
            EXPECT_EQ((*notices.texts)[0], c.notice(file));
        });
    }
}

TEST(SettingsStoreTest, SavesNeverOpenTheFileToOthers) {
    TempAppFolder folder;
    folder.run([&] {
        // Without a mask, a file created with a wider mode would keep it, so the checks below see
        // the mode the store really asked for.
        const testing::NoCreationMask nothingMasked;
        auto store = SettingsStore::shared();
        const std::string file = Paths::configFile();
        // A new file holds the account e-mail: its user's only.
        ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.accountEmail = "me@example.com"; })
                        .persisted);
        EXPECT_EQ(testing::modeOf(file), 0600u);
        // Whatever the user made of the file stays.
        for (const unsigned mode : {0600u, 0444u, 0640u, 0644u}) {
            SCOPED_TRACE(mode);
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            // Raises the number each time so that every round has a real change to write. A file
            // of mode 0444 can be replaced as well, since a rename needs the right to write to the
            // folder and not to the file.
            ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.partySize += 1; }).persisted);
            EXPECT_EQ(testing::modeOf(file), mode);
        }
        // A copy set aside holds what the file held: its user's only, whatever the file was.
        writeText(file, R"({"account_email": "me@example.com", "party_size": "four"})");
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.silent = true; }).persisted);
        const auto copies = namesIn(folder.appDir(), "settings.json.recovery-");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(testing::modeOf(folder.path(copies[0])), 0600u);
        EXPECT_EQ(testing::modeOf(file), 0640u);
    });
}

TEST(SettingsStoreTest, LinkedFileIsWrittenThroughToItsTarget) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        const std::string elsewhere = folder.root() + "/dotfiles";
        fs::create_directories(elsewhere);
        const std::string target = elsewhere + "/tarnbell-settings.json";
        writeText(target, R"({"party_size": 6})");
        // A relative target counts from the folder that holds the link and not from the working
        // directory, so the store has to resolve it that way to find the file.
        fs::create_symlink("../dotfiles/tarnbell-settings.json", Paths::configFile());

        auto store = SettingsStore::shared();
        EXPECT_EQ(store->load().partySize, 6);
        ASSERT_TRUE(store->mutateWithResult([](Settings& s) { s.silent = true; }).persisted);

        // A rename onto the link's own path would have turned it into an ordinary file and cut it
        // off from the target.
        EXPECT_TRUE(fs::is_symlink(Paths::configFile()));
        // Reads the target by its own path, which proves that the change arrived there and that
        // the party size of 6 was kept.
        const Settings written = loadSettings(target);
        EXPECT_EQ(written.partySize, 6);
        EXPECT_TRUE(written.silent);
        EXPECT_TRUE(namesIn(elsewhere, "tarnbell-settings.json.").empty());  // no .tmp left
    });
}

TEST(SettingsStoreTest, PermissionProblemsAreNamedAndLoseNothing) {
    struct Case {
        const char* name;
        std::optional<unsigned> fileMode;  // none: no settings file
        unsigned folderMode;               // of the application folder
        const char* error;
    };
    const Case cases[] = {
        {"file may not be read", 0000, 0777,
         SettingsStore::UNREADABLE_FILE_NOT_PERMITTED_ERROR_TEXT},
        {"folder may not be written", std::nullopt, 0555, SettingsStore::NOT_PERMITTED_ERROR_TEXT},
        {"file and folder read-only", 0444, 0555, SettingsStore::NOT_PERMITTED_ERROR_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppFolder folder;
        folder.run([] { Paths::ensureDirs(); });
        testing::handToUnprivileged(folder.root(), folder.appDir());
        if (c.fileMode) {
            writeText(folder.path("settings.json"), USERS_SETTINGS);
            // The file is made before the folder's mode is set, because a 0555 folder takes no new
            // entries from a user bound by permission bits.
            testing::setMode(folder.path("settings.json"), *c.fileMode);
        }
        testing::setMode(folder.appDir(), c.folderMode);
        // Compared as text, so a permission problem must be named as such and not reported as a
        // general failure to save.
        const std::string expected = c.error;
        // The outcome is 1 when the change was saved after all, 2 when the error text differs, 3
        // when the session lost the change, and 0 when all is as expected.
        const int outcome = testing::runUnprivileged([&] {
            return folder.run([&] {
                auto store = SettingsStore::shared();
                auto result = store->mutateWithResult([](Settings& s) { s.silent = true; });
                if (result.persisted) {
                    return 1;
                }
                if (result.error() != expected) {
                    return 2;
                }
                return store->load().silent ? 0 : 3;
            });
        });
        EXPECT_EQ(outcome, 0);
        // Gives the folder's owner the right to write again, without which the entries in it could
        // not be removed by a user bound by the bits.
        testing::setMode(folder.appDir(), 0755);
        if (c.fileMode) {
            // Whatever the reason for the failure, the user's text must be untouched to the byte.
            EXPECT_EQ(readText(folder.path("settings.json")), USERS_SETTINGS);
        }
        EXPECT_TRUE(namesIn(folder.appDir(), "settings.json.").empty());
    }
}

TEST(SettingsStoreTest, HostedProcessDoesNotWriteTheProductionSettings) {
    TempAppFolder folder;
    // Points the context at the real application folder on purpose, so the store itself must
    // refuse to write there.
    folder.setAppDir(Paths::productionAppDir());
    // The folder may or may not exist on the machine that runs the test, so the state from before
    // is compared, not a fixed one.
    const bool existedBefore = fs::exists(Paths::productionAppDir());
    folder.run([&] {
        auto store = SettingsStore::shared();
        auto result = store->mutateWithResult([](Settings& s) { s.silent = true; });
        EXPECT_FALSE(result.persisted);
        // The refusal works like any failed save: the change lives on in memory.
        EXPECT_TRUE(store->load().silent);
    });
    EXPECT_EQ(fs::exists(Paths::productionAppDir()), existedBefore);
}

TEST(SettingsStoreTest, LaunchDisarmsAndRewritesOnlyWhenArmed) {
    TempAppFolder folder;
    folder.run([&] {
        Paths::ensureDirs();
        writeText(Paths::configFile(),
                  R"({"auto_open": true, "crazy_mode": true, "crazy_rehearse": true,
                      "party_size": 4, "keep": "me"})");
        // Both switches are turned off, but the rehearsal switch arms nothing by itself and stays
        // on, as does the party size.
        Settings launched = SettingsStore::shared()->prepareForLaunch();
        EXPECT_FALSE(launched.autoOpen);
        EXPECT_FALSE(launched.autoCheckout);
        EXPECT_TRUE(launched.autoCheckoutRehearsal);
        EXPECT_EQ(launched.partySize, 4);
        // The settings returned and those in the file must agree, so the disarmed state has
        // reached the disk and not just memory.
        EXPECT_EQ(loadSettings(Paths::configFile()), launched);

        // Only one switch armed also counts.
        writeText(Paths::configFile(), R"({"crazy_mode": 1})");
        EXPECT_FALSE(SettingsStore::shared()->prepareForLaunch().autoCheckout);
        EXPECT_FALSE(loadSettings(Paths::configFile()).autoCheckout);

        // Both off: the file is left exactly as it was.
        const std::string compact = R"({"auto_open":false,"silent":true})";
        writeText(Paths::configFile(), compact);
        EXPECT_TRUE(SettingsStore::shared()->prepareForLaunch().silent);
        EXPECT_EQ(readText(Paths::configFile()), compact);
    });
}

TEST(SettingsStoreTest, QuitKeepsSixFieldsAndForgetsTheRest) {
    TempAppFolder folder;
    folder.run([&] {
        Settings before;
        before.enabledCampgrounds = {"Wawona", "Mine"};
        before.customCampgrounds =
            OrderedDict<std::string>({{"Mine", "1"}, {"B", "2"}, {"C", "3"}});
        before.dateRanges = {search("Wawona", "2025-06-01"), search("Mine", "2025-07-01")};
        before.autoOpen = true;
        before.autoCheckoutRehearsal = true;
        before.accessibleOK = true;
        before.autoSignIn = false;
        before.silent = true;
        before.verbose = true;
        before.equipmentType = "tent";
        before.equipmentLength = 30;
        before.partySize = 7;
        before.heartbeatURL = "https://beat.example";
        before.accountEmail = "me@example.com";
        before.windowMaxHeight = 700;
        before.showPolling = false;
        before.extras.set("unknown", JSONValue(1));
        ASSERT_TRUE(SettingsStore::shared()->save(before));
        // The seen openings are saved too, and the file is checked, so that its absence after the
        // reset means it was removed.
        saveSeen(std::vector<std::string>{"232447|1|2025-06-01"});
        ASSERT_TRUE(fs::exists(Paths::stateFile()));

        resetForNextLaunch();

        EXPECT_FALSE(fs::exists(Paths::stateFile()));
        // Starts from a fresh Settings and copies over just the six fields that survive, so
        // anything else the reset kept would change the text compared below.
        Settings expected;
        expected.enabledCampgrounds = before.enabledCampgrounds;
        expected.customCampgrounds = before.customCampgrounds;
        expected.heartbeatURL = before.heartbeatURL;
        expected.accountEmail = before.accountEmail;
        expected.windowMaxHeight = before.windowMaxHeight;
        expected.showPolling = false;
        // The raw text is compared because a load would empty the enabled campgrounds and hide
        // whether they had been written.
        EXPECT_EQ(readText(Paths::configFile()), expected.jsonText());
        EXPECT_EQ(readText(Paths::configFile()).find("unknown"), std::string::npos);

        // No search survives, so the next reading empties the enabled campgrounds too.
        Settings next = SettingsStore::shared()->load();
        EXPECT_TRUE(next.enabledCampgrounds.empty());
        // The user's own campgrounds do not depend on searches, so all three are still there.
        EXPECT_EQ(next.customCampgrounds.count(), 3u);

        // A second quit with no seen-openings file is fine.
        resetForNextLaunch();
        EXPECT_TRUE(fs::exists(Paths::configFile()));
    });
}

TEST(SettingsStoreTest, EachRunContextHasItsOwnStore) {
    TempAppFolder one;
    TempAppFolder two;
    // Both pointers are held at the same time, so different addresses really mean two stores.
    auto storeOne = one.run([] { return SettingsStore::shared(); });
    auto storeTwo = two.run([] { return SettingsStore::shared(); });
    EXPECT_NE(storeOne, storeTwo);
    // Asking again in the first context must give the same store, or changes kept in memory after
    // a failed save would be lost between calls.
    EXPECT_EQ(storeOne, one.run([] { return SettingsStore::shared(); }));
    one.run([] { SettingsStore::shared()->mutate([](Settings& s) { s.partySize = 11; }); });
    // 2 is the default party size: the 11 set in the first context has reached neither the store
    // nor the file of the second.
    EXPECT_EQ(two.run([] { return SettingsStore::shared()->load().partySize; }), 2);
}

TEST(SettingsStoreTest, ConcurrentMutationsNeverLoseAChange) {
    TempAppFolder folder;
    constexpr int THREADS = 4;
    constexpr int EACH = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The threads are bound to this folder's context, so all of them get the same store
        // through shared().
        threads.emplace_back(folder.context()->bind([] {
            for (int i = 0; i < EACH; ++i) {
                // The result is not looked at; a lost or failed change shows up in the total
                // instead.
                SettingsStore::shared()->mutateWithResult([](Settings& s) { ++s.partySize; });
            }
        }));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // From the default of 2, four threads with ten steps each give 42. Two overlapping
    // read-change-write rounds would lose a step and end lower.
    EXPECT_EQ(loadSettings(folder.path("settings.json")).partySize, 2 + THREADS * EACH);
}

// The settings of one save generation, every generation distinct throughout.
Settings generation(int64_t n) {
    Settings settings;
    // The party size carries the number of the generation, so a reader can tell from the file
    // which generation it ought to be and rebuild it for comparison.
    settings.partySize = n;
    settings.heartbeatURL = "https://beat.example/" + std::to_string(n);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "Camp " + std::to_string(n) + "-" + std::to_string(i);
        settings.enabledCampgrounds.push_back(name);
        // Gives each enabled name a search of its own; with no searches at all a reading empties
        // the enabled campgrounds, and a generation would no longer equal itself once read back.
        // The day runs from 1 to 28 without a leading zero: generation 30 gives "2025-06-3".
        settings.dateRanges.push_back(search(name, "2025-06-" + std::to_string(n % 28 + 1)));
    }
    settings.extras.set("generation", JSONValue(n));
    return settings;
}

// The child's whole life: save the next generation, over and over, until it is killed. It tells
// the parent once its first save is on disk.
[[noreturn]] void saveForever(TempAppFolder& folder, int readyFd) {
    folder.run([&] {
        auto store = SettingsStore::shared();
        // Continues from what the last writer left, so the numbers in a lane only rise: a file
        // found at 40 makes this writer start with 41.
        int64_t next = store->load().partySize + 1;
        bool told = false;
        for (;; ++next) {
            if (!store->save(generation(next))) {
                // _exit skips the destructors and exit handlers that the child inherited from the
                // parent, whose folders are still in use. The parent notices the status because it
                // expects an end by signal.
                _exit(3);
            }
            if (!told) {
                // Stays false when the byte could not be written, so the message is tried again
                // after the next save.
                told = ::write(readyFd, "r", 1) == 1;
            }
        }
    });
    // The loop above has no end of its own, and this line keeps the promise that the function does
    // not return.
    _exit(0);
}

// One folder with its writer process. Several lanes run side by side so that the cost of
// starting and tearing down processes overlaps.
struct Lane {
    std::unique_ptr<TempAppFolder> folder;
    // -1 means that no writer is running. The descriptor is open for as long as this holds a
    // process, and the two are given up together.
    pid_t child = -1;
    int readyFd = -1;
    bool ready = false;
    bool killed = false;
    std::chrono::steady_clock::time_point startedAt;
    // Has a meaning only once ready is true, since the delay is counted from the writer's first
    // save.
    std::chrono::steady_clock::time_point killAt;
    // The generation found after this lane's latest kill; 0 matches the file each lane starts
    // with.
    int64_t last = 0;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    // A failed assertion leaves the loop early: its writer must not outlive the test.
    ~Lane() {
        // The wait after the signal collects the process, and it comes before the folder is
        // destroyed, so nobody is still writing there by then.
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(readyFd);
        }
    }
};

TEST(SettingsStoreCrashTest, KilledWriterAlwaysLeavesOldOrNewSettings) {
    using Steady = std::chrono::steady_clock;
    constexpr int LANES = 4;
    constexpr int KILLS = 300;
    // A process kill tests the replace-by-rename, not the disk: memory-backed storage keeps
    // the flushes cheap so a few hundred kills take seconds.
    const std::string base =
        fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();

    // A new seed for every run, shown with a failure so that the same delays can be drawn again;
    // the exact moment of a kill still depends on the scheduler.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Up to three milliseconds after the first save, so that kills fall at different points of the
    // later saves.
    std::uniform_int_distribution<int> killDelayMicros(0, 3000);

    // Created at its full size, because a Lane can be neither copied nor moved and the vector
    // could not grow.
    std::vector<Lane> lanes(LANES);
    for (Lane& lane : lanes) {
        lane.folder = std::make_unique<TempAppFolder>(base);
        // Generation 0 is put in place first, so even the first kill finds a file that was there
        // before its writer.
        lane.folder->run([] { ASSERT_TRUE(SettingsStore::shared()->save(generation(0))); });
    }

    int started = 0;
    int checked = 0;
    while (checked < KILLS) {
        for (Lane& lane : lanes) {
            // Skips lanes whose writer is still running and stops starting new ones at 300, so as
            // many writers are started as kills are checked.
            if (lane.child >= 0 || started >= KILLS) {
                continue;
            }
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(ready[0]);
                saveForever(*lane.folder, ready[1]);
            }
            ::close(ready[1]);
            // The parent's write end was closed before the next fork, so this child holds the only
            // one. If it ends before its first save, the read below gets end of file instead of
            // waiting for ever.
            lane.child = child;
            lane.readyFd = ready[0];
            lane.ready = false;
            lane.killed = false;
            lane.startedAt = Steady::now();
            ++started;
        }

        // Collects the writers that have not reported yet. The poll after it waits for at most a
        // millisecond, also with an empty list, which keeps this loop from spinning.
        std::vector<pollfd> waiting;
        for (const Lane& lane : lanes) {
            if (lane.child >= 0 && !lane.ready) {
                waiting.push_back({lane.readyFd, POLLIN, 0});
            }
        }
        ::poll(waiting.data(), waiting.size(), 1);

        for (Lane& lane : lanes) {
            if (lane.child < 0) {
                continue;
            }
            const auto now = Steady::now();
            if (!lane.ready) {
                pollfd one{lane.readyFd, POLLIN, 0};
                // A timeout of 0 only looks. It also answers 1 when the other end was closed, and
                // then the read gives 0 bytes and the assertion fails.
                if (::poll(&one, 1, 0) == 1) {
                    char byte = 0;
                    ASSERT_EQ(::read(lane.readyFd, &byte, 1), 1) << "the writer never saved";
                    lane.ready = true;
                    lane.killAt = now + std::chrono::microseconds(killDelayMicros(random));
                } else {
                    // Only a guard against a hang; nothing is timed.
                    ASSERT_LT(now - lane.startedAt, std::chrono::seconds(30)) << "writer stuck";
                }
                // The kill time is looked at on a later pass, also when the delay drawn was 0.
                continue;
            }
            if (!lane.killed && now >= lane.killAt) {
                ::kill(lane.child, SIGKILL);
                // The signal is sent once; from here on the lane only waits for the process to be
                // gone.
                lane.killed = true;
            }
            if (!lane.killed) {
                continue;
            }
            int status = 0;
            // WNOHANG returns at once while the process still exists, so a slow end in one lane
            // does not hold up the others.
            if (::waitpid(lane.child, &status, WNOHANG) != lane.child) {
                continue;  // still being torn down; look again on the next pass
            }
            ::close(lane.readyFd);
            // Cleared before the assertions that follow, since the destructor would otherwise
            // signal a process number already given back and close the descriptor twice.
            lane.child = -1;
            // An end by _exit(3) after a failed save is not an end by signal, so it is reported
            // here.
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

            const std::string file = lane.folder->path("settings.json");
            const std::optional<std::string> bytes = readFileBytes(file);
            ASSERT_TRUE(bytes.has_value()) << "kill " << checked;
            // The text is parsed on its own first, because a damaged file reads as the defaults
            // and would hide that it was cut off.
            const std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*bytes));
            ASSERT_TRUE(parsed && parsed->objectPairs()) << "kill " << checked << ":\n" << *bytes;
            const Settings found = loadSettings(file);
            // The party size names the generation and all other fields must belong to it too. A
            // file with some fields of 41 and some of 42 would match neither.
            ASSERT_EQ(found, generation(found.partySize)) << "kill " << checked;
            // Every writer saved at least once before it was killed, and nothing it saved is lost.
            ASSERT_GT(found.partySize, lane.last) << "kill " << checked;
            // The next writer in this lane starts one above this and saves before it reports, so
            // the next file found must hold a higher number.
            lane.last = found.partySize;
            ++checked;
        }
    }

    // Every save raises the number by one from 0, so a lane's last number is also the count of the
    // saves that reached its file.
    int64_t saves = 0;
    size_t leftovers = 0;
    for (const Lane& lane : lanes) {
        saves += lane.last;
        // Counts what stands beside settings.json under its name and a dot, which is how a
        // temporary file of a save cut short shows up.
        leftovers += namesIn(lane.folder->appDir(), "settings.json.").size();
    }
    std::cout << "[          ] " << checked << " kills, " << saves << " saves, " << leftovers
              << " temporary files left by kills mid-write\n";
    // A killed writer's temporary file is taken away by the next save into its folder, so at
    // most the last kill of each lane leaves one.
    EXPECT_LE(leftovers, static_cast<size_t>(LANES));
}

}  // namespace
}  // namespace tarnbell
