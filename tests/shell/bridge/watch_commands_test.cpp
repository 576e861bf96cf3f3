// The watch commands against the real watch and the imitation reservation service.

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/base/json_reader.h"
#include "core/model/settings_store.h"
#include "tests/shell/bridge/hub_fixture.h"

namespace tarnbell::testing {
namespace {

// One search in the form the interface sends. The campground goes in a list although a search must
// have exactly one; tests that need a faulty search change this map or write their own.
QVariantMap range(const std::string& campground, const std::string& start = "2027-01-10",
                  const std::string& end = "2027-01-12") {
    return QVariantMap{{"start", QString::fromStdString(start)},
                       {"end", QString::fromStdString(end)},
                       {"campgrounds", QStringList{QString::fromStdString(campground)}}};
}

// The full argument of "start_watching". The ranges, the ticked campgrounds and the arming can
// vary; automatic checkout is off throughout, so a test that needs it on sets it in the store.
QVariantMap watchSettings(const QVariantList& ranges, const QStringList& enabled = {},
                          bool autoOpen = false) {
    return QVariantMap{{"enabled_campgrounds", enabled}, {"date_ranges", ranges},
                       {"auto_open", autoOpen},          {"crazy_mode", false},
                       {"crazy_rehearse", false},        {"auto_sign_in", true},
                       {"accessible_ok", false}};
}

QVariantMap ok(bool value) {
    return QVariantMap{{"ok", value}};
}

// The texts are turned into a QVariantList, which is a different variant type from a QStringList.
// Replies are compared as whole maps, so an extra key or a different order of texts fails.
QVariantMap errors(const QStringList& texts) {
    return QVariantMap{{"ok", false}, {"errors", QVariantList(texts.begin(), texts.end())}};
}

class WatchCommands : public HubTest {
  protected:
    bool availabilityRequested(const std::string& campgroundID) {
        for (const auto& request : service.requests()) {
            // Comparing the position with 0 makes this a prefix test, so whatever follows the ID
            // in the path does not matter. The whole request log is searched, from the start of
            // the test.
            if (request.path.find("/api/camps/availability/campground/" + campgroundID) == 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(WatchCommands, StartRunsTheRealWatchAndStoresTheSearches) {
    EXPECT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    // The tray learns of a start from the window as it does of its own.
    const auto summary = channel->summary();
    EXPECT_NE(std::find(summary.begin(), summary.end(), "running=true"), summary.end());
    auto watch = hub->currentWatch();
    ASSERT_TRUE(watch);
    // The start returns before the watch has asked the service anything. Waiting for a request
    // shows that its thread is really checking.
    EXPECT_TRUE(spinUntil([&] { return availabilityRequested("232447"); }));
    EXPECT_TRUE(hub->watchIsRunning());
    // The search's campground is ticked by the merge.
    EXPECT_EQ(stored().enabledCampgrounds, std::vector<std::string>{"Upper Pines"});
    EXPECT_EQ(keepAwake->active().size(), 1u);
    EXPECT_EQ(call("get_initial").value("running"), QVariant(true));
    EXPECT_EQ(call("check_now"), ok(true));

    // While it runs, a start stores the new searches but keeps the same watch going on its own
    // copy of the settings.
    EXPECT_EQ(call("start_watching", {watchSettings({range("Lower Pines")})}), ok(true));
    EXPECT_EQ(hub->currentWatch(), watch);
    EXPECT_EQ(stored().enabledCampgrounds, std::vector<std::string>{"Lower Pines"});
    EXPECT_EQ(watch->settings().enabledCampgrounds, std::vector<std::string>{"Upper Pines"});
}

// A start says whether the watch it runs is armed, so that the tray and the window mark it.
TEST_F(WatchCommands, AStartAnnouncesWhetherTheWatchIsArmed) {
    EXPECT_EQ(call("start_watching", {watchSettings({range("Upper Pines")}, {}, true)}), ok(true));
    // The exact order matters: the start is announced first, then whether it is armed.
    EXPECT_EQ(channel->switches(), (std::vector<std::string>{"running=true", "armed=true"}));
    EXPECT_EQ(call("stop_watching"), ok(true));
    channel->clear();
    EXPECT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    // The stopped watch's own "running=false" may come in between, from its thread.
    const auto switches = channel->switches();
    // Looks for the start instead of expecting an exact list, because {running=false,
    // running=true, armed=false} is as good as the list without its first entry. The entry after
    // "running=true" is asserted to exist before it is read.
    const auto running = std::find(switches.begin(), switches.end(), "running=true");
    ASSERT_NE(running, switches.end());
    ASSERT_NE(running + 1, switches.end());
    EXPECT_EQ(*(running + 1), "armed=false");
}

TEST_F(WatchCommands, StopDisarmsRaisesTheGenerationAndKeepsTheStoppedWatch) {
    ASSERT_EQ(call("start_watching", {watchSettings({range("Upper Pines")}, {}, true)}), ok(true));
    // The start left automatic checkout off, so both switches are set in the store. The stop then
    // has one to turn off and one, the rehearsal, to leave alone.
    inside([] {
        SettingsStore::shared()->mutate([](Settings& s) {
            s.autoCheckout = true;
            s.autoCheckoutRehearsal = true;
        });
    });
    auto watch = hub->currentWatch();
    // Taken before the stop, as a batch already on its way would have it; the stop must make it
    // void.
    const BookingState::Authorization before = hub->bookingState().authorize();
    channel->clear();

    EXPECT_EQ(call("stop_watching"), ok(true));
    {
        // The hold lives in this block alone, so it has ended before further commands go to the
        // hub.
        const BookingState::Held held = hub->bookingState().hold();
        EXPECT_FALSE(hub->bookingState().isAuthorized(held, before))
            << "the stop voids a batch that arrived before it";
    }
    // The watch's own "running" false may already have come from its thread, after the disarm.
    std::vector<std::string> switches = channel->switches();
    // The watch's own message comes at a time that varies, so it is removed before the exact
    // comparison. For example, {armed=false, running=false, crazy=false} becomes {armed=false,
    // crazy=false}.
    std::erase(switches, std::string("running=false"));
    EXPECT_EQ(switches, (std::vector<std::string>{"armed=false", "crazy=false"}));
    // Reads the unfiltered list again: whenever the watch reports its end, the disarm must have
    // been announced before it.
    EXPECT_EQ(channel->switches().front(), "armed=false");
    Settings after = stored();
    EXPECT_FALSE(after.autoOpen);
    EXPECT_FALSE(after.autoCheckout);
    EXPECT_TRUE(after.autoCheckoutRehearsal);
    EXPECT_TRUE(keepAwake->active().empty());
    ASSERT_TRUE(spinUntil([&] { return !hub->watchIsRunning(); }));
    // The hub keeps the stopped watch, so a non-null currentWatch does not mean that one is
    // running; watchIsRunning tells that.
    EXPECT_EQ(hub->currentWatch(), watch);
    // The stopped watch's settings are the settings in force, and it took the disarm.
    EXPECT_FALSE(inside([&] { return hub->liveSettings(); }).autoOpen);
    EXPECT_EQ(call("check_now"), ok(false));
    EXPECT_EQ(call("get_initial").value("running"), QVariant(false));

    // The next start replaces it with a new watch.
    EXPECT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    // The test still owns the old watch, so its address cannot be reused and different pointers
    // mean different watches.
    EXPECT_NE(hub->currentWatch(), watch);
    EXPECT_TRUE(hub->watchIsRunning());
}

TEST_F(WatchCommands, AStartAfterAStopRequestSupersedesTheOldWatch) {
    ASSERT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    auto old = hub->currentWatch();
    // Stops the watch directly and not through "stop_watching", so the hub has not been through
    // its own stop. The start that follows does not wait for the thread to end.
    old->stop();  // requested, its thread may still be running
    ASSERT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    // A running watch would have been kept by the start. One that has been asked to stop is
    // replaced at once and marked, even if its thread is still finishing.
    EXPECT_TRUE(old->superseded());
    EXPECT_NE(hub->currentWatch(), old);
}

TEST_F(WatchCommands, StartRefusalsComeInTheirOrderAndStoreNothing) {
    const std::string filterError =
        "Group and accessible-only searches are currently available for Yosemite campgrounds. "
        "Choose another site type or campground.";
    // The campground must be known by name, or the searches for it would be refused as "Nowhere
    // Camp" is, before their filters came into question.
    inside([] {
        SettingsStore::shared()->mutate(
            [](Settings& s) { s.customCampgrounds.set("Far Away", "999999"); });
    });
    QVariantMap groupFar = range("Far Away");
    groupFar.insert("equipment", "group");
    QVariantMap onlyFar = range("Far Away", "2027-02-01", "2027-02-03");
    onlyFar.insert("accessibility", "only");
    QVariantMap booked = range("Upper Pines");
    booked.insert("booked", QVariantMap{{"at", "x"}});
    QVariantMap noCampground{{"start", "2027-01-10"}, {"end", "2027-01-12"}};

    struct Case {
        QVariantMap settings;
        QVariantMap reply;
    };
    const std::vector<Case> cases = {
        {watchSettings({}), errors({"Pick at least one date range on the calendar."})},
        {watchSettings({noCampground}), errors({"Each search needs exactly one campground."})},
        {watchSettings({booked}),
         errors({"Everything you asked for is already booked. Add a new search to keep "
                 "watching."})},
        {watchSettings({range("Nowhere Camp")}), errors({"Choose each campground again."})},
        {watchSettings({groupFar, onlyFar}), errors({QString::fromStdString(filterError)})},
    };
    Settings before = stored();
    // The cases share one hub. That works because a refusal must leave nothing behind: the stored
    // settings stay equal to those from before the loop, and no watch is made.
    for (const Case& c : cases) {
        EXPECT_EQ(call("start_watching", {c.settings}), c.reply);
        EXPECT_EQ(stored(), before);
        EXPECT_FALSE(hub->currentWatch());
    }
    // A "date_ranges" that is not a list counts as none.
    QVariantMap notAList = watchSettings({});
    notAList.insert("date_ranges", QVariantList{});
    EXPECT_EQ(call("start_watching", {notAList}),
              errors({"Pick at least one date range on the calendar."}));

    // These settings are acceptable, so the start passes all the earlier checks and fails at the
    // last step, making the watch.
    hub->setMakeWatch(nullptr);
    EXPECT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}),
              errors({"The watch could not be started."}));
}

TEST_F(WatchCommands, SavedSettingsStartTellsTheWindowOrNothingOnFailure) {
    EXPECT_EQ(inside([&] { return hub->watchCommands().startFromSavedSettings(); }),
              errors({"Pick at least one date range on the calendar."}));
    // The refusal goes back to the caller alone; nothing is sent to the window.
    EXPECT_TRUE(channel->messages().empty());

    inside([] {
        SettingsStore::shared()->mutate([](Settings& s) {
            s.dateRanges = {*JSONReader::parse(
                R"({"start":"2027-01-10","end":"2027-01-12","campgrounds":["Upper Pines"]})")};
        });
    });
    EXPECT_EQ(inside([&] { return hub->watchCommands().startFromSavedSettings(); }), ok(true));
    EXPECT_TRUE(hub->watchIsRunning());
    auto summary = channel->summary();
    auto lines = std::find(summary.begin(), summary.end(), "set_search_lines");
    ASSERT_NE(lines, summary.end());
    // The search begins at the search lines and not at the start of the list, so it also proves
    // the order: the window has the searches before it hears that the watch runs.
    EXPECT_NE(std::find(lines, summary.end(), "running=true"), summary.end());
}

TEST_F(WatchCommands, SavePreferencesRules) {
    ASSERT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    auto watch = hub->currentWatch();
    // Written straight to the store, so there is an address that the patch below could wrongly
    // replace.
    inside([] { SettingsStore::shared()->mutate([](Settings& s) { s.accountEmail = "a@b.c"; }); });
    channel->clear();

    // Mixes values that are to be saved with ones that must be held back: both automatic checkout
    // switches and the account address.
    QVariantMap patch{{"crazy_mode", true},   {"crazy_rehearse", true},   {"silent", true},
                      {"auto_open", true},    {"account_email", "x@y.z"}, {"party_size", 5},
                      {"show_polling", false}};
    EXPECT_EQ(call("save_prefs", {patch}), ok(true));
    Settings after = stored();
    EXPECT_FALSE(after.autoCheckout);  // no automatic checkout is installed
    EXPECT_FALSE(after.autoCheckoutRehearsal);
    EXPECT_TRUE(after.silent);
    EXPECT_TRUE(after.autoOpen);
    EXPECT_EQ(after.partySize, 5);
    // The account changes only through the account commands.
    EXPECT_EQ(after.accountEmail, "a@b.c");
    // Unlike a second start, saved preferences do reach the running watch. The settings are
    // compared whole, so it also has the address that was written to the store behind its back.
    EXPECT_EQ(watch->settings(), after);
    // The automatic checkout switch was asked for but stays off, and no message is sent about it.
    EXPECT_EQ(channel->switches(), (std::vector<std::string>{"silent=true", "armed=true"}));

    // No "armed" without "auto_open".
    channel->clear();
    EXPECT_EQ(call("save_prefs", {QVariantMap{{"verbose", true}}}), ok(true));
    EXPECT_TRUE(channel->switches().empty());
}

TEST_F(WatchCommands, AWriteThatFailsIsKeptForTheSessionAndSaidSo) {
    ASSERT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    auto watch = hub->currentWatch();
    // The settings file's place becomes a folder: no write can succeed.
    std::filesystem::remove(folder.path("settings.json"));
    std::filesystem::create_directories(folder.path("settings.json"));
    // A failed save carries one text under "error", whereas a refused start carries a list under
    // "errors". The same text appears in both forms in this test.
    const QVariantMap saveError{{"ok", false}, {"error", SettingsStore::NOT_A_FILE_ERROR_TEXT}};
    // The reply reports the failure, but the value is still in force: 7 is found in the running
    // watch and in what the store loads.
    EXPECT_EQ(call("save_prefs", {QVariantMap{{"party_size", 7}}}), saveError);
    EXPECT_EQ(watch->settings().partySize, 7);
    EXPECT_EQ(stored().partySize, 7);
    // A stop still answers "ok" true although its disarm cannot be written; a start in the same
    // state is refused.
    EXPECT_EQ(call("stop_watching"), ok(true));
    EXPECT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}),
              errors({saveError.value("error").toString()}));
}

TEST_F(WatchCommands, GetInitialDescribesTheApplication) {
    QVariantMap initial = call("get_initial");
    EXPECT_EQ(initial.value("version"), QVariant("2.138.0"));
    EXPECT_EQ(initial.value("features"),
              QVariant(QVariantMap{{"crazy", false}, {"activity", false}}));
    // The number is wrapped as a qlonglong to match the integer type of the reply and not rely on
    // a conversion between variant types.
    EXPECT_EQ(initial.value("max_custom"), QVariant(qlonglong(10)));
    EXPECT_EQ(initial.value("has_password"), QVariant(false));
    EXPECT_EQ(initial.value("sounds"), QVariant(QVariantList{}));
    EXPECT_TRUE(initial.value("legacy_campgrounds").toStringList().contains("Upper Pines"));
    // Pins how many settings the interface receives, so adding or removing one means changing this
    // number too.
    EXPECT_EQ(initial.value("settings").toMap().size(), 17);
    QStringList presets = initial.value("legacy_presets").toStringList();
    ASSERT_FALSE(presets.isEmpty());
    // Compares counts, so that a preset without its detail, or a detail without its preset, shows
    // as a difference.
    EXPECT_EQ(initial.value("legacy_preset_detail").toMap().keys().size(), presets.size());
}

// Stop, start and preference writes from several threads at once: no deadlock (the book lock is
// taken before the settings store's lock everywhere) and no read-modify-write loses another's.
TEST_F(WatchCommands, ConcurrentCommandsNeitherDeadlockNorLoseWrites) {
    ASSERT_EQ(call("start_watching", {watchSettings({range("Upper Pines")})}), ok(true));
    constexpr int rounds = 40;
    auto context = folder.context();
    std::atomic<bool> failed{false};
    // Starts a thread that binds the folder's run context for itself, since the binding on the
    // main thread does not carry over. The body is copied into the thread because the parameter
    // ends when run returns; what is captured by reference outlives the joins below.
    auto run = [&](auto body) {
        return std::thread([&, body] {
            context->withValue([&] {
                // Counts from 1 to rounds inclusive, so the last value a writer sends is 40 and
                // not 39.
                for (int i = 1; i <= rounds; ++i) {
                    // A body reports whether the hub accepted the call. An accepted call may still
                    // answer "ok" false, which is no failure here.
                    if (!body(i)) {
                        failed = true;
                    }
                }
            });
        });
    };
    std::vector<std::thread> threads;
    // This thread and the next write different fields of the same settings. If one saved a copy
    // read before the other's write, it would put an old value back.
    threads.push_back(run([&](int i) {
        return hub->call("save_prefs", {QVariantMap{{"party_size", i}}}).ok();
    }));
    threads.push_back(run([&](int i) {
        return hub->call("save_prefs", {QVariantMap{{"equipment_length", 100 + i}}}).ok();
    }));
    threads.push_back(run([&](int) { return hub->call("stop_watching", {}).ok(); }));
    // A start writes settings as well, from another set of fields, so it must keep the party size
    // and the equipment length that the savers have just stored.
    threads.push_back(run([&](int) {
        return hub->call("start_watching", {watchSettings({range("Upper Pines")})}).ok();
    }));
    // The event loop is not turned while joining, so a deadlock, or a command that needed the main
    // thread, would show as a hang here.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed);
    Settings after = stored();
    // Each field has one writer sending rising values, so the end state is known despite the
    // random interleaving: 40 for the party size and 100 + 40 = 140 for the length. A lower number
    // would mean that an older copy overwrote the last write.
    EXPECT_EQ(after.partySize, rounds);
    EXPECT_EQ(after.equipmentLength, 100 + rounds);
    EXPECT_EQ(after.enabledCampgrounds, std::vector<std::string>{"Upper Pines"});
}

}  // namespace
}  // namespace tarnbell::testing
