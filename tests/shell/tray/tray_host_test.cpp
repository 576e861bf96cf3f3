// The tray item and the main window follow the desktop's StatusNotifier host as it comes and
// goes while the application runs: a stand-in panel on a private session bus, beside an X display
// that has no tray of its own, and the delegate and the window wired as the launch wires them.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "shell/app/app_delegate.h"
#include "shell/app/native_app_window.h"
#include "tests/scenario_support/standin_tray_host.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {
namespace {

class TrayHost : public HubTest {
  protected:
    TrayHost() {
        models = inside([&] {
            face.attachTo(*hub);
            return attachNativeWindow(hub, face);
        });
    }

    HubFace face;
    NativeWindowModels models;
};

using Panel = std::optional<StandinTrayHost>;

// The delegate and the main window wired as the launch wires them, the window shown as the
// launch shows it (`activate` false under --autostart).
struct Launched {
    Launched(const std::shared_ptr<BridgeAPI>& hub, const HubFace& face,
             const NativeWindowModels& models, bool activate)
        : delegate(hub, face) {
        window.setTrayShown([this] { return delegate.trayShown(); });
        QObject::connect(&delegate, &AppDelegate::trayShownChanged, &delegate,
                         [this] { window.trayChanged(); });
        delegate.installStatusItem();
        trayAtLaunch = delegate.trayShown();
        window.show(models, activate);
        built = window.window();
    }
    // Launched without a tray: the window waits minimised, where the taskbar keeps it in reach.
    bool waitingWithinReach() const {
        return !trayAtLaunch && built && built->isVisible() && built->isMinimized();
    }
    AppDelegate delegate;
    NativeAppWindow window;
    bool trayAtLaunch = false;
    QPointer<NativeMainWindow> built;
};

// Launched before the panel, as an application started at login often is, with the window
// hidden (--autostart): no tray, so the window waits minimised. The panel comes: the item
// registers with it, and the window goes to the tray. The panel goes: the hidden window comes
// back within reach, and closing it minimises it. The panel comes back: the tray again.
TEST_F(TrayHost, AHostThatComesLaterGetsTheItemAndTheWindowFollowsItBothWays) {
    struct Way {
        const char* label;
        std::function<void(Panel&)> before, arrive, leave;
    };
    const Way ways[] = {
        {"the panel starts after the application", [](Panel&) {},
         [](Panel& panel) { panel.emplace(); }, [](Panel& panel) { panel.reset(); }},
        {"a host registers with a watcher that was there first",
         [](Panel& panel) { panel.emplace(false); },
         [](Panel& panel) { panel->setHostRegistered(true); },
         [](Panel& panel) { panel->setHostRegistered(false); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        inside([&] {
            Panel panel;
            way.before(panel);
            Launched app(hub, face, models, false);
            ASSERT_TRUE(app.waitingWithinReach());

            const auto inTray = [&] {
                return !panel->watcher.items().empty() && !app.built->isVisible();
            };
            way.arrive(panel);
            ASSERT_TRUE(QTest::qWaitFor(inTray, HANG_MS))
                << "registered items: " << panel->watcher.items().size()
                << ", window shown: " << app.built->isVisible();
            EXPECT_TRUE(app.delegate.trayShown());
            app.window.front();
            EXPECT_TRUE(app.built->isVisible() && !app.built->isMinimized());
            EXPECT_FALSE(app.built->close());
            EXPECT_FALSE(app.built->isVisible()) << "the tray brings it back now";

            way.leave(panel);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return app.built->isVisible() && app.built->isMinimized(); }, HANG_MS))
                << "hidden with no tray to bring it back";
            EXPECT_FALSE(app.delegate.trayShown());
            app.window.front();
            EXPECT_FALSE(app.built->close());
            EXPECT_TRUE(app.built->isVisible() && app.built->isMinimized())
                << "closing minimises again";

            way.arrive(panel);
            ASSERT_TRUE(QTest::qWaitFor(inTray, HANG_MS))
                << "registered items: " << panel->watcher.items().size()
                << ", window shown: " << app.built->isVisible();
            EXPECT_TRUE(app.delegate.trayShown());
        });
    }
}

// A window the user brought back and minimised is theirs: a tray that comes later leaves it
// where it is.
TEST_F(TrayHost, AWindowTheUserMinimisedStaysWhenTheTrayComes) {
    inside([&] {
        Launched app(hub, face, models, true);
        ASSERT_NE(app.built, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.built, HANG_MS));
        app.built->showMinimized();

        Panel panel;
        panel.emplace();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.delegate.trayShown(); }, HANG_MS));
        EXPECT_TRUE(app.built->isVisible() && app.built->isMinimized());
        EXPECT_FALSE(app.built->close());
        EXPECT_FALSE(app.built->isVisible()) << "closed, it goes to the tray";
    });
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A stand-in for an X display's own system tray, on a connection of its own: it takes the
// screen's tray selection and announces itself on the root window as a starting tray does, and
// hears the toolkit ask it to dock an icon.
class StandinXTray {
  public:
    StandinXTray() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t root = screen->root;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t selection = internAtom(connection_, "_NET_SYSTEM_TRAY_S0");
        opcode_ = internAtom(connection_, "_NET_SYSTEM_TRAY_OPCODE");
        xcb_set_selection_owner(connection_, window_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t announce{};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = root;
        announce.type = internAtom(connection_, "MANAGER");
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = selection;
        announce.data.data32[2] = window_;
        xcb_send_event(connection_, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announce));
        xcb_flush(connection_);
    }
    ~StandinXTray() { xcb_disconnect(connection_); }

    // Whether an icon has asked to dock by now (reads what has arrived, never waits).
    bool dockRequested() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // SYSTEM_TRAY_REQUEST_DOCK is opcode 0.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == opcode_ &&
                message->data.data32[1] == 0)
                docked_ = true;
            std::free(event);
        }
        return docked_;
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    xcb_atom_t opcode_ = XCB_ATOM_NONE;
    bool docked_ = false;
};

// A desktop whose only tray is the X display's own, started after the application: the item
// docks into it once it starts, and the window waiting minimised for want of a tray goes to it.
// Alone in its process (see CMakeLists.txt): the toolkit picks its kind of tray only once.
TEST_F(TrayHost, XTrayThatStartsLaterGetsTheItem) {
    inside([&] {
        Launched app(hub, face, models, false);
        ASSERT_TRUE(app.waitingWithinReach());

        StandinXTray tray;
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray.dockRequested(); }, HANG_MS))
            << "the icon never asked to dock";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.built->isVisible(); }, HANG_MS));
        EXPECT_TRUE(app.delegate.trayShown());
        app.window.front();
        EXPECT_FALSE(app.built->close());
        EXPECT_FALSE(app.built->isVisible()) << "the tray brings it back now";
    });
}

}  // namespace
}  // namespace tarnbell::testing
