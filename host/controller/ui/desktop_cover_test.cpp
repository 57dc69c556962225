// Under Xvfb, in a process of its own on the X platform: the covers are real X windows.
#include "host/controller/ui/desktop_cover.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/xcb/connection.h"
#include "testing/xvfb.h"

namespace kn::ui {
namespace {

std::vector<xcb_window_t> stackingOrder(const xcb::Connection& x) {
    auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr);
    if (!tree) return {};
    auto* children = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> order(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return order;
}

bool runsInChild(const char* filter) {
    if (getenv("KN_COVER_CHILD")) return false;
    kn::testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) {
        ADD_FAILURE() << "no Xvfb";
        return true;
    }
    pid_t child = fork();
    if (child == 0) {
        setenv("KN_COVER_CHILD", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        execl("/proc/self/exe", "cover", filter, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the X test failed (its output is above)";
    return true;
}

TEST(DesktopCover, OneDarkDesktopWindowPerMonitorAtTheBottom) {
    if (runsInChild("--gtest_filter=DesktopCover.OneDarkDesktopWindowPerMonitorAtTheBottom")) return;
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    xcb::Connection x(std::nullopt);
    ASSERT_TRUE(x.c);
    // A window of someone else's that the cover must stay under.
    QWidget other;
    other.setGeometry(10, 10, 50, 50);
    other.show();
    QApplication::processEvents();

    auto& covers = DesktopCover::shared();
    covers.coverAgain();  // nothing is up: nothing is made
    EXPECT_EQ(covers.count(), 0u);
    covers.cover();
    QApplication::processEvents();
    ASSERT_EQ(covers.count(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    auto* window = covers.windows().at(0);
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_EQ(window->palette().color(QPalette::Window).red(), 41);  // white 0.16
    auto id = static_cast<xcb_window_t>(window->winId());
    auto type = x.property(id, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    ASSERT_GE(type.size(), 4u);
    std::uint32_t first = 0;
    std::memcpy(&first, type.data(), 4);
    EXPECT_EQ(first, x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
    auto order = stackingOrder(x);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), id) << "no window manager runs: the cover is lowered below every window";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Kestrelon host: wallpaper covered on 1 screen(s)"), lines.end());

    // Covering again replaces the windows; a monitor change while they are up rebuilds them.
    covers.coverAgain();
    QApplication::processEvents();
    EXPECT_EQ(covers.count(), 1u);
    EXPECT_NE(static_cast<xcb_window_t>(covers.windows().at(0)->winId()), id);
    covers.uncover();
    QApplication::processEvents();
    EXPECT_EQ(covers.count(), 0u);
    covers.coverAgain();
    EXPECT_EQ(covers.count(), 0u);
    log::setObserver(nullptr);
}

}  // namespace
}  // namespace kn::ui
