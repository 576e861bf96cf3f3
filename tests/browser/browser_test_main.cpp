// Entry point of the browser tests: the Qt application must exist on the main thread before any
// page, and the engine must be set up before it starts.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "tests/browser/browser_page.h"
#include "tests/support/headless_engine.h"

int main(int argc, char** argv) {
    tarnbell::testing::prepareHeadlessEngine();
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
