#include "connect/session/ui/session_windows_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "connect/session/ui/drag_question.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/ui/remote_screen_view.h"
#include "viewer/ui/session_toolbar.h"
#include "viewer/ui/session_window.h"

namespace kn {
namespace {

using Mode = ViewerController::Mode;
using Kind = ViewerController::Phase::Kind;

struct RemoteWindows : ::testing::Test, test::SessionWindows {
    int connectionChanges = 0;

    void SetUp() override {
        makeManager();
        manager->onConnectionsChanged = [this] { ++connectionChanges; };
    }
    void TearDown() override { dropManager(); }
    std::shared_ptr<ViewerController> connect(const std::string& id, bool hidden = false) {
        std::shared_ptr<ViewerController> got;
        manager->connect({.id = id, .profile = {}, .mode = Mode::screen, .accessKey = {}, .remember = false,
                          .resumeToken = {}, .call = false, .video = false, .hidden = hidden, .group = false,
                          .note = {}, .onViewer = [&](const auto& v) { got = v; }});
        clock.runUntilIdle();
        return got;
    }
    static std::vector<std::string> sentTypes(const fakes::Link& link) {
        std::vector<std::string> types;
        for (const auto& m : link.sent) types.push_back(m.t);
        return types;
    }
};

TEST_F(RemoteWindows, ConnectShowsTheWindowAndSendsTheRequestAndClosingEndsIt) {
    auto viewer = connect("123456789");
    ASSERT_TRUE(viewer);
    ASSERT_EQ(windows.size(), 1u);
    auto controller = windows[0].lock();
    ASSERT_TRUE(controller);
    QPointer<ui::SessionWindow> window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Kestrelon — 123 456 789"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(links[0]->isOpen());
    EXPECT_EQ(sentTypes(*links[0]), std::vector<std::string>{"connect"});
    EXPECT_EQ(manager->windows().size(), 1u);
    EXPECT_EQ(manager->connections().size(), 1u);
    controller.reset();

    // The technician closes the window of the live session: it ends, and the manager lets both go.
    window->close();
    clock.runUntilIdle();
    EXPECT_EQ(viewer->session.phase.kind, Kind::ended);
    EXPECT_EQ(viewer->session.phase.endText, "Disconnected.");
    EXPECT_TRUE(manager->windows().empty());
    EXPECT_TRUE(manager->viewers().empty());
    EXPECT_TRUE(manager->connections().empty());
    EXPECT_TRUE(manager->noLiveSession());
    EXPECT_TRUE(windows[0].expired());
    // The widget goes on a later turn, never inside its own close.
    ASSERT_TRUE(window);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

// A technician who watches this computer asks what a drag out of its picture carries: the session window
// holding the pressed button asks the computer it shows, and hands that answer on.
TEST_F(RemoteWindows, ADragQuestionGoesThroughTheWindowThatHoldsTheButton) {
    auto viewer = connect("123456789");
    ASSERT_TRUE(viewer);
    QPointer<ui::SessionWindow> window = windowOf(0);
    ASSERT_TRUE(window);
    window->activateWindow();
    QCursor::setPos(window->frameGeometry().center());
    std::vector<DraggedItems> answers;
    auto ask = [&] { return askSessionWindowDrag(*manager, [&](DraggedItems items) { answers.push_back(std::move(items)); }); };
    EXPECT_FALSE(ask()) << "no button held";
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    auto asked = ask();
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, static_cast<std::uint64_t>(window->winId()));
    ASSERT_TRUE(viewer->remoteTools.dragQuery);
    viewer->remoteTools.dragQuery({{"/Users/ann/a.txt", false}});
    EXPECT_EQ(answers, (std::vector<DraggedItems>{{{"/Users/ann/a.txt", false}}}));
}

TEST_F(RemoteWindows, AnEndedSessionKeepsItsMarkedWindowUntilTheNextSessionClosesIt) {
    auto first = connect("123456789");
    auto controller = windows[0].lock();
    QPointer<ui::SessionWindow> window = controller->window();
    controller.reset();
    // The remote side ended: the window stays, marked, and asks for attention.
    first->endSession("The customer ended the session.", "customer-ended");
    clock.runUntilIdle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowTitle().startsWith(QString::fromUtf8("\u26A0\uFE0E Kestrelon")));
    EXPECT_TRUE(manager->connections().empty());
    EXPECT_EQ(manager->windows().size(), 1u);

    // Connecting again is a new session (an ended one is never brought forward), and the ended window
    // in front is closed on the way without ending anything again.
    auto second = connect("123456789");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_TRUE(windows[0].expired());
    ASSERT_EQ(manager->windows().size(), 1u);
    EXPECT_EQ(manager->windows()[0]->viewer(), second);
    EXPECT_EQ(first->session.phase.endText, "The customer ended the session.");
    EXPECT_NE(second->session.phase.kind, Kind::ended);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    EXPECT_TRUE(windows[1].lock()->isVisible());
}

TEST_F(RemoteWindows, AHiddenSessionStartsWithoutShowingAndComesForwardWhenAskedAgain) {
    auto viewer = connect("123456789", true);
    auto controller = windows[0].lock();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(sentTypes(*links[0]), std::vector<std::string>{"connect"});
    // A visible request for the same computer brings the running session forward instead of a second one.
    auto again = connect("123456789");
    EXPECT_EQ(again, viewer);
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_TRUE(controller->isVisible());
}

// The clipboard follows to the host only while the session window is the active one; Ctrl+V in the
// picture sends the clipboard first and then the paste keys, and its release sends nothing more.
TEST_F(RemoteWindows, ClipboardFollowsWhileActiveAndAPasteWaitsForIt) {
    using namespace std::chrono_literals;
    auto viewer = connect("123456789");
    QPointer<ui::SessionWindow> window = windows[0].lock()->window();
    auto input = std::make_shared<fakes::Channel>("input");
    viewer->channels.input = input;
    viewer->setPhase({Kind::connected});
    auto copy = [this](const std::string& text) {
        clipboard::Content c;
        c.text = text;
        fx.board->set(std::move(c));
    };
    auto sent = [&input] {
        std::vector<std::string> out;
        for (auto& b : input->taken()) {
            auto m = Json::parse(b.data);
            out.push_back(m.value("t", "") + ":" + (m.contains("text") ? m["text"].get<std::string>() : m.value("s", m.value("code", ""))) +
                          (m.contains("down") ? (m["down"] ? "+" : "-") : ""));
        }
        return out;
    };
    auto settle = [this] {
        QApplication::processEvents();
        clock.runUntilIdle();
    };

    window->activateWindow();
    settle();
    ASSERT_TRUE(window->isActiveWindow());
    copy("copied while active");
    clock.advance(600ms);
    settle();
    EXPECT_EQ(sent(), std::vector<std::string>{"clipboard:copied while active"});

    copy("copied then pasted");
    QTest::keyPress(&window->screenView(), Qt::Key_V, Qt::ControlModifier);
    settle();
    QTest::keyRelease(&window->screenView(), Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(sent(), (std::vector<std::string>{"clipboard:copied then pasted", "key:KeyV+", "key:KeyV-"}));
    // Nothing new on the clipboard: the paste keys go at once.
    QTest::keyClick(&window->screenView(), Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(sent(), (std::vector<std::string>{"key:KeyV+", "key:KeyV-"}));

    // In a layout without Latin letters the key in V's place pastes (X keycode 55).
    copy("pasted from another layout");
    QKeyEvent cyrillicPress(QEvent::KeyPress, 0x041C, Qt::ControlModifier, 55, 0, 0, QString::fromUtf8("\u043C"));
    QKeyEvent cyrillicRelease(QEvent::KeyRelease, 0x041C, Qt::ControlModifier, 55, 0, 0, QString::fromUtf8("\u043C"));
    QApplication::sendEvent(&window->screenView(), &cyrillicPress);
    QApplication::sendEvent(&window->screenView(), &cyrillicRelease);
    settle();
    EXPECT_EQ(sent(), (std::vector<std::string>{"clipboard:pasted from another layout", "key:KeyV+", "key:KeyV-"}));

    // The Keys menu's Type Clipboard types the clipboard's text on the host.
    auto* toolbar = window->findChild<SessionToolbar*>();
    ASSERT_TRUE(toolbar);
    bool typed = false;
    for (auto& item : toolbar->model().keysMenu())
        if (item.title == "Type Clipboard" && item.action) {
            item.action();
            typed = true;
        }
    ASSERT_TRUE(typed);
    settle();
    EXPECT_EQ(sent(), (std::vector<std::string>{"text:pasted from another layout"}));

    // Another window in front: what is copied stays here (the view lets the modifiers go, nothing more).
    QWidget other;
    other.show();
    other.activateWindow();
    settle();
    ASSERT_FALSE(window->isActiveWindow());
    copy("copied elsewhere");
    clock.advance(2s);
    settle();
    for (auto& m : sent()) EXPECT_EQ(m.rfind("clipboard", 0), std::string::npos) << m;
}

TEST_F(RemoteWindows, WindowsCloseWhenTheManagerGoes) {
    connect("123456789");
    connect("987654321");
    ASSERT_EQ(windows.size(), 2u);
    QPointer<ui::SessionWindow> a = windows[0].lock()->window(), b = windows[1].lock()->window();
    manager.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
}

TEST(ScreenRects, YGrowsUpwardsFromThePrimaryScreensBottom) {
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const QRect top(primary.x(), primary.y(), primary.width(), 100);
    const ScreenRect r = screenRectOf(top);
    EXPECT_EQ(r.y, primary.height() - 100);
    EXPECT_EQ(qtRectOf(r), top);
    EXPECT_EQ(visibleScreenFrames().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
}

}  // namespace
}  // namespace kn

#include <sys/wait.h>
#include <unistd.h>

#include "testing/xvfb.h"

namespace kn {
namespace {

// Run in a child of its own against an X server split into two RandR monitors: Qt sees two screens.
TEST(TwoMonitors, ChildSeesTwoScreens) {
    if (!std::getenv("KN_TWO_MONITORS_CHILD")) GTEST_SKIP() << "runs as the child of TwoMonitors.AreTwoScreensForQt";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    auto frames = visibleScreenFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].width, 640);
    EXPECT_EQ(frames[1].x, 640);
}

TEST(TwoMonitors, AreTwoScreensForQt) {
    if (std::getenv("KN_TWO_MONITORS_CHILD")) GTEST_SKIP();
    kn::testing::Xvfb x(1280, 800);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.setMonitors("640x800+0+0", "640x800+640+0"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KN_TWO_MONITORS_CHILD", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", x.display().c_str(), 1);
        execl("/proc/self/exe", "kn_session_ui_test", "--gtest_filter=TwoMonitors.ChildSeesTwoScreens",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kn
