/*
 * Plays the desktop panel's part for tray icons: it owns the watcher name on the session bus,
 * records the items that register, and reads and presses their menus. The watcher object lives in
 * a thread of its own and answers applications there, while the run polls the recorded items
 * through `TrayItem::await`. A mutex guards the item list between the two. Once an item is found,
 * its menu and tooltip are reached by running gdbus and parsing the text it prints.
 */
#include "tests/scenario_support/standin_tray_host.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/support/child_process.h"

namespace tarnbell::testing {

namespace {

const QString WATCHER_SERVICE = QStringLiteral("org.kde.StatusNotifierWatcher");
// Qt keeps connections by name; the destructor uses the same name to drop this one.
const QString CONNECTION_NAME = QStringLiteral("tarnbell-tray-host");

// The quoted strings of a GVariant text as gdbus prints it, unescaped, in order.
std::vector<std::string> quotedStrings(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // GVariant text uses double quotes when a string contains an apostrophe, so only the quote
        // that opened a string closes it: "it's" in double quotes stays one string.
        const char quote = text[i];
        if (quote != '\'' && quote != '"') {
            continue;
        }
        std::string value;
        std::size_t j = i + 1;
        for (; j < text.size() && text[j] != quote; ++j) {
            if (text[j] == '\\' && j + 1 < text.size()) {
                ++j;
                // A backslash followed by n or t becomes a newline or a tab; before another
                // character, such as a quote, the backslash is dropped.
                value += text[j] == 'n' ? '\n' : text[j] == 't' ? '\t' : text[j];
            } else {
                value += text[j];
            }
        }
        out.push_back(value);
        // Goes on after the closing quote, which would otherwise be taken for the start of a new
        // string. Empty strings are kept, so positions in the result match positions in the text.
        i = j;
    }
    return out;
}

CommandOutput gdbusCall(const std::string& service, const std::string& path,
                        const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", service, "--object-path",
                                  path, "--method", method,
                                  // Arguments such as -1 are values, not options.
                                  "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv);
}

struct MenuEntry {
    int id = 0;
    std::string label;
};

std::vector<MenuEntry> menuEntries(const std::string& service, const std::string& path) {
    // A panel announces that it is about to show the menu, then reads its layout.
    gdbusCall(service, path, "com.canonical.dbusmenu.AboutToShow", {"0"});
    // Asks from the root (0), through all levels (-1), for all properties (an empty list). The
    // list is written with its type because gdbus cannot infer one from empty brackets.
    const CommandOutput layout =
        gdbusCall(service, path, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "@as []"});
    std::vector<MenuEntry> entries;
    // Matches an item's id and its property dictionary, up to the first brace: (5, {'label':
    // <'Quit'>} gives 5 and the label property. Nested items match in turn, so submenu entries
    // land in the same flat list.
    static const std::regex item(R"(\((\d+), \{([^{}]*)\})");
    for (auto it = std::sregex_iterator(layout.output.begin(), layout.output.end(), item);
         it != std::sregex_iterator(); ++it) {
        const std::string properties = (*it)[2].str();
        const std::size_t label = properties.find("'label': <");
        // The root and other items without a label are passed over, as are separators, since
        // neither can be pressed by name.
        if (label == std::string::npos || properties.find("'separator'") != std::string::npos) {
            continue;
        }
        // The text is cut after the property's key, so the first quoted string left is the label
        // itself.
        const std::vector<std::string> texts =
            quotedStrings(properties.substr(label + std::string("'label': <").size()));
        if (!texts.empty()) {
            entries.push_back({std::stoi((*it)[1].str()), texts.front()});
        }
    }
    return entries;
}

}  // namespace

QStringList StandinStatusNotifierWatcher::registeredItems() {
    std::lock_guard lock(mutex_);
    QStringList list;
    for (const std::string& item : items_) {
        list.push_back(QString::fromStdString(item));
    }
    return list;
}

// Returns a copy, so the caller can go through it without the lock while further items register.
std::vector<std::string> StandinStatusNotifierWatcher::items() {
    std::lock_guard lock(mutex_);
    return items_;
}

void StandinStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service) {
    // An item may pass its object path instead of a bus name; then its bus name is the sender.
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    std::lock_guard lock(mutex_);
    // Registrations are appended in order of arrival, repeats included; the `skip` of
    // `TrayItem::await` counts on that order.
    items_.push_back(name.toStdString());
}

void StandinStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {}

StandinTrayHost::StandinTrayHost(bool hostRegistered)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, CONNECTION_NAME)) {
    // Set before the object is on the bus, so the first client to ask already reads the chosen
    // value.
    watcher.hostRegistered_ = hostRegistered;
    thread_.setObjectName(QStringLiteral("tray-host"));
    thread_.start();
    // Calls are then answered by the thread's event loop, even while the run sleeps or waits for a
    // gdbus command.
    watcher.moveToThread(&thread_);
    connection_.registerObject(
        QStringLiteral("/StatusNotifierWatcher"), &watcher,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    // The name comes last: an application that sees it appear finds the object already in place.
    connection_.registerService(WATCHER_SERVICE);
}

void StandinTrayHost::setHostRegistered(bool registered) {
    // The flag changes before the signal goes out, so a client that reads the property on
    // receiving the signal gets the new value.
    watcher.hostRegistered_ = registered;
    connection_.send(
        QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), WATCHER_SERVICE,
                                   registered ? QStringLiteral("StatusNotifierHostRegistered")
                                              : QStringLiteral("StatusNotifierHostUnregistered")));
}

StandinTrayHost::~StandinTrayHost() {
    // Takes the name and the object off the bus first, then ends the event loop and waits, so that
    // no call is still running in the thread when the members are destroyed.
    connection_.unregisterService(WATCHER_SERVICE);
    connection_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(CONNECTION_NAME);
}

// `skip` is the number of registrations to pass over: 0 takes the first, 1 waits for a second. The
// list is read before the clock, so a limit of 0 still looks once.
std::optional<TrayItem> TrayItem::await(StandinTrayHost& host, int limitMs, std::size_t skip) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const std::vector<std::string> items = host.watcher.items();
        if (items.size() > skip) {
            return TrayItem(items[skip]);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string TrayItem::menuPath() const {
    const CommandOutput menu =
        gdbusCall(service_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                  {"org.kde.StatusNotifierItem", "Menu"});
    const std::vector<std::string> texts = quotedStrings(menu.output);
    // The reply quotes only the menu's object path. When nothing is quoted, the path Qt's own tray
    // icons use is assumed.
    return texts.empty() ? std::string("/MenuBar") : texts.front();
}

std::string TrayItem::tooltip() const {
    const CommandOutput tip =
        gdbusCall(service_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                  {"org.kde.StatusNotifierItem", "ToolTip"});
    // (<(icon name, pixmaps, title, text)>,): the title is the second string.
    const std::vector<std::string> texts = quotedStrings(tip.output);
    // An empty icon name still counts as the first string, so the title keeps its position. Fewer
    // than two strings give an empty tooltip.
    return texts.size() >= 2 ? texts[1] : std::string();
}

std::vector<std::string> TrayItem::menuLabels() const {
    std::vector<std::string> labels;
    for (const MenuEntry& entry : menuEntries(service_, menuPath())) {
        labels.push_back(entry.label);
    }
    return labels;
}

bool TrayItem::press(const std::string& label) const {
    // The path is read once, so the layout and the click go to the same menu.
    const std::string path = menuPath();
    for (const MenuEntry& entry : menuEntries(service_, path)) {
        // The label must match exactly, and the first such entry is pressed. The layout is read
        // anew for each press, so the id is a current one.
        if (entry.label == label) {
            // The result tells whether gdbus succeeded in delivering the click, not whether the
            // application has finished acting on it.
            return gdbusCall(service_, path, "com.canonical.dbusmenu.Event",
                             {std::to_string(entry.id), "clicked", "<0>", "0"})
                       .status == 0;
        }
    }
    return false;
}

}  // namespace tarnbell::testing
