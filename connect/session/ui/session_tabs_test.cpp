#include "connect/session/ui/session_windows_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "connect/session/ui/session_tabs.h"
#include "viewer/ui/remote_screen_view.h"
#include "viewer/ui/session_window.h"

namespace kn {
namespace {

using Mode = ViewerController::Mode;
using Kind = ViewerController::Phase::Kind;

struct Tabs : ::testing::Test, test::SessionWindows {
    void SetUp() override { makeManager(); }
    void TearDown() override {
        dropManager();
        for (auto* c : SessionTabs::all()) delete c;
    }
    std::shared_ptr<ViewerController> connect(const std::string& id, Mode mode = Mode::screen, bool hidden = false) {
        std::shared_ptr<ViewerController> got;
        ConnectRequestArgs r;
        r.id = id;
        r.mode = mode;
        r.hidden = hidden;
        r.onViewer = [&](const auto& v) { got = v; };
        manager->connect(std::move(r));
        clock.runUntilIdle();
        return got;
    }
    // Ctrl and a digit as the application delivers it to the focus widget.
    bool press(int digit, Qt::KeyboardModifiers mods, SessionTabKeys& keys) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return false;
        QKeyEvent event(QEvent::KeyPress, Qt::Key_0 + digit, mods);
        return keys.eventFilter(focus, &event);
    }
};

TEST_F(Tabs, SessionsShareOneTabbedWindowAndClosingATabEndsItsSession) {
    auto first = connect("111111111");
    auto second = connect("222222222");
    auto third = connect("333333333", Mode::screen, true);  // hidden: never a tab
    ASSERT_EQ(windows.size(), 3u);
    auto* tabs = SessionTabs::of(windowOf(0));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs, SessionTabs::of(windowOf(1)));
    EXPECT_FALSE(SessionTabs::of(windowOf(2)));
    EXPECT_EQ(tabs->pages(), (std::vector<QWidget*>{windowOf(0), windowOf(1)}));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->windowTitle(), QString::fromUtf8("Kestrelon — 222 222 222"));
    EXPECT_TRUE(tabs->isVisible());
    EXPECT_EQ(windows[0].lock()->tabbedWindows().size(), 2u);
    EXPECT_TRUE(windows[0].lock()->isVisible()) << "a tab counts as shown while its container is";

    // Bringing an open session forward selects its tab.
    EXPECT_TRUE(manager->showOpenSession("111111111", Mode::screen));
    EXPECT_EQ(tabs->currentIndex(), 0);

    // Closing the tab closes the window and ends the live session; the other tab stays.
    tabs->tabWidget().tabCloseRequested(1);
    clock.runUntilIdle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(second->session.phase.kind, Kind::ended);
    EXPECT_EQ(tabs->pages().size(), 1u);
    EXPECT_EQ(manager->windows().size(), 2u);
    (void)first, (void)third;
}

TEST_F(Tabs, ControlDigitsSelectTabsUnlessTheRemoteComputerTakesThem) {
    connect("111111111");
    connect("222222222");
    connect("333333333");
    auto* tabs = SessionTabs::of(windowOf(0));
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->pages().size(), 3u);
    bool transmit = false, remote = true;
    std::string localKey = "right";
    SessionTabKeys keys([&](QWidget*) { return remote; }, [&] { return transmit; }, [&] { return localKey; });
    tabs->select(0);
    QApplication::setActiveWindow(tabs);
    windowOf(0)->screenView().setFocus();
    if (!QApplication::focusWidget()) GTEST_SKIP() << "no focus on this platform";

    EXPECT_TRUE(press(9, Qt::ControlModifier, keys));
    EXPECT_EQ(tabs->currentIndex(), 2) << "9: the last tab";
    QApplication::setActiveWindow(tabs);
    windowOf(2)->screenView().setFocus();
    EXPECT_TRUE(press(5, Qt::ControlModifier, keys));
    EXPECT_EQ(tabs->currentIndex(), 2) << "5 with three tabs: the third";
    EXPECT_TRUE(press(1, Qt::ControlModifier, keys));
    EXPECT_EQ(tabs->currentIndex(), 0);
    QApplication::setActiveWindow(tabs);
    windowOf(0)->screenView().setFocus();
    EXPECT_FALSE(press(2, Qt::ControlModifier | Qt::ShiftModifier, keys)) << "Shift passes the key on";
    EXPECT_FALSE(press(2, Qt::ControlModifier | Qt::KeypadModifier, keys));
    transmit = true;
    EXPECT_FALSE(press(2, Qt::ControlModifier, keys)) << "the remote computer takes it";
    EXPECT_TRUE(press(2, Qt::ControlModifier | Qt::MetaModifier, keys)) << "unless the local key is held";
    EXPECT_EQ(tabs->currentIndex(), 1);
    localKey = "none";
    EXPECT_FALSE(press(1, Qt::ControlModifier | Qt::MetaModifier, keys));
}

TEST(SessionTabsAlone, ASingleWindowPassesTheKeyOn) {
    QWidget window;
    window.show();
    SessionTabKeys keys([](QWidget*) { return false; }, [] { return false; }, [] { return std::string("none"); });
    QKeyEvent event(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier);
    EXPECT_FALSE(keys.eventFilter(&window, &event));
}

}  // namespace
}  // namespace kn
