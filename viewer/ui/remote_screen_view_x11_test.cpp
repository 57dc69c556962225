// Under Xvfb, in a process of its own on the X platform: real XTest clicks and keys over the picture
// reach the view and become the messages the remote computer reads.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Another program's window that takes dropped files: it copies each into its folder, then says so.
class DropTarget final : public QWidget {
public:
    explicit DropTarget(fs::path folder) : folder_(std::move(folder)) {
        setAcceptDrops(true);
        setWindowFlag(Qt::FramelessWindowHint);
    }
    bool done = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        std::ofstream list(folder_ / "dropped.part");
        for (const QUrl& url : event->mimeData()->urls()) {
            const fs::path from = url.toLocalFile().toStdString();
            std::error_code failed;
            fs::copy_file(from, folder_ / from.filename(), fs::copy_options::overwrite_existing, failed);
            list << from.filename().string() << (failed ? " failed" : "") << "\n";
        }
        list.close();
        fs::rename(folder_ / "dropped.part", folder_ / "dropped");
        event->acceptProposedAction();
        done = true;
    }

private:
    fs::path folder_;
};

// The drop target's side of the drag-out test, in a process of its own.
void runDropTarget(const char* folder) {
    DropTarget target(folder);
    target.setGeometry(460, 60, 160, 160);
    target.show();
    settle([&] { return target.isVisible(); });
    QApplication::processEvents();
    std::ofstream(fs::path(folder) / "ready") << "ready\n";
    for (int i = 0; i < 3000 && !target.done; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
    // The drop's end ("finished") still has to reach the dragging side.
    for (int i = 0; i < 40; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
    EXPECT_TRUE(target.done);
}

// Remote files dragged out of the view with real XTest input land in another program's window: the view
// asks the host once, ends the host's drag, sends no release of the handed-over button, and the file
// is fetched when the target asks for it.
TEST(RemoteScreenViewX11, DragOutReachesADropTargetInAnotherProcess) {
    if (const char* folder = getenv("KN_DROP_TARGET")) return runDropTarget(folder);
    if (!getenv("KN_SCREEN_VIEW_CHILD")) {
        kn::testing::Xvfb xvfb(640, 480);
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        const fs::path folder = fs::temp_directory_path() / ("kn-drop-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Both sides run this test again, each in a process of its own, told apart by the variable set.
        auto spawn = [&](const char* role) {
            pid_t pid = fork();
            if (pid == 0) {
                setenv(role, folder.c_str(), 1);
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                setenv("DISPLAY", xvfb.display().c_str(), 1);
                execl("/proc/self/exe", "screen-view",
                      "--gtest_filter=RemoteScreenViewX11.DragOutReachesADropTargetInAnotherProcess",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            return pid;
        };
        const pid_t target = spawn("KN_DROP_TARGET");
        ASSERT_GT(target, 0);
        const pid_t view = spawn("KN_SCREEN_VIEW_CHILD");
        ASSERT_GT(view, 0);
        int viewStatus = 0, targetStatus = 0;
        waitpid(view, &viewStatus, 0);
        waitpid(target, &targetStatus, 0);
        fs::remove_all(folder);
        ASSERT_TRUE(WIFEXITED(viewStatus) && WIFEXITED(targetStatus));
        EXPECT_EQ(WEXITSTATUS(viewStatus), 0) << "the dragging side failed (its output is above)";
        EXPECT_EQ(WEXITSTATUS(targetStatus), 0) << "the drop target failed (its output is above)";
        return;
    }
    const fs::path folder = getenv("KN_SCREEN_VIEW_CHILD");
    for (int i = 0; i < 400 && !fs::exists(folder / "ready"); ++i) usleep(25'000);
    ASSERT_TRUE(fs::exists(folder / "ready"));

    std::vector<std::string> sent;
    RemoteScreenView view(false, {[&](Json m) { sent.push_back(m["t"]); }, [&](Json m) { sent.push_back(m["t"]); }, {}, {}});
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setGeometry(20, 60, 400, 300);
    view.show();
    auto surface = SharedSurface::make(160, 96, {});
    const render::Image rgb = render::testPatternRGB(160, 96);
    for (int y = 0; y < 96; ++y) std::copy_n(rgb.pixels.data() + y * 160, 160, surface->row(y));
    view.videoView().model().showCodecPicture(surface, true, std::nullopt, 160, 96);
    settle([&] { return view.isVisible() && view.screenLayout().videoSize.width > 0; });

    // The host's side: the dragged selection is one file, answered and fetched a little later.
    fs::path fetchedFolder;
    view.filesRefused = [] { return false; };
    view.onDragQuery = [&](std::function<void(std::vector<RemoteDragFile>)> answer) {
        sent.push_back("drag-query");
        QTimer::singleShot(50, [answer] { answer({{"/Users/pat/Desktop/report.txt", false}}); });
    };
    view.onDragCancel = [&] { sent.push_back("drag-cancel"); };
    view.fetchDragFiles = [&](std::vector<std::string> paths, std::string into, std::function<void(std::vector<std::string>)> done) {
        fetchedFolder = into;
        QTimer::singleShot(30, [paths, into, done] {
            const fs::path local = fs::path(into) / fs::path(paths.at(0)).filename();
            std::ofstream(local) << "quarterly figures\n";
            done({local.string()});
        });
    };

    auto device = input::openX11Device();
    ASSERT_TRUE(device);
    auto at = [](int x, int y) { return input::Point{static_cast<double>(x), static_cast<double>(y)}; };
    // The steps run from timers, so they go on while the local drag runs its own loop.
    struct Step {
        int afterMs;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {0, [&] { device->mouse(input::MouseKind::Move, 0, 0, at(120, 160), std::nullopt, 0); }},
        {100, [&] { device->mouse(input::MouseKind::Press, 0, 1, at(120, 160), std::nullopt, 0); }},
        {100, [&] { device->mouse(input::MouseKind::Drag, 0, 1, at(250, 200), std::nullopt, 0); }},
        {100, [&] { device->mouse(input::MouseKind::Drag, 0, 1, at(520, 130), std::nullopt, 0); }},  // out: the question
        {400, [&] { device->mouse(input::MouseKind::Drag, 0, 1, at(530, 140), std::nullopt, 0); }},  // the local drag starts
        {300, [&] { device->mouse(input::MouseKind::Drag, 0, 1, at(540, 140), std::nullopt, 0); }},
        {200, [&] { device->mouse(input::MouseKind::Drag, 0, 1, at(545, 145), std::nullopt, 0); }},
        {300, [&] { device->mouse(input::MouseKind::Release, 0, 1, at(545, 145), std::nullopt, 0); }},
    };
    int delay = 0;
    for (const auto& step : steps) QTimer::singleShot(delay += step.afterMs, step.run);
    settle([] { return false; });  // lets the steps begin
    for (int i = 0; i < 1000 && !fs::exists(folder / "dropped"); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
    settle([] { return false; });
    ASSERT_TRUE(fs::exists(folder / "dropped"));
    EXPECT_EQ(readFile(folder / "dropped"), "report.txt\n");
    EXPECT_EQ(readFile(folder / "report.txt"), "quarterly figures\n");
    EXPECT_EQ(fs::path(fetchedFolder).filename().string().rfind("Kestrelon-drag-", 0), 0u) << fetchedFolder;
    EXPECT_EQ(std::ranges::count(sent, "drag-query"), 1);
    EXPECT_EQ(std::ranges::count(sent, "drag-cancel"), 1);
    const auto cancel = std::ranges::find(sent, "drag-cancel");
    EXPECT_EQ(std::find(cancel, sent.end(), "mu"), sent.end()) << "the left button's release went to the host";
    EXPECT_EQ(std::ranges::count(sent, "md"), 1);
    view.videoView().model().clear();
}

}  // namespace
}  // namespace kn
