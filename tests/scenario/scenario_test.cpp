// The application as a user meets it: the real tarnbell process on a virtual X display with its
// own data folder, a private session bus with stand-ins for the desktop's notification server and
// tray host and a keyring of its own, and the imitation reservation service and booking site
// behind one origin on 127.0.0.1. The run is driven only through what the process shows: its tray
// item's menu (pressed as a panel does), real mouse and keyboard events on its windows, and read
// back through the accessibility bus, the tray's tooltip and the notifications it posts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/model/settings_store.h"
#include "tests/platform_desktop/standin_services.h"
#include "tests/scenario_support/accessibility_reader.h"
#include "tests/scenario_support/application_run.h"
#include "tests/scenario_support/private_keyring.h"
#include "tests/scenario_support/standin_tray_host.h"
#include "tests/scenario_support/x_input.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell::testing {
namespace {

const QString APPLICATION = QStringLiteral("TarnbellUSA");

// The desktop every run shares: the display and the bus come first, so that this process's own
// connections and the commands it runs (xdotool, gdbus) meet the application's.
struct Desktop {
    XvfbDisplay display;
    PrivateBus bus;
    Desktop() {
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }
};
Desktop* desktop = nullptr;

// How long anything the process shows may take before the wait counts as a hang: a sanitizer
// build bringing up the window and the booking browser on two busy cores is slow.
const std::chrono::milliseconds HANG{HANG_MS};

// Waits up to `limit` for `done`, checking every 100 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = HANG) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string logOf(const ApplicationProcess& app) {
    std::ifstream in(app.logFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

std::vector<std::string> applicationEnvironment() {
    return {
        // The toolkit speaks to the accessibility bus without waiting for a screen reader.
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
        // The browser engine is not built with the sanitizers (see the browser tests).
        "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0",
    };
}

// What the accessibility bus shows of the application, for a failure's message.
std::string shown(const AccessibilityReader& reader) {
    std::string text;
    for (const AccessibleElement& element : reader.elements(APPLICATION)) {
        if (element.showing && !element.name.isEmpty()) {
            text += "[" + element.name.toStdString() + "] (" + element.role.toStdString() + ") " +
                    element.description.toStdString() + "\n";
        }
    }
    return text;
}

// Next month's `day` as the calendar names it ("Sunday, 10 January 2027" or "Sunday, January
// 10, 2027", by locale) and as a night ("2027-01-10").
struct Day {
    int year = 0;
    int month = 0;
    int day = 0;
    std::string night() const {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        return text;
    }
    bool names(const QString& name) const {
        static const char* const months[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
        const QString number = QString::number(day);
        return name.contains(QString::number(year)) &&
               name.contains(QLatin1String(months[month - 1])) &&
               (name.contains(QLatin1Char(' ') + number + QLatin1Char(' ')) ||
                name.contains(QLatin1Char(' ') + number + QLatin1Char(',')));
    }
};

Day nextMonth(int day) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    Day next;
    next.year = local.tm_year + 1900 + (local.tm_mon == 11 ? 1 : 0);
    next.month = local.tm_mon == 11 ? 1 : local.tm_mon + 2;
    next.day = day;
    return next;
}

std::optional<AccessibleElement> dayCell(const AccessibilityReader& reader, const Day& day) {
    for (const AccessibleElement& element : reader.elements(APPLICATION)) {
        if (element.showing && element.role == QStringLiteral("check box") &&
            day.names(element.name)) {
            return element;
        }
    }
    return std::nullopt;
}

// Clicks the showing element named `name` once it shows.
::testing::AssertionResult click(const AccessibilityReader& reader, const QString& name,
                                 const QString& role = QStringLiteral("push button"),
                                 std::chrono::milliseconds limit = HANG) {
    std::optional<AccessibleElement> element;
    if (!eventually([&] { return (element = reader.find(APPLICATION, name, role)).has_value(); },
                    limit)) {
        return ::testing::AssertionFailure() << name.toStdString() << " never showed:\n"
                                             << shown(reader);
    }
    clickCentre(element->extents);
    return ::testing::AssertionSuccess();
}

// Answers the quit alert with "Quit", as a user does, and expects the process to end well.
void quitThroughTheAlert(const AccessibilityReader& reader, ApplicationProcess& app) {
    std::optional<AccessibleElement> quit;
    ASSERT_TRUE(eventually(
        [&] {
            return reader.findContaining(APPLICATION, QStringLiteral("Stop watching and quit?"))
                       .has_value() &&
                   (quit = reader.find(APPLICATION, QStringLiteral("Quit"),
                                       QStringLiteral("push button")))
                       .has_value();
        },
        HANG))
        << "the quit alert did not show";
    ASSERT_TRUE(clickCentre(quit->extents));
    const std::optional<int> status = app.process().wait(HANG);
    ASSERT_TRUE(status) << "the process did not end";
    EXPECT_EQ(*status, 0);
}

// The accessibility bus that `bus` starts and names; empty when it names none.
QString accessibilityAddressOf(const PrivateBus& bus) {
    const QString name = QStringLiteral("session ") + QString::fromStdString(bus.address());
    QDBusConnection session =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name);
    const QDBusMessage reply =
        session.call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, HANG_MS);
    QDBusConnection::disconnectFromBus(name);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first().toString()
               : QString();
}

// Whether the bus that `address` names answers there (D-Bus refuses a connection to a server
// other than the one the address's guid names).
bool answersAt(const QString& address) {
    const QString name = QStringLiteral("probe ") + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    const bool answers = bus.isConnected() && bus.call(QDBusMessage::createMethodCall(
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("GetId")),
                                                       QDBus::Block, HANG_MS)
                                                      .type() == QDBusMessage::ReplyMessage;
    QDBusConnection::disconnectFromBus(name);
    return answers;
}

// Runs of this program side by side (or beside the user's own desktop) each read their own
// application: the accessibility bus a private session bus starts still answers at the address
// it gave once another private session bus has started its own.
TEST(PrivateDesktop, EachSessionBusKeepsAnAccessibilityBusOfItsOwn) {
    PrivateBus first;
    PrivateBus second;
    const QString firstAddress = accessibilityAddressOf(first);
    const QString secondAddress = accessibilityAddressOf(second);
    ASSERT_FALSE(firstAddress.isEmpty());
    ASSERT_FALSE(secondAddress.isEmpty());
    EXPECT_NE(firstAddress, secondAddress);
    EXPECT_TRUE(answersAt(firstAddress)) << firstAddress.toStdString();
    EXPECT_TRUE(answersAt(secondAddress)) << secondAddress.toStdString();
}

TEST(Scenario, WatchFindsAnOpeningAndTheUserQuitsThroughTheAlert) {
    StandinHost standins;
    standins.serveNotifications();
    standins.serveScreenSaver();
    StandinTrayHost tray;
    ImitationOrigin origin;
    TempAppFolder folder;
    const std::string firstNight = summerNight(10);
    saveSearch(folder, firstNight, summerNight(12), "Upper Pines");

    ApplicationProcess app(TARNBELL_EXECUTABLE, folder, origin.front.origin(), {},
                           applicationEnvironment());

    // The tray item, as the panel shows it: the application's name and no openings yet.
    const std::optional<TrayItem> item = TrayItem::await(tray, HANG_MS);
    ASSERT_TRUE(item) << logOf(app);
    EXPECT_EQ(item->tooltip().rfind("TarnbellUSA", 0), 0u) << item->tooltip();
    ASSERT_TRUE(eventually([&] { return origin.firstPage(app.startedAt()).has_value(); }))
        << "the booking browser never loaded the site";

    // Start watching the saved search from the tray's menu.
    ASSERT_TRUE(item->press("Start Watching")) << "menu: " << item->menuLabels().size();
    ASSERT_TRUE(eventually([&] { return origin.months.requests() > 0; })) << logOf(app);
    EXPECT_TRUE(eventually([&] {
        const auto labels = item->menuLabels();
        return std::find(labels.begin(), labels.end(), "Stop Watching") != labels.end();
    }));

    // The service publishes an opening: a notification, and the tray counts it.
    origin.months.open("100", firstNight);
    ASSERT_TRUE(eventually(
        [&] {
            for (const Notice& notice : standins.notifications.notices()) {
                if (notice.summary == QStringLiteral("Campsite opening")) {
                    return true;
                }
            }
            return false;
        },
        HANG))
        << logOf(app);
    EXPECT_TRUE(eventually([&] { return item->tooltip().rfind("TarnbellUSA 1", 0) == 0; }))
        << item->tooltip();

    // Quit while watching: the alert asks first; "Quit" ends the process and clears the dates.
    std::optional<AccessibilityReader> reader = AccessibilityReader::connect();
    ASSERT_TRUE(reader) << "no accessibility bus";
    // A press the bus did not carry (a busy machine) is pressed again, as a user clicks again.
    ASSERT_TRUE(eventually([&] { return item->press("Quit"); }, HANG)) << logOf(app);
    ASSERT_NO_FATAL_FAILURE(quitThroughTheAlert(*reader, app));
    EXPECT_TRUE(folder.run([] { return SettingsStore::shared()->load().dateRanges.empty(); }));
    EXPECT_FALSE(std::filesystem::exists(folder.path("seen_openings.json")));
}

// The account the imitation booking site knows, typed into the account popover.
const std::string EMAIL = "camper@example.com";
const std::string PASSWORD = "Half Dome, 8.8 mi!";

// Brings the application's windows other than the booking browser forward, as a window manager
// does when the user clicks one (the virtual display has none): signing in and a grab bring the
// booking browser up over the main window.
bool raiseMainWindow(const ApplicationProcess& app) {
    bool raised = false;
    for (const std::string& window : app.visibleWindows()) {
        if (ApplicationProcess::windowTitle(window) != "Recreation.gov") {
            raised |= runCommand({"xdotool", "windowraise", window}).status == 0;
        }
    }
    return raised;
}

bool noticed(StandinHost& standins, std::size_t count) {
    std::size_t seen = 0;
    for (const Notice& notice : standins.notifications.notices()) {
        seen += notice.summary == QStringLiteral("Campsite opening") ? 1 : 0;
    }
    return seen >= count;
}

bool menuHas(const TrayItem& item, const std::string& label) {
    const auto labels = item.menuLabels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Types `text` into the showing field named `name`, replacing what it held.
::testing::AssertionResult typeInto(const AccessibilityReader& reader, const QString& name,
                                    const std::string& text) {
    std::optional<AccessibleElement> field;
    if (!eventually(
            [&] {
                for (const AccessibleElement& element : reader.elements(APPLICATION)) {
                    if (element.showing && element.name == name &&
                        (element.role == QStringLiteral("text") ||
                         element.role == QStringLiteral("password text") ||
                         element.role == QStringLiteral("entry"))) {
                        field = element;
                        return true;
                    }
                }
                return false;
            },
            HANG)) {
        return ::testing::AssertionFailure() << name.toStdString() << " never showed:\n"
                                             << shown(reader);
    }
    clickCentre(field->extents);
    pressKey("ctrl+a");
    typeText(text);
    return ::testing::AssertionSuccess();
}

TEST(Scenario, AComposedSearchIsWatchedThenArmedAndHoldsASecondOpeningInTheCart) {
    StandinHost standins;
    standins.serveNotifications();
    standins.serveScreenSaver();
    StandinTrayHost tray;
    TempAppFolder folder;
    PrivateKeyring keyring(folder.root() + "/keyring");
    ASSERT_TRUE(keyring.serving()) << "gnome-keyring did not come up";
    ImitationBookingSite::Script site;
    site.accountEmail = EMAIL;
    site.accountPassword = PASSWORD;
    ImitationOrigin origin(site);

    ApplicationProcess app(TARNBELL_EXECUTABLE, folder, origin.front.origin(), {},
                           applicationEnvironment());
    std::optional<AccessibilityReader> reader = AccessibilityReader::connect();
    ASSERT_TRUE(reader) << "no accessibility bus";

    const std::optional<TrayItem> item = TrayItem::await(tray, HANG_MS);
    ASSERT_TRUE(item) << logOf(app);

    // Compose the search by input alone: next month's 10th and 11th nights at Upper Pines. The
    // window may come up well after the tray item on a busy machine.
    const Day checkIn = nextMonth(10);
    const Day lastNight = nextMonth(11);
    const Day checkOut = nextMonth(12);
    ASSERT_TRUE(click(*reader, QStringLiteral("Nights"), QStringLiteral("push button"), HANG));
    ASSERT_TRUE(click(*reader, QStringLiteral("Next month")));
    std::optional<AccessibleElement> cell;
    ASSERT_TRUE(eventually([&] { return (cell = dayCell(*reader, checkIn)).has_value(); }, HANG))
        << shown(*reader);
    clickCentre(cell->extents);
    ASSERT_TRUE(eventually([&] { return (cell = dayCell(*reader, checkOut)).has_value(); }, HANG));
    clickCentre(cell->extents);
    pressKey("Escape");
    ASSERT_TRUE(click(*reader, QStringLiteral("Campground"), QStringLiteral("text")));
    pressKey("ctrl+a");
    typeText("Upper Pines");
    pressKey("Return");
    ASSERT_TRUE(click(*reader, QStringLiteral("Add")));
    ASSERT_TRUE(click(*reader, QStringLiteral("Start Watching")));

    // The watch runs on the composed search: the service is asked for that campground and month,
    // and the sky names the search.
    char month[16];
    std::snprintf(month, sizeof month, "%04d-%02d", checkIn.year, checkIn.month);
    ASSERT_TRUE(eventually([&] {
        for (const ImitationRequest& request : origin.service.requests()) {
            if (request.path.find("/campground/232447/month") != std::string::npos &&
                request.query.find(std::string("start_date=") + month) != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << logOf(app)
        << shown(*reader);
    EXPECT_TRUE(eventually([&] {
        return reader->findContaining(APPLICATION, QStringLiteral("Upper Pines")).has_value();
    })) << shown(*reader);

    // Site 044 opens for the whole stay (the search asks for both nights): its card in the
    // window, a notification and the tray's count.
    origin.months.open("100", checkIn.night());
    origin.months.open("100", lastNight.night());
    ASSERT_TRUE(eventually([&] { return noticed(standins, 1); }, HANG)) << logOf(app);
    EXPECT_TRUE(eventually([&] {
        return reader
            ->findContaining(APPLICATION, QStringLiteral("Upper Pines Campground \u00B7 Site 044"))
            .has_value();
    })) << shown(*reader);
    EXPECT_TRUE(eventually([&] { return item->tooltip().rfind("TarnbellUSA 1", 0) == 0; }))
        << item->tooltip();

    // Stopping from the window ends the watch.
    ASSERT_TRUE(click(*reader, QStringLiteral("Stop")));
    ASSERT_TRUE(eventually([&] { return menuHas(*item, "Start Watching"); }, HANG))
        << shown(*reader) << logOf(app);
    const std::size_t asked = origin.months.requests();
    origin.months.close("100", checkIn.night());
    origin.months.close("100", lastNight.night());

    // Sign in through the account popover: the password goes to the keyring, and the booking
    // browser signs in on the site's log-in page.
    ASSERT_TRUE(click(*reader, QStringLiteral("Sign in")));
    ASSERT_TRUE(typeInto(*reader, QStringLiteral("Email"), EMAIL));
    ASSERT_TRUE(typeInto(*reader, QStringLiteral("Password"), PASSWORD));
    ASSERT_TRUE(click(*reader, QStringLiteral("Sign In")));
    // Signed in: the header no longer offers to sign in, and the composer offers arming.
    ASSERT_TRUE(eventually(
        [&] {
            return reader->find(APPLICATION, QStringLiteral("Watch only")).has_value() &&
                   !reader->find(APPLICATION, QStringLiteral("Sign in")).has_value();
        },
        HANG))
        << shown(*reader) << logOf(app);
    bool accepted = false;
    for (const auto& request : origin.site.signInRequests()) {
        accepted |= request.email == EMAIL && request.accepted;
    }
    EXPECT_TRUE(accepted);
    EXPECT_EQ(keyring.secrets({{QStringLiteral("service"), QStringLiteral("TarnbellUSA-RecGov")},
                               {QStringLiteral("account"), QString::fromStdString(EMAIL)}}),
              std::vector<QString>{QString::fromStdString(PASSWORD)});
    pressKey("Escape");
    // Nothing was looked at while stopped.
    EXPECT_EQ(origin.months.requests(), asked);

    // Start Watching while signed in arms automatic add-to-cart.
    EXPECT_TRUE(raiseMainWindow(app));
    ASSERT_TRUE(click(*reader, QStringLiteral("Start Watching")));
    ASSERT_TRUE(eventually([&] { return menuHas(*item, "Stop Watching"); })) << shown(*reader);
    EXPECT_TRUE(eventually([&] { return item->tooltip().find("\u25CB") != std::string::npos; }))
        << item->tooltip();
    ASSERT_TRUE(eventually([&] { return origin.months.requests() > asked; }));

    // Site 045 opens: the booking browser puts it in the cart and the hold is verified.
    origin.months.open("101", checkIn.night());
    origin.months.open("101", lastNight.night());
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& held : origin.site.cart()) {
                if (held.campsiteID == "101" && held.start == checkIn.night() &&
                    held.end == checkOut.night()) {
                    return true;
                }
            }
            return false;
        },
        HANG))
        << shown(*reader) << logOf(app);
    // The booking window stays up with the held cart (its page's text is not on the
    // accessibility bus: the browser engine exposes an empty document there).
    EXPECT_TRUE(eventually([&] {
        for (const std::string& window : app.visibleWindows()) {
            if (ApplicationProcess::windowTitle(window) == "Recreation.gov") {
                return true;
            }
        }
        return false;
    }));

    // The tray shows the hold, and the cart popover tells what was verified and how long the
    // hold lasts.
    EXPECT_TRUE(eventually([&] { return item->tooltip().rfind("TarnbellUSA \u25CF", 0) == 0; }))
        << item->tooltip();
    // A click that lands while the booking browser comes up again is lost; the user clicks again
    // (a popover that shows late is waited for long enough that a second click does not close it).
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        EXPECT_TRUE(raiseMainWindow(app));
        ASSERT_TRUE(click(*reader, QStringLiteral("Cart \u00B7 Review")));
        opened = eventually(
            [&] { return reader->find(APPLICATION, QStringLiteral("Cart status")).has_value(); },
            std::chrono::seconds(30));
    }
    ASSERT_TRUE(opened) << shown(*reader);
    EXPECT_TRUE(eventually([&] {
        return reader->find(APPLICATION, QStringLiteral("In cart"), QStringLiteral("label"))
                   .has_value() &&
               reader
                   ->find(APPLICATION, QStringLiteral("A matching cart was verified. Finish "
                                                      "your reservation in Recreation.gov."))
                   .has_value() &&
               reader->findContaining(APPLICATION, QStringLiteral("Observed hold: about 1"))
                   .has_value();
    })) << shown(*reader);
    ASSERT_TRUE(click(*reader, QStringLiteral("Done")));

    // Quit while watching, by the keyboard: the alert asks first; "Quit" ends the process.
    EXPECT_TRUE(eventually(
        [&] { return !reader->find(APPLICATION, QStringLiteral("Cart status")).has_value(); }));
    pressKey("ctrl+q");
    ASSERT_NO_FATAL_FAILURE(quitThroughTheAlert(*reader, app));
}

}  // namespace
}  // namespace tarnbell::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tarnbell::testing::Desktop shared;
    tarnbell::testing::desktop = &shared;
    QCoreApplication qt(argc, argv);
    return RUN_ALL_TESTS();
}
