// The remote screen view and the full-screen way out as they look: the host's test grid in each view
// mode, and the way-out panel, compared with their reviewed pictures in testdata/looks.

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"
#include "platform/render/test_pattern.h"
#include "testing/looks.h"
#include "testing/xvfb.h"
#include "viewer/ui/remote_screen_view.h"
#include "viewer/ui/session_window.h"

namespace kn {
namespace {

#define EXPECT_LOOKS(image, name) EXPECT_EQ(kn::testing::compareWithReference((image), KN_LOOKS_DIR, (name)), "")
// The scaled grid: the scaler's edges between cells may differ a little from one drawing to the next.
#define EXPECT_PICTURE_LOOKS(image, name) \
    EXPECT_EQ(kn::testing::compareWithReference((image), KN_LOOKS_DIR, (name), {.step = 48, .share = 0.004}), "")

void showGrid(RemoteScreenView& view) {
    auto surface = SharedSurface::make(160, 96, {});
    const render::Image rgb = render::testPatternRGB(160, 96);
    for (int y = 0; y < 96; ++y) std::copy_n(rgb.pixels.data() + y * 160, 160, surface->row(y));
    view.videoView().model().showCodecPicture(surface, true, std::nullopt, 160, 96);
}

struct ModeStep {
    const char* name;
    std::function<void(RemoteScreenView&)> apply;
    QRect rect;
};

std::vector<ModeStep> modeSteps() {
    return {
        {"screen_fit", [](RemoteScreenView& v) { v.applyViewMode(ViewMode::fit); }, {0, 30, 400, 240}},
        {"screen_fill", [](RemoteScreenView& v) { v.applyViewMode(ViewMode::fill); }, {0, 0, 400, 300}},
        {"screen_original", [](RemoteScreenView& v) { v.applyViewMode(ViewMode::original); }, {120, 102, 160, 96}},
        {"screen_zoomed", [](RemoteScreenView& v) { v.applyViewMode(ViewMode::fit); v.zoomBy(1.5); }, {-100, -30, 600, 360}},
    };
}

// Each mode shows the grid's corner marks at the corners of the rectangle the view computes; the
// pictures keep the whole look (black bars, scaling, the part cut off when zoomed in).
TEST(ScreenLooks, TheGridInEachViewMode) {
    RemoteScreenView view(false, {[](Json) {}, [](Json) {}, {}, {}});
    view.resize(400, 300);
    view.show();
    showGrid(view);
    QApplication::processEvents();
    for (const auto& s : modeSteps()) {
        s.apply(view);
        QApplication::processEvents();
        EXPECT_EQ(view.pictureRectOnWidget(), s.rect) << s.name;
        EXPECT_PICTURE_LOOKS(kn::testing::snapshot(view), s.name);
        // The bars are painted black even where the picture of the mode before lay.
        if (s.rect.top() > 0) {
            EXPECT_EQ(view.grab().toImage().pixel(200, 10), qRgb(0, 0, 0)) << s.name;
        }
    }
    view.videoView().model().clear();
}

// The same pictures as the X server holds them: the view as a window of a private Xvfb, its pixels read
// back from the screen, in a process of its own on the X platform.
TEST(ScreenLooks, TheGridOnAnXServer) {
    if (!std::getenv("KN_LOOKS_PLATFORM")) {
        kn::testing::Xvfb xvfb(640, 480);
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("KN_LOOKS_PLATFORM", "xcb", 1);
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            execl("/proc/self/exe", "looks", "--gtest_filter=ScreenLooks.TheGridOnAnXServer", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the X run failed (its output is above)";
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    RemoteScreenView view(false, {[](Json) {}, [](Json) {}, {}, {}});
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setGeometry(40, 30, 400, 300);
    view.show();
    showGrid(view);
    const auto settle = [] {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(10'000);
        }
    };
    settle();
    for (const auto& s : modeSteps()) {
        s.apply(view);
        settle();
        EXPECT_EQ(view.pictureRectOnWidget(), s.rect) << s.name;
        const QImage onScreen = view.screen()->grabWindow(0, 40, 30, 400, 300).toImage();
        EXPECT_PICTURE_LOOKS(onScreen, s.name);
    }
    view.videoView().model().clear();
}

TEST(ScreenLooks, TheWayOutPanel) {
    ui::SessionWindow window(false, {[](Json) {}, [](Json) {}, {}, {}});
    window.setToolbar(new QToolBar(&window));
    bool byShortcut = true;  // the panel then carries its second button too
    window.barsByShortcut = [&] { return byShortcut; };
    window.show();
    QApplication::processEvents();
    window.toggleFullScreen();
    const auto top = window.screen()->geometry().top();
    QCursor::setPos(window.screen()->geometry().topLeft() + QPoint(100, 0));
    window.screenView().onPointerMoved(QPointF(100, top));
    QTest::qWait(800);
    ASSERT_TRUE(window.wayOutPanel());
    EXPECT_LOOKS(kn::testing::snapshot(*window.wayOutPanel()), "way_out_panel");
    window.toggleFullScreen();
}

}  // namespace
}  // namespace kn
