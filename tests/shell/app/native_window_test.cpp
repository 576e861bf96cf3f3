// The hub's face into the window models and the window's actions over the real hub.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/model/seen_state.h"
#include "core/openings/alert_sound.h"
#include "shell/account/views/account_popover_view.h"
#include "shell/app/app_delegate.h"
#include "shell/app/native_app_window.h"
#include "shell/scenery/vista_crossfade.h"
#include "shell/window/views/cart_status_panel.h"
#include "shell/window/views/email_preview_panel.h"
#include "shell/window/views/main_window_view.h"
#include "shell/window/views/window_header.h"
#include "shell/window/views/window_popover.h"
#include "shell/window/views/window_title_area.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/shell/window/fixed_measure.h"

namespace tarnbell::testing {
namespace {

// Fixture for the tests below: the window models are attached to the hub that HubTest provides, so
// a message pushed into the hub's channel can be checked by its effect on a model.
class NativeWindow : public HubTest {
  protected:
    // The face is attached to the hub before attachNativeWindow receives the pair, and the models
    // returned are kept for the whole test.
    NativeWindow() {
        models = inside([&] {
            face.attachTo(*hub);
            return attachNativeWindow(hub, face, std::make_shared<FixedMeasure>(1));
        });
    }
    // Dereferences models.window without a check, so it depends on the constructor having filled
    // models.
    WindowModel& model() { return *models.window; }
    // Tests read the models right after a push with no event loop turn in between, so the message
    // has to be applied before push returns. Messages sent from another thread go through post
    // instead.
    void push(PageMessage::Wire message) { hub->channel().push(message); }

    HubFace face;
    // Declared after face, so it is destroyed first, and both go before the HubTest part of the
    // object.
    NativeWindowModels models;
};

TEST_F(NativeWindow, PageMessagesChangeTheModelsAndMalformedOnesChangeNothing) {
    // A status without tone or text falls back to "idle" and an empty text.
    push({{"type", "status"}});
    EXPECT_EQ(models.scanning->tone(), "idle");
    EXPECT_EQ(models.scanning->statusText(), "");
    // One status message feeds two models: the window keeps the tone and the milestone text, the
    // scanning panel keeps the same text as its status.
    push({{"type", "status"}, {"tone", "busy"}, {"text", "Checking 3 campgrounds"}});
    EXPECT_EQ(model().tone(), "busy");
    EXPECT_EQ(model().milestoneText(), "Checking 3 campgrounds");
    EXPECT_EQ(models.scanning->statusText(), "Checking 3 campgrounds");

    // Pairs a message with a probe that returns true if the state it aims at has left its starting
    // value.
    struct Case {
        PageMessage::Wire message;
        std::function<bool()> changed;
    };
    // Each of the first seven lacks a field or gives one the wrong type, such as the text "yes" or
    // the number 1 for a boolean, or a plain string for the key list. The last two have no state
    // to probe and only have to be taken without trouble.
    const std::vector<Case> ignored = {
        {{{"type", "running"}}, [&] { return model().running(); }},
        {{{"type", "running"}, {"value", "yes"}}, [&] { return model().running(); }},
        {{{"type", "armed"}, {"value", 1}}, [&] { return model().armed(); }},
        {{{"type", "booking_state"}, {"keys", "a"}, {"active", true}},
         [&] { return !model().lockedBookKeys().empty(); }},
        {{{"type", "booking_state"}, {"keys", JSONValue::Array{"a"}}},
         [&] { return !model().lockedBookKeys().empty(); }},
        {{{"type", "update"}, {"version", "2.139.0"}},
         [&] { return model().update().has_value(); }},
        {{{"type", "watch_carted"}, {"campground", "C"}, {"site", "1"}, {"seconds", "x"}},
         [&] { return !model().held().empty(); }},
        {{{"type", "log"}, {"text", "x"}}, [&] { return false; }},
        {{}, [&] { return false; }},
    };
    // This must run before the valid messages below: the probes only mean something while running,
    // armed, the locks, the update and the held set are still at their defaults.
    for (const Case& c : ignored) {
        push(c.message);
        EXPECT_FALSE(c.changed());
    }

    push({{"type", "running"}, {"value", true}});
    EXPECT_TRUE(model().running());
    EXPECT_TRUE(models.scanning->running());
    // The message names differ from the model's in one case: "crazy" is what turns on
    // autoCheckout.
    push({{"type", "armed"}, {"value", true}});
    push({{"type", "silent"}, {"value", true}});
    push({{"type", "crazy"}, {"value", true}});
    EXPECT_TRUE(model().armed() && model().silent() && model().autoCheckout());
    // A missing state is read as "unknown" instead of being ignored.
    push({{"type", "auth"}});
    EXPECT_EQ(model().authState(), "unknown");
    push({{"type", "auth"}, {"state", "out"}});
    EXPECT_EQ(model().authState(), "out");
    // The same version without a url was ignored above, so an offer needs both fields.
    push({{"type", "update"}, {"version", "2.139.0"}, {"url", "https://example.org"}});
    EXPECT_EQ(model().update(), (WindowModel::UpdateOffer{"2.139.0", "https://example.org"}));
    // The keys of one booking become a single lock entry joined with a bar, so "a" and "b" give
    // "a|b" and not two entries. The error text in the same message goes to the banner.
    push({{"type", "booking_state"},
          {"keys", JSONValue::Array{"a", "b"}},
          {"active", true},
          {"error", "That site is gone."}});
    EXPECT_EQ(model().lockedBookKeys(), std::set<std::string>{"a|b"});
    EXPECT_EQ(model().actionError(), "That site is gone.");
    // The held entry is campground and site in lower case joined with a bar: "Upper Pines" and
    // "A12" give "upper pines|a12". Fractional seconds are accepted, unlike the text "x" above.
    push({{"type", "watch_carted"},
          {"campground", "Upper Pines"},
          {"site", "A12"},
          {"seconds", 3.6}});
    EXPECT_EQ(model().held(), std::set<std::string>{"upper pines|a12"});
    push({{"type", "watch_check"},
          {"campground", "Upper Pines"},
          {"month", "2027-01"},
          {"result", "sometimes"}});
    // Counted after the message with the unknown result, so the one extra line expected below
    // belongs to the "checked" message alone.
    size_t lines = model().activityFeed().lines().size();
    // The line is held back 0.3 s from its arrival; measured from before the push, so a busy
    // machine's delay before the check cannot eat into it.
    const double beforePush = model().clock()();
    push({{"type", "watch_check"},
          {"campground", "Upper Pines"},
          {"month", "2027-01"},
          {"result", "checked"}});
    ASSERT_EQ(model().activityFeed().lines().size(), lines + 1);
    const ActivityLine& check = model().activityFeed().lines().back();
    EXPECT_EQ(check.text, "Checked Upper Pines");
    // The small tolerance absorbs floating-point rounding: adding 0.3 to a clock value and
    // subtracting that value again can come out a hair under 0.3.
    EXPECT_GE(check.arrived - beforePush, 0.3 - 1e-9);
}

TEST_F(NativeWindow, PostsFromOtherThreadsArriveInOrderOnTheMainThread) {
    std::vector<std::string> seen;
    // Connected without a receiver object, the lambda runs in whichever thread emits the signal.
    // The vector needs no lock because the changes are applied on the main thread, which is also
    // where it is read.
    QObject::connect(models.scanning.get(), &ScanningPanelModel::changed,
                     [&] { seen.push_back(models.scanning->statusText()); });
    std::thread sender([&] {
        inside([&] {
            for (int i = 0; i < 50; ++i) {
                hub->channel().post(
                    PageMessage::Wire{{"type", "status"}, {"text", "s" + std::to_string(i)}});
            }
        });
    });
    // Joining blocks the main thread, so none of the fifty posts can be applied before the check
    // on the next line.
    sender.join();
    EXPECT_TRUE(seen.empty());  // posted, not applied off the main thread
    // With order kept, seeing the last text "s49" means the other 49 have been applied already.
    ASSERT_TRUE(spinUntil([&] { return models.scanning->statusText() == "s49"; }));
    // Exactly one change per post, with none merged or dropped. It is an ASSERT because the loop
    // below indexes up to 49.
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], "s" + std::to_string(i));
    }
    // Saved searches become watch rows; a search the rows cannot show is skipped.
    inside([&] {
        // The first entry is a bare string and the second an object with start, end and
        // campgrounds, so the single row at index 0 comes from the second.
        hub->channel().setSearchLines(
            {JSONValue("2027-01-10..2027-01-12"),
             JSONValue(JSONValue::Object{{"start", "2027-01-10"},
                                         {"end", "2027-01-12"},
                                         {"campgrounds", JSONValue::Array{"Upper Pines"}}})});
    });
    ASSERT_EQ(model().watchRows().size(), 1u);
    EXPECT_EQ(model().watchRows()[0].places, "Upper Pines");
}

TEST_F(NativeWindow, ActionsReachTheRealHub) {
    // Starting through the hub marks the window running through its own message.
    QVariantMap settings{
        {"enabled_campgrounds", QStringList{}},
        {"date_ranges", QVariantList{QVariantMap{{"start", "2027-01-10"},
                                                 {"end", "2027-01-12"},
                                                 {"campgrounds", QStringList{"Upper Pines"}}}}},
        {"auto_open", false},
        {"crazy_mode", false},
        {"crazy_rehearse", false},
        {"auto_sign_in", true},
        {"accessible_ok", false}};
    // The stored ranges are emptied first, which leaves the settings map passed to the call as the
    // source of the range being watched.
    inside([&] { SettingsStore::shared()->mutate([&](Settings& s) { s.dateRanges = {}; }); });
    ASSERT_EQ(call("start_watching", {settings}).value("ok"), QVariant(true));
    inside([&] { hub->channel().post(PageMessage::running(true)); });
    EXPECT_TRUE(model().running());

    // Without a booking browser the hub refuses the booking and the card is free again.
    Card card;
    card.campground = "Upper Pines";
    card.campgroundID = "232447";
    card.site = "12";
    // A key is the campground ID, the campsite number from the URL and one night, joined with
    // bars.
    card.keys = {"232447|12|2027-01-10"};
    card.url = service.origin() + "/camping/campsites/12";
    inside([&] { model().book(card); });
    EXPECT_EQ(model().actionError(),
              "The booking window is unavailable. Reopen TarnbellUSA, then try again.");
    // A lock left behind by a refused booking would keep the card from being booked again.
    EXPECT_TRUE(model().lockedBookKeys().empty());

    // Muting saves the preference quietly; unmuting plays the sound once.
    auto sound = std::make_shared<FakeSoundOutput>();
    // The fake only counts plays, and the lookup answers every sound name with the same file, so
    // the counts below do not depend on which sound is chosen.
    Sounds::install(sound, [](std::string_view) { return std::optional<std::string>("hawk.wav"); });
    inside([&] { model().mute(true); });
    EXPECT_TRUE(stored().silent);
    EXPECT_FALSE(model().actionError());
    EXPECT_TRUE(model().silent());
    EXPECT_EQ(sound->plays(), 0);
    inside([&] { model().mute(false); });
    EXPECT_FALSE(stored().silent);
    // The count is cumulative; it was still 0 after muting, so this one play comes from unmuting.
    EXPECT_EQ(sound->plays(), 1);

    // A preference that cannot be written shows the store's own sentence for the cause.
    std::filesystem::remove(folder.path("settings.json"));
    // A directory in the file's place makes the write fail even for a user whom file permissions
    // would not stop. The file has to be removed first, since a directory cannot be created over
    // it.
    std::filesystem::create_directories(folder.path("settings.json"));
    inside([&] { model().mute(true); });
    EXPECT_EQ(model().actionError(), SettingsStore::NOT_A_FILE_ERROR_TEXT);
    // The sound output is installed through a static call and would outlast this test, so the fake
    // is taken out again.
    Sounds::install(nullptr);

    // Stop reaches the hub; the window follows the hub's "running" false.
    inside([&] { model().stop(); });
    // Stopping takes effect later, so both the hub and the model are waited for; the model changes
    // only once the hub's message has arrived.
    EXPECT_TRUE(spinUntil([&] { return !hub->watchIsRunning(); }));
    EXPECT_TRUE(spinUntil([&] { return !model().running(); }));
}

TEST_F(NativeWindow, DamagedSettingsAreToldOnceInTheBannerNamingTheCopy) {
    // The text breaks off inside a key, so it cannot be parsed as JSON.
    const std::string damaged = R"({"party_size": 6, "account_)";
    {
        std::ofstream out(folder.path("settings.json"), std::ios::binary);
        out << damaged;
    }
    // This read is what discovers the damage: it yields default settings and leaves the recovery
    // copy searched for below.
    EXPECT_EQ(stored(), Settings());
    std::string copy;
    // The copy is found by its prefix because the rest of its name is not fixed.
    for (const auto& entry : std::filesystem::directory_iterator(folder.appDir())) {
        if (entry.path().filename().string().starts_with("settings.json.recovery-")) {
            copy = entry.path().string();
        }
    }
    ASSERT_FALSE(copy.empty());
    ASSERT_TRUE(spinUntil([&] { return model().actionError().has_value(); }));
    EXPECT_EQ(model().actionError(), SettingsStore::damagedFileNotice(copy));

    // Dismissed, it does not come back with later reads and saves.
    model().dismissError();
    stored();
    inside([&] { model().mute(true); });
    // This wait is expected to run out, so it gets a short limit of its own.
    EXPECT_FALSE(spinUntil([&] { return model().actionError().has_value(); }, 300));
}

TEST_F(NativeWindow, DamagedSeenOpeningsAreToldOnceInTheBannerNamingTheCopy) {
    // Valid JSON this time, but "keys" holds a string instead of a list.
    const std::string damaged = R"({"keys": "232447|12|2026-07-04", "opened": []})";
    {
        std::ofstream out(folder.path("seen_openings.json"), std::ios::binary);
        out << damaged;
    }
    // Stored from the watch's own thread, as after a sweep; then what that thread posted to the
    // main thread has run once `posted` is set.
    bool posted = false;
    // Binding to the folder's context lets the new thread work on this test's files. The flag is
    // set on the main thread, where spinUntil also reads it, so the two threads do not race for
    // it.
    const auto store = [&](const std::string& key) {
        posted = false;
        std::thread worker(folder.context()->bind([key, &posted] {
            saveSeen(std::vector{key});
            BridgeAPI::runOnMain([&posted] { posted = true; });
        }));
        worker.join();
        return spinUntil([&] { return posted; });
    };
    ASSERT_TRUE(store("232447|12|2026-07-05"));
    std::string copy;
    for (const auto& entry : std::filesystem::directory_iterator(folder.appDir())) {
        if (entry.path().filename().string().starts_with("seen_openings.json.recovery-")) {
            copy = entry.path().string();
        }
    }
    ASSERT_FALSE(copy.empty());
    // No further wait is needed, because store returns only after the notice posted ahead of its
    // flag has run.
    EXPECT_EQ(model().actionError(), SeenState::damagedFileNotice(copy));

    // Dismissed, it does not come back with later stores.
    model().dismissError();
    ASSERT_TRUE(store("232447|12|2026-07-06"));
    EXPECT_FALSE(model().actionError().has_value());
}

TEST_F(NativeWindow, ActionsAfterTheHubIsGone) {
    // The models do not keep the hub alive, so dropping the fixture's pointer leaves them without
    // one, and each action has to fall back to its own error text.
    hub.reset();
    Card card;
    card.keys = {"k"};
    model().book(card);
    EXPECT_EQ(model().actionError(), WindowModel::BOOKING_FAILED);
    model().mute(true);
    EXPECT_EQ(model().actionError(), WindowModel::MUTE_FAILED);
    model().stop();  // nothing happens
    // A call without a hub returns a result that says so, which callers can tell apart from an
    // ordinary refusal.
    EXPECT_TRUE(models.call("get_initial", {}).hubGone());
}

TEST_F(NativeWindow, TheMainWindowIsBuiltOnceHidesOnCloseAndComesBackFromTheTray) {
    inside([&] {
        NativeAppWindow window;
        // Answering for the tray here keeps the outcome independent of the desktop the test runs
        // on.
        window.setTrayShown([] { return true; });
        AppDelegate delegate(hub, face);
        // As the launch wires them: the tray's window commands reach the main window.
        delegate.nativeMainWindowOpener = [&window] { window.front(); };
        // The window is declared before the delegate and so outlives it, which keeps the reference
        // captured here valid for as long as the connection exists.
        QObject::connect(&delegate, &AppDelegate::openAccountRequested, &delegate,
                         [&window] { window.openAccount(); });
        delegate.installStatusItem();

        window.front();
        EXPECT_EQ(window.window(), nullptr) << "nothing to bring forward before the first show";

        // Launched with --autostart: built, but hidden until the user opens it.
        window.show(models, false);
        // A QPointer turns null when its object is deleted, so the later checks of built prove
        // that closing did not destroy the window.
        QPointer<NativeMainWindow> built = window.window();
        ASSERT_NE(built, nullptr);
        EXPECT_FALSE(built->isVisible());
        EXPECT_EQ(built->minimumSize(), QSize(1024, 672));
        EXPECT_EQ(built->size(), QSize(1024, 672));

        delegate.statusItem()->onOpen();
        EXPECT_TRUE(built->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(built, testing::HANG_MS));
        model().setRunning(true);
        EXPECT_EQ(built->view().phase(), WindowPhase::watching);

        // No frame of the desktop's: the landscape runs on beneath the window's own clear
        // strip, and the header starts below it.
        EXPECT_TRUE(built->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(built->windowTitle(), "TarnbellUSA");
        EXPECT_EQ(built->view().geometry(), QRect(0, 0, 1024, 672));
        EXPECT_EQ(built->view().vista()->geometry().top(), 0);
        EXPECT_EQ(built->titleArea().geometry(), QRect(0, 0, 1024, WindowTitleArea::HEIGHT));
        // Mapped to window coordinates, because the header's own position is relative to its
        // parent.
        EXPECT_EQ(built->view().header()->mapTo(built.data(), QPoint(0, 0)).y(),
                  WindowTitleArea::HEIGHT);
        QTest::mouseClick(built->titleArea().closeButton(), Qt::LeftButton);
        EXPECT_FALSE(built->isVisible()) << "its close button only hides it";
        EXPECT_TRUE(built);
        delegate.statusItem()->onOpen();
        EXPECT_TRUE(built->isVisible());

        // QWidget::close returns false when the close event is refused, which is how hiding
        // instead of closing shows up here.
        EXPECT_FALSE(built->close()) << "closing only hides";
        EXPECT_FALSE(built->isVisible());
        EXPECT_TRUE(built);
        window.show(models, false);
        EXPECT_FALSE(built->isVisible()) << "a later show without activation does nothing";

        // A plain label stands in for the account panel, so this part tests only that the tray
        // command shows the window and opens the popover.
        built->view().setPopoverContent(WindowPopoverKind::account, [](QWidget* parent) {
            return new QLabel(QStringLiteral("account"), parent);
        });
        delegate.statusItem()->onAccount();
        EXPECT_EQ(window.window(), built.data()) << "the same window";
        EXPECT_TRUE(built->isVisible());
        EXPECT_EQ(built->view().phase(), WindowPhase::watching) << "with its state";
        EXPECT_TRUE(built->view().popoverShown(WindowPopoverKind::account));
        built->view().setPopoverShown(WindowPopoverKind::account, false);
    });
}

// On a desktop without a tray nothing could bring a hidden window back: an --autostart launch
// starts it minimised, and closing it minimises it, so the taskbar keeps it in reach. A tray
// that appears later is followed.
TEST_F(NativeWindow, WithoutATrayTheWindowIsMinimisedInsteadOfHidden) {
    inside([&] {
        // Captured by reference, so changing it later alters the answer; the window has to ask
        // again at each close instead of remembering the first reply.
        bool tray = false;
        NativeAppWindow window;
        window.setTrayShown([&tray] { return tray; });

        window.show(models, false);
        QPointer<NativeMainWindow> built = window.window();
        ASSERT_NE(built, nullptr);
        // Qt counts a minimised window as visible, so both this and isMinimized hold at once.
        EXPECT_TRUE(built->isVisible()) << "reachable from the taskbar";
        EXPECT_TRUE(built->isMinimized());

        window.front();
        EXPECT_FALSE(built->isMinimized());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(built, testing::HANG_MS));
        QTest::mouseClick(built->titleArea().closeButton(), Qt::LeftButton);
        EXPECT_TRUE(built->isVisible());
        EXPECT_TRUE(built->isMinimized());
        window.front();
        EXPECT_FALSE(built->isMinimized());

        tray = true;
        EXPECT_FALSE(built->close());
        EXPECT_FALSE(built->isVisible()) << "with a tray, closing hides it again";
    });
}

TEST_F(NativeWindow, TheHeadersPopoversHoldTheirPanelsAndDoneClosesThem) {
    inside([&] {
        NativeAppWindow window;
        window.show(models, true);
        MainWindowView& view = window.window()->view();
        // Clicks the panel's real button. If there were none, nothing would be clicked and the
        // popover would still be open at the check that follows.
        auto done = [](QWidget* panel) {
            for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
                if (button->text() == "Done") {
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        };
        model().setRunning(true);  // the dark scheme
        view.setPopoverShown(WindowPopoverKind::cartStatus, true);
        auto* cart =
            qobject_cast<CartStatusPanel*>(view.popover(WindowPopoverKind::cartStatus)->content());
        // The cast gives null if the popover holds another kind of panel, so this checks the type
        // as well as guarding the calls below.
        ASSERT_NE(cart, nullptr);
        EXPECT_EQ(cart->title(), "Cart");
        // Lightness runs from 0 to 255, so anything above 128 is in the lighter half.
        EXPECT_GT(cart->ink().lightness(), 128) << "light text on the dark sheet";
        done(cart);
        EXPECT_FALSE(view.popoverShown(WindowPopoverKind::cartStatus));

        view.setPopoverShown(WindowPopoverKind::emailPreview, true);
        auto* email = qobject_cast<EmailPreviewPanel*>(
            view.popover(WindowPopoverKind::emailPreview)->content());
        ASSERT_NE(email, nullptr);
        EXPECT_EQ(email->selection(), 0);
        done(email);
        EXPECT_FALSE(view.popoverShown(WindowPopoverKind::emailPreview));

        // The account popover follows the sign-in state while it is open.
        view.setPopoverShown(WindowPopoverKind::account, true);
        auto* account =
            qobject_cast<AccountPopoverView*>(view.popover(WindowPopoverKind::account)->content());
        ASSERT_NE(account, nullptr);
        EXPECT_FALSE(account->showsSignedIn());
        push({{"type", "auth"}, {"state", "in"}});
        // Read through the pointer taken before the message, so the open panel itself has to
        // update; replacing it with a new one would not do.
        EXPECT_TRUE(account->showsSignedIn());
        view.setPopoverShown(WindowPopoverKind::account, false);
    });
}

}  // namespace
}  // namespace tarnbell::testing
