// Entry point of the browser tests: the Qt application must exist on the main thread before any
// page, and the engine must be told, before it starts, that there is no display, no sandbox (the
// tests may run as root), no network to reach and no reason to slow a page that nobody sees.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <string>

namespace {

void setDefault(const char* name, const char* value) {
    if (std::getenv(name) == nullptr) {
        setenv(name, value, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // A page without a view counts as hidden: without these its timers fire once a second.
    std::string flags =
        "--no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
        "--disable-domain-reliability --disable-sync --no-pings --disable-breakpad "
        "--dns-prefetch-disable --disable-background-timer-throttling "
        "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";
    if (const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); given && *given) {
        flags = std::string(given) + " " + flags;
    }
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);

    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
