#include "viewer/ui/session_window.h"

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"

namespace kn {
namespace {

TEST(SessionWindow, FitsToThePictureAndClosesByTheRules) {
    std::vector<Json> sent;
    ui::SessionWindow window(false, {[&](Json m) { sent.push_back(std::move(m)); }, [](Json) {}, {}, {}});
    window.show();
    QApplication::processEvents();
    const QSize before = window.size();
    auto surface = SharedSurface::make(1000, 500, {});
    window.screenView().videoView().model().showCodecPicture(surface, true, std::nullopt, 1000, 500);
    QApplication::processEvents();
    EXPECT_NE(window.size(), before);
    // The content takes the picture's shape, no larger than the picture itself.
    const QSize content = window.screenView().size();
    EXPECT_LE(content.width(), 1000);
    EXPECT_NEAR(static_cast<double>(content.width()) / content.height(), 2.0, 0.02);
    EXPECT_FALSE(window.sizing().userSized());

    bool tools = true;
    std::vector<std::string> ends;
    window.hasOpenTools = [&] { return tools; };
    window.sessionEnded = [] { return false; };
    window.onEndSession = [&](const char* reason) { ends.emplace_back(reason); };
    window.close();
    EXPECT_TRUE(window.isHidden());
    EXPECT_TRUE(ends.empty());
    tools = false;
    window.show();
    window.close();
    EXPECT_EQ(ends, (std::vector<std::string>{"technician-ended"}));
    window.screenView().videoView().model().clear();
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// Full screen's bars and its way-out panel on the offscreen platform: the toolbar comes with the pointer
// at the top (or by the panel's switch in shortcut mode); the panel shows after 0.6 s at the top.
TEST(SessionWindow, FullScreenBarsAndTheWayOut) {
    ui::SessionWindow window(false, {[](Json) {}, [](Json) {}, {}, {}});
    auto* toolbar = new QToolBar(&window);
    window.setToolbar(toolbar);
    bool byShortcut = false;
    window.barsByShortcut = [&] { return byShortcut; };
    window.show();
    QApplication::processEvents();
    auto moveTo = [&](double y) {
        const auto top = window.screen()->geometry().top();
        window.screenView().onPointerMoved(QPointF(100, top + y));
    };
    window.toggleFullScreen();
    EXPECT_TRUE(window.fullScreenBars().inFullScreen());
    EXPECT_FALSE(toolbar->isVisibleTo(&window));
    QCursor::setPos(window.screen()->geometry().topLeft() + QPoint(100, 0));
    moveTo(0);
    EXPECT_TRUE(toolbar->isVisibleTo(&window));
    QTest::qWait(800);
    ASSERT_TRUE(window.wayOutPanel());
    auto buttons = window.wayOutPanel()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Exit Full Screen");
    moveTo(300);
    EXPECT_FALSE(toolbar->isVisibleTo(&window));
    buttons[0]->click();
    EXPECT_FALSE(window.fullScreenBars().inFullScreen());
    EXPECT_TRUE(toolbar->isVisibleTo(&window));

    byShortcut = true;
    window.toggleFullScreen();
    moveTo(0);
    EXPECT_FALSE(toolbar->isVisibleTo(&window));  // shortcut mode: the pointer brings nothing
    QTest::qWait(800);
    ASSERT_TRUE(window.wayOutPanel());
    auto* toggle = window.wayOutPanel()->findChildren<QPushButton*>().value(1);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "Show Menu Bar");
    toggle->click();
    EXPECT_TRUE(toolbar->isVisibleTo(&window));
    ASSERT_TRUE(window.wayOutPanel());
    EXPECT_EQ(window.wayOutPanel()->findChildren<QPushButton*>().value(1)->text(), "Hide Menu Bar");
    window.toggleFullScreen();
}

}  // namespace
}  // namespace kn
