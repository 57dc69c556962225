#include "host/tasks/applications.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/process/process.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Command = std::optional<std::vector<std::string>>;

TEST(OpenApp, IdentifiersNamesAndPaths) {
    fs::path folder = fs::temp_directory_path() / ("kn-apps-" + std::to_string(::getpid()));
    fs::create_directories(folder / "org");
    std::ofstream(folder / "org.example.Editor.desktop") << "[Desktop Entry]\nName=Text Editor\nExec=true\n";
    std::ofstream(folder / "org" / "viewer.desktop") << "[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nName=Viewer\n";
    std::vector<std::string> folders{folder.string()};
    std::string editor = (folder / "org.example.Editor.desktop").string();
    EXPECT_EQ(HostTasks::openCommand("org.example.editor", folders), (Command{{"gio", "launch", editor}}));
    EXPECT_EQ(HostTasks::openCommand("Text Editor", folders), (Command{{"gio", "launch", editor}}));
    EXPECT_EQ(HostTasks::openCommand("Text Editor.app", folders), (Command{{"gio", "launch", editor}}));
    EXPECT_EQ(HostTasks::openCommand("org-viewer", folders), (Command{{"gio", "launch", (folder / "org" / "viewer.desktop").string()}}));
    EXPECT_EQ(HostTasks::openCommand("Wrong", folders), Command{});
    EXPECT_EQ(HostTasks::openCommand("/srv/a b.pdf", folders), (Command{{"xdg-open", "/srv/a b.pdf"}}));
    EXPECT_EQ(HostTasks::reportOpened(0, "", "X"), (std::pair<std::string, int>{"Opened \u201CX\u201D.", 0}));
    EXPECT_EQ(HostTasks::reportOpened(4, "no such file", "X"),
              (std::pair<std::string, int>{"\u201CX\u201D isn't on this computer.\nno such file", 4}));
    fs::remove_all(folder);
}

class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", xvfb.display().c_str(), 1);
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    bool start(std::vector<std::string> args) {
        if (!process::spawnDetached(KN_TEST_APP_WINDOW, args)) return false;
        for (int i = 0; i < 400; ++i) {
            if (apps::runningApps().size() > shown) {
                ++shown;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Runs the quit on the manual clock, giving the real process time between the checks.
    std::pair<std::string, int> quit(const std::string& app, bool force, int* checks = nullptr) {
        std::optional<std::pair<std::string, int>> result;
        HostTasks::quitApp(app, force, [&](std::string text, int code) { result = {text, code}; });
        int steps = 0;
        while (!result && steps < 100) {
            std::this_thread::sleep_for(20ms);
            clock.advance(500ms);
            ++steps;
        }
        if (checks) *checks = steps + 1;
        return result.value_or(std::pair<std::string, int>{"no answer", -1});
    }

    testing::Xvfb xvfb{320, 240};
    dispatch::ManualClock clock;
    std::size_t shown = 0;
};

TEST_F(QuitTest, PoliteQuitStubbornAppAndForce) {
    using Answer = std::pair<std::string, int>;
    EXPECT_EQ(quit("Nothing", false), (Answer{"\u201CNothing\u201D isn't running.", 1}));
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(start({}));
    // Both copies are asked, by the class name with ".app", and both names are in the answer.
    EXPECT_EQ(quit("KnTestApp.app", false), (Answer{"Quit: KnTestApp, KnTestApp.", 0}));
    shown = 0;
    ASSERT_TRUE(start({"--stubborn"}));
    int checks = 0;
    EXPECT_EQ(quit("kntestapp", false, &checks), (Answer{"Still open (it may be asking something): KnTestApp.", 1}));
    EXPECT_EQ(checks, 21);
    EXPECT_EQ(quit(KN_TEST_APP_WINDOW, true), (Answer{"Quit: KnTestApp.", 0}));
}

}  // namespace
}  // namespace kn
