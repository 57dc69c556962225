// Under Xvfb, in a process of its own on the X platform: real XTest clicks and keys over the picture
// reach the view and become the messages the remote computer reads.
#include <QApplication>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"
#include "platform/input/input.h"
#include "platform/render/test_pattern.h"
#include "testing/xvfb.h"
#include "viewer/ui/remote_screen_view.h"

namespace kn {
namespace {

void settle(const std::function<bool()>& until) {
    for (int i = 0; i < 200 && !until(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
}

TEST(RemoteScreenViewX11, XTestClicksAndKeysBecomeMessages) {
    if (!getenv("KN_SCREEN_VIEW_CHILD")) {
        kn::testing::Xvfb xvfb(640, 480);
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("KN_SCREEN_VIEW_CHILD", "1", 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            execl("/proc/self/exe", "screen-view", "--gtest_filter=RemoteScreenViewX11.XTestClicksAndKeysBecomeMessages",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the X test failed (its output is above)";
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    std::vector<Json> sent;
    RemoteScreenView view(false, {[&](Json m) { sent.push_back(std::move(m)); }, [](Json) {}, {}, {}});
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setGeometry(40, 30, 400, 300);
    view.show();
    auto surface = SharedSurface::make(160, 96, {});
    const render::Image rgb = render::testPatternRGB(160, 96);
    for (int y = 0; y < 96; ++y) std::copy_n(rgb.pixels.data() + y * 160, 160, surface->row(y));
    view.videoView().model().showCodecPicture(surface, true, std::nullopt, 160, 96);
    settle([&] { return view.isVisible() && view.screenLayout().videoSize.width > 0; });
    view.activateWindow();
    view.setFocus();
    settle([&] { return view.hasFocus(); });
    ASSERT_EQ(view.pictureRectOnWidget(), QRect(0, 30, 400, 240));

    auto device = input::openX11Device();
    ASSERT_TRUE(device);
    const QPoint at = view.mapToGlobal(QPoint(100, 90));  // a quarter across and down the picture
    const input::Point p{static_cast<double>(at.x()), static_cast<double>(at.y())};
    device->mouse(input::MouseKind::Move, 0, 0, p, std::nullopt, 0);
    device->mouse(input::MouseKind::Press, 0, 1, p, std::nullopt, 0);
    device->mouse(input::MouseKind::Release, 0, 1, p, std::nullopt, 0);
    settle([&] { return sent.size() >= 2; });
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0]["t"], "md");
    EXPECT_EQ(sent[0]["x"], 0.25);
    EXPECT_EQ(sent[0]["y"], 0.25);
    EXPECT_EQ(sent[1]["t"], "mu");

    sent.clear();
    device->key(0, true, 0);  // the A key
    device->key(0, false, 0);
    device->key(36, true, 0);  // Return
    device->key(36, false, 0);
    settle([&] { return sent.size() >= 3; });
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Json{{"t", "text"}, {"s", "a"}}));
    EXPECT_EQ(sent[1]["code"], "Enter");
    EXPECT_EQ(sent[1]["down"], true);
    EXPECT_EQ(sent[2]["down"], false);
    view.videoView().model().clear();
}

// Under openbox, whose own Alt-Tab binding would switch windows: the view in front holds the keyboard,
// so the XTest Alt-Tab reaches it and goes to the remote computer; the local shortcut key lets go.
TEST(RemoteScreenViewX11, ShortcutsReachTheViewUnderAWindowManager) {
    if (!getenv("KN_SCREEN_VIEW_CHILD")) {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openbox";
        kn::testing::Xvfb xvfb(640, 480);
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        pid_t wm = fork();
        ASSERT_GE(wm, 0);
        if (wm == 0) {
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(500'000);  // openbox takes the screen
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("KN_SCREEN_VIEW_CHILD", "1", 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            execl("/proc/self/exe", "screen-view", "--gtest_filter=RemoteScreenViewX11.ShortcutsReachTheViewUnderAWindowManager",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the X test failed (its output is above)";
        return;
    }
    std::vector<Json> sent;
    RemoteScreenView view(false, {[&](Json m) { sent.push_back(std::move(m)); }, [](Json) {}, {}, {}});
    view.resize(400, 300);
    view.show();
    view.activateWindow();
    view.setFocus();
    settle([&] { return view.isActiveWindow() && view.hasFocus(); });
    view.updateShortcutGrab();
    settle([&] { return view.holdsKeyboard(); });
    ASSERT_TRUE(view.holdsKeyboard());

    auto device = input::openX11Device();
    ASSERT_TRUE(device);
    auto tabSeen = [&] {
        for (const auto& m : sent)
            if (m.value("code", "") == "Tab") return true;
        return false;
    };
    device->key(58, true, 0);  // Alt
    device->key(48, true, 0);  // Tab
    device->key(48, false, 0);
    device->key(58, false, 0);
    settle(tabSeen);
    EXPECT_TRUE(tabSeen());
    EXPECT_TRUE(view.isActiveWindow());  // openbox switched nothing

    // The right Super key kept for this computer lets go of the keyboard while it is held.
    device->key(54, true, 0);
    settle([&] { return !view.holdsKeyboard(); });
    EXPECT_FALSE(view.holdsKeyboard());
    device->key(54, false, 0);
    settle([&] { return view.holdsKeyboard(); });
    EXPECT_TRUE(view.holdsKeyboard());
}

}  // namespace
}  // namespace kn
