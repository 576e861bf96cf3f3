/*
 * Fills in environment variables so that a browser engine can run without a display. Values that
 * the caller has already set are kept, and the caller's Chromium flags are joined with the ones
 * built here.
 */
#include "tests/support/headless_engine.h"

#include <cstdlib>
#include <string>

namespace tarnbell::testing {

namespace {

void setDefault(const char* name, const char* value) {
    // A variable set to an empty string counts as given and is left alone.
    if (std::getenv(name) == nullptr) {
        setenv(name, value, 1);
    }
}

}  // namespace

void prepareHeadlessEngine() {
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // A page nobody sees counts as hidden: without these its timers fire once a second.
    std::string flags =
        "--no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
        "--disable-domain-reliability --disable-sync --no-pings --disable-breakpad "
        "--dns-prefetch-disable --disable-background-timer-throttling "
        "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";
    // An empty value is skipped here, which avoids a leading space in the joined flags.
    if (const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); given && *given) {
        flags = std::string(given) + " " + flags;
    }
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

}  // namespace tarnbell::testing
