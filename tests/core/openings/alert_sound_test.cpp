/*
 * Checks that the alert sound uses one file lookup and one player however many callers ask for it.
 * The play functions go through the process-wide Sounds, where each test installs a fake output
 * and a locator. The first play finds the path and loads a player, and later plays rewind and
 * restart it. Because that state and the silenced flag outlive a test, the fixture resets both
 * before and after each one. The final test covers the command-line rule that decides whether
 * sound is silenced.
 */
#include "core/openings/alert_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_alert_services.h"

namespace tarnbell {
namespace {

using testing::FakeSoundOutput;
using Event = FakeSoundOutput::Event;

// Each test starts with a fresh output, a counting locator and sound not silenced, and leaves the
// process without an output again.
class AlertSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setSoundIsSilenced(false);
        install(std::optional<std::string>("/sounds/hawk.wav"));
    }
    // The flag is cleared here too, because a test that stops early at a failed ASSERT would
    // otherwise leave later tests silenced.
    void TearDown() override {
        setSoundIsSilenced(false);
        Sounds::install(nullptr);
    }

    // Makes a new output and a new lookup list each time, so a test that calls it again starts
    // with empty records.
    void install(std::optional<std::string> answer) {
        output = std::make_shared<FakeSoundOutput>();
        lookups = std::make_shared<std::vector<std::string>>();
        // The locator captures this local pointer and not the fixture. The list it writes to
        // therefore stays alive even if the locator outlasts the test or lookups is replaced.
        auto names = lookups;
        Sounds::install(output, [names, answer](std::string_view name) {
            names->emplace_back(name);
            return answer;
        });
    }

    std::shared_ptr<FakeSoundOutput> output;
    std::shared_ptr<std::vector<std::string>> lookups;
};

TEST_F(AlertSoundTest, OnePlayerIsRewoundAndRestartedForEveryPlay) {
    playSound();
    playSound();
    chime();
    previewSound();

    EXPECT_EQ(output->playersMade(), 1);
    EXPECT_EQ(output->loads(), std::vector<std::string>{"/sounds/hawk.wav"});
    // Each of the four calls must log a rewind and then a play on player 1, so eight events are
    // expected.
    const std::vector<std::pair<int, Event>> once = {{1, Event::rewind}, {1, Event::play}};
    std::vector<std::pair<int, Event>> expected;
    for (int i = 0; i < 4; ++i) {
        expected.insert(expected.end(), once.begin(), once.end());
    }
    EXPECT_EQ(output->events(), expected);
    EXPECT_EQ(*lookups, std::vector<std::string>{"hawk.wav"});
}

TEST_F(AlertSoundTest, MissingFileIsLookedForOnceAndNeverPlays) {
    install(std::nullopt);
    playSound();
    playSound();
    EXPECT_EQ(Sounds::path(), std::nullopt);
    chimeBooking();

    // A failed lookup is remembered as well: the plays and the call to path() cause a single
    // search between them.
    EXPECT_EQ(lookups->size(), 1u);
    EXPECT_TRUE(output->loads().empty());
    EXPECT_TRUE(output->events().empty());
}

TEST_F(AlertSoundTest, PathIsLookedUpOnceAndSharedWithPlay) {
    EXPECT_EQ(Sounds::path(), std::optional<std::string>("/sounds/hawk.wav"));
    EXPECT_EQ(Sounds::path(), std::optional<std::string>("/sounds/hawk.wav"));
    playSound();
    EXPECT_EQ(lookups->size(), 1u);
    EXPECT_EQ(output->plays(), 1);
}

TEST_F(AlertSoundTest, SilencedSoundNeitherLooksUpNorMakesAPlayer) {
    setSoundIsSilenced(true);
    playSound();
    chimeBooking();
    // Silencing is checked before the lookup and the load, so silenced calls leave nothing behind
    // and the first play after it is lifted works normally.
    EXPECT_TRUE(lookups->empty());
    EXPECT_TRUE(output->loads().empty());

    setSoundIsSilenced(false);
    playSound();
    EXPECT_EQ(output->plays(), 1);
}

TEST_F(AlertSoundTest, AFileThatWillNotLoadIsTriedAgainOnTheNextPlay) {
    output->failNextLoads(1);
    playSound();
    EXPECT_EQ(output->playersMade(), 0);
    EXPECT_TRUE(output->events().empty());

    playSound();
    // The path is kept but a failed load is not, so the second play loads again without a new
    // lookup.
    EXPECT_EQ(output->loads().size(), 2u);
    EXPECT_EQ(output->playersMade(), 1);
    EXPECT_EQ(output->plays(), 1);
    EXPECT_EQ(lookups->size(), 1u);
}

TEST_F(AlertSoundTest, WithoutAnOutputNothingPlaysUntilOneIsInstalled) {
    // The locator would find a file here, so the missing output is the sole reason nothing plays.
    Sounds::install(nullptr, [](std::string_view) { return std::optional<std::string>("/a.wav"); });
    playSound();  // must not crash
    install(std::optional<std::string>("/b.wav"));
    playSound();
    // Installing again replaces the earlier locator, so its "/a.wav" is never loaded.
    EXPECT_EQ(output->loads(), std::vector<std::string>{"/b.wav"});
}

TEST_F(AlertSoundTest, CallersOnManyThreadsShareOnePlayer) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 25; ++j) {
                playSound();
            }
        });
    }
    // All threads must finish before the counts are read. Eight threads with 25 plays each make
    // the 200 expected below.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(output->playersMade(), 1);
    EXPECT_EQ(output->plays(), 200);
    EXPECT_EQ(lookups->size(), 1u);
    // Every play follows its own rewind: the lock keeps the pairs together.
    const auto events = output->events();
    // Events are read two at a time, with a rewind at each even index and its play right after it.
    // An interleaved pair from two threads would break this pattern.
    for (std::size_t i = 0; i < events.size(); i += 2) {
        ASSERT_EQ(events[i].second, Event::rewind);
        ASSERT_EQ(events[i + 1].second, Event::play);
    }
}

TEST(ShouldSilenceSound, ReadsTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        bool silenced;
    };
    // An argument that starts with two dashes silences the sound unless it is exactly
    // "--autostart" or "--appdir", so "--autostartx" does silence it. "--soundtest" overrides the
    // others wherever it stands, and a single dash does not count. The program path is not
    // skipped, as "--odd-program-path" shows, and an empty list leaves the sound on.
    const std::vector<Case> cases = {
        {{"/usr/bin/tarnbell"}, false},
        {{"/usr/bin/tarnbell", "--autostart"}, false},
        {{"/usr/bin/tarnbell", "--appdir"}, false},
        {{"/usr/bin/tarnbell", "--verbose"}, true},
        {{"/usr/bin/tarnbell", "--verbose", "--soundtest"}, false},
        {{"/usr/bin/tarnbell", "--soundtest", "--verbose"}, false},
        {{"/usr/bin/tarnbell", "-v", "verbose"}, false},
        {{"--odd-program-path"}, true},
        {{"/usr/bin/tarnbell", "--autostartx"}, true},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& argument : c.arguments) {
            joined += argument + " ";
        }
        EXPECT_EQ(shouldSilenceSound(c.arguments), c.silenced) << joined;
    }
}

}  // namespace
}  // namespace tarnbell
