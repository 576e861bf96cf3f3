// One main for every shell test: a QApplication on the offscreen platform, then GoogleTest.
// Widgets, the event loop and QtWebEngine all need the application object to exist first.

#include <QApplication>

#include <gtest/gtest.h>

#include "tests/support/headless_engine.h"

int main(int argc, char** argv) {
    // Offscreen, and the booking browser's engine set up for pages nobody sees.
    tarnbell::testing::prepareHeadlessEngine();
    // The booking browser shares GL contexts between views; this must precede the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
