#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "picture/ui/pointer_window.h"
#include "picture/ui/tile_update_overlay.h"
#include "platform/dispatch/dispatch.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using Kind = ScreenCodec::TileUpdate::Kind;

bool near(QRgb pixel, int r, int g, int b, int tolerance) {
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance && std::abs(qBlue(pixel) - b) <= tolerance;
}

TEST(OverlayViews, TileUpdatesAndTheirBoxRenderOffscreen) {
    TileUpdateOverlay overlay;
    double now = 100;
    overlay.now = [&] { return now; };
    overlay.resize(400, 300);
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    overlay.add({{{0, 0, 100, 100}, Kind::memory}, {{100, 0, 100, 100}, Kind::memory}, {{300, 0, 100, 100}, Kind::sent}}, 800, 600);
    QImage shot(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    overlay.render(&shot);
    // A mark of new pixels (picture twice the view): red at 0.32 over black, from x = 150.
    QRgb mark = shot.pixel(170, 20);
    EXPECT_NEAR(qRed(mark), 0.32 * 255, 6);
    EXPECT_LT(qBlue(mark), 40);
    // The box: 10 points from the left and the bottom, 151 high; its swatch of "New pixels" in red.
    int top = 300 - 10 - 151;
    EXPECT_TRUE(near(shot.pixel(20, top + 8 + 6), 0xFF, 0x3B, 0x30, 4));
    EXPECT_TRUE(near(shot.pixel(20, top + 8 + 4 * 15 + 6), 0x28, 0xCD, 0x41, 4));  // "From memory"
    EXPECT_TRUE(near(shot.pixel(5, top + 50), 0, 0, 0, 0));  // left of the box
    // Half a second on, the mark's fill is half as strong; after a second it is gone.
    now = 100.5;
    shot.fill(Qt::black);
    overlay.render(&shot);
    EXPECT_NEAR(qRed(shot.pixel(170, 20)), 0.16 * 255, 6);
    now = 101.1;
    shot.fill(Qt::black);
    overlay.render(&shot);
    EXPECT_TRUE(near(shot.pixel(170, 20), 0, 0, 0, 0));
}

// Under Xvfb, in a process of its own on the X platform: the pointer shows in its colour at the
// position, hides 4 s after the last move and plays its ring on a click.
TEST(OverlayViews, PointerOnXvfb) {
    if (!getenv("KN_POINTER_CHILD")) {
        kn::testing::Xvfb xvfb(640, 480);
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("KN_POINTER_CHILD", "1", 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            execl("/proc/self/exe", "pointer", "--gtest_filter=OverlayViews.PointerOnXvfb", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the pointer test on the X server failed (its output is above)";
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    dispatch::ManualClock clock;
    std::set<std::uint32_t> excluded;
    PointerOverlay overlay(PointerWindow::maker());
    overlay.onCaptureExclusion = [&](std::uint32_t n, bool add) {
        if (add) excluded.insert(n);
        else excluded.erase(n);
    };
    auto settle = [] {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(10000);
        }
    };
    auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
    overlay.show("s1", {"Ann", std::nullopt}, 100, 100);
    overlay.show("s2", {"Bo", std::nullopt}, 300, 100);
    settle();
    EXPECT_EQ(excluded.size(), 2u);
    QImage shot = screen();
    EXPECT_TRUE(near(shot.pixel(104, 112), 0x00, 0x7A, 0xFF, 10)) << std::hex << shot.pixel(104, 112);  // blue arrow
    EXPECT_TRUE(near(shot.pixel(304, 112), 0xFF, 0x6B, 0x00, 10)) << std::hex << shot.pixel(304, 112);  // orange arrow
    EXPECT_TRUE(near(shot.pixel(100 + 30, 100 + 22 + 2), 0x00, 0x7A, 0xFF, 10));  // the label's capsule

    clock.advance(std::chrono::seconds(3));
    overlay.show("s1", {"Ann", std::nullopt}, 100, 100);
    overlay.click("s1");
    clock.advance(std::chrono::milliseconds(250));
    settle();
    shot = screen();
    QRgb ring = shot.pixel(100 + 15, 100 + 15);  // on the ring of radius 21.6 at three quarters
    EXPECT_GT(qBlue(ring), 30) << std::hex << ring;
    clock.advance(std::chrono::milliseconds(1100));  // s2: 4 s after its last move
    settle();
    shot = screen();
    EXPECT_TRUE(near(shot.pixel(304, 112), 0, 0, 0, 0));
    EXPECT_TRUE(near(shot.pixel(104, 112), 0x00, 0x7A, 0xFF, 10));
    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_TRUE(near(screen().pixel(104, 112), 0, 0, 0, 0));
    overlay.remove("s1");
    overlay.remove("s2");
    EXPECT_TRUE(excluded.empty());
}

}  // namespace
}  // namespace kn
