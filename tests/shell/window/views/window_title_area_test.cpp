// A window without the desktop's frame: its own title strip's buttons by keyboard and pointer,
// moving it by the strip, and resizing it by its edges, with real input through the platform
// window. The offscreen platform offers no move or resize of its own, so the window is moved
// and resized by hand, as on a desktop without one.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "shell/window/views/window_title_area.h"
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {
namespace {

class FramelessWindow : public ::testing::Test {
  protected:
    FramelessWindow() : window(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(20, WindowTitleArea::HEIGHT + 10, 20, 20);
        field = new QLineEdit(&window);
        column->addWidget(field);
        content = new QPushButton(QStringLiteral("Inside"), &window);
        column->addWidget(content);
        title = new WindowTitleArea(&window);
        resizer = new WindowEdgeResizer(&window);
        window.setMinimumSize(400, 300);
        window.setGeometry(100, 100, 500, 400);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, testing::HANG_MS));
        handle = window.windowHandle();
    }

    QWidget window;
    QLineEdit* field;
    QPushButton* content;
    WindowTitleArea* title;
    WindowEdgeResizer* resizer;
    QWindow* handle = nullptr;
};

TEST_F(FramelessWindow, TheButtonsAreNamedReachedByTabAndPressedWithSpace) {
    EXPECT_EQ(title->geometry(), QRect(0, 0, 500, WindowTitleArea::HEIGHT));
    EXPECT_EQ(title->minimizeButton()->accessibleName(), "Minimize");
    EXPECT_EQ(title->zoomButton()->accessibleName(), "Maximize");
    EXPECT_EQ(title->closeButton()->accessibleName(), "Close");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title->closeButton())->text(QAccessible::Name),
              "Close");

    // From the field, Tab goes through the content to the window's buttons.
    field->setFocus();
    auto tabTo = [&](QWidget* target) {
        for (int i = 0; i < 6 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    };
    ASSERT_TRUE(tabTo(title->zoomButton()));
    QTest::keyClick(title->zoomButton(), Qt::Key_Space);
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(title->zoomButton()->accessibleName(), "Restore");
    EXPECT_EQ(title->geometry().width(), window.width()) << "the strip follows the window";
    QTest::keyClick(title->zoomButton(), Qt::Key_Space);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(title->zoomButton()->accessibleName(), "Maximize");

    ASSERT_TRUE(tabTo(title->closeButton()));
    QTest::keyClick(title->closeButton(), Qt::Key_Space);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(FramelessWindow, DraggingTheStripMovesTheWindowAndADoubleClickFillsTheScreen) {
    const QPoint start = window.pos();
    // A wobble shorter than a drag's distance moves nothing.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(handle, QPoint(102, 11));
    EXPECT_EQ(window.pos(), start);
    QTest::mouseMove(handle, QPoint(160, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ(window.pos(), start + QPoint(60, 30));

    // Pressing the content below the strip moves nothing and reaches the content.
    int clicked = 0;
    QObject::connect(content, &QPushButton::clicked, [&] { ++clicked; });
    const QPoint inside = content->mapTo(&window, content->rect().center());
    QTest::mouseClick(handle, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(window.pos(), start + QPoint(60, 30));

    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(200, 12));
    EXPECT_TRUE(window.isMaximized());
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(200, 12));
    EXPECT_FALSE(window.isMaximized());
}

TEST_F(FramelessWindow, TheEdgesResizeTheWindowButNeverBelowItsLeastSize) {
    // Over the right edge the pointer shows the sideways shape; inside, the ordinary one.
    QTest::mouseMove(handle, QPoint(498, 200));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    QTest::mouseMove(handle, QPoint(250, 200));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The test's pointer stays inside the window, so the edges are dragged inward.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(498, 200));
    QTest::mouseMove(handle, QPoint(458, 230));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(458, 230));
    EXPECT_EQ(window.geometry(), QRect(100, 100, 460, 400)) << "the right edge alone moved";

    // The top-left corner dragged far inward stops at the least size, its far corner fixed.
    const QPoint farCorner = window.geometry().bottomRight();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(handle, QPoint(300, 250));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(window.size(), QSize(400, 300));
    EXPECT_EQ(window.geometry().bottomRight(), farCorner);
    int clicked = 0;
    QObject::connect(content, &QPushButton::clicked, [&] { ++clicked; });
    QTest::mouseClick(handle, Qt::LeftButton, {}, content->mapTo(&window, QPoint(2, 2)));
    EXPECT_EQ(clicked, 1) << "the resize let go of the pointer";

    // A window that fills the screen has no edges to take.
    window.showMaximized();
    EXPECT_EQ(resizer->edgesAt(QPoint(0, 0)), Qt::Edges());
}

}  // namespace
}  // namespace tarnbell::testing
