#include "app/startup/login_item.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <sstream>

#include "platform/defaults/user_defaults.h"
#include "platform/process/process.h"
#include "testing/main_loop.h"

namespace fs = std::filesystem;
using namespace kn;

namespace {

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kn-login-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (folder_ / "no/config/yet").c_str(), 1);
    }
    void TearDown() override {
        saved_ ? ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(folder_);
    }

    std::unique_ptr<UserDefaults> defaults(std::vector<std::string> arguments) {
        auto d = std::make_unique<UserDefaults>(folder_ / "defaults.json", folder_ / "managed", std::move(arguments));
        d->registerDefaults({{"startHiddenAtLogin", true}, {"showMenuBarItem", true}});
        return d;
    }

    fs::path folder_;
    std::optional<std::string> saved_;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(LoginItemTest, LaunchAtLoginAndStartingHidden) {
    auto atLogin = defaults({"-launchedAtLogin", "YES"});
    detectLaunchAtLogin(*atLogin);
    EXPECT_TRUE(launchedAtLogin());
    EXPECT_TRUE(startHidden(true, *atLogin, std::nullopt));
    atLogin->set("showMenuBarItem", false);  // no menu-bar item: the main window shows
    EXPECT_FALSE(startHidden(true, *atLogin, std::nullopt));

    auto plain = defaults({});
    detectLaunchAtLogin(*plain);
    EXPECT_FALSE(launchedAtLogin());
    EXPECT_FALSE(startHidden(false, *plain, std::nullopt));
    EXPECT_TRUE(startHidden(false, *plain, "regular"));
    EXPECT_TRUE(startHidden(false, *plain, "accessory"));
}

TEST_F(LoginItemTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    EXPECT_FALSE(isLoginItemEnabled());
    EXPECT_EQ(setLoginItem(true), std::nullopt) << "the folders are made";
    ASSERT_TRUE(isLoginItemEnabled());
    EXPECT_EQ(loginItemPath(), folder_ / "no/config/yet/autostart/kestrelon.desktop");
    EXPECT_EQ(readFile(loginItemPath()), loginItemEntry(*process::executablePath()));

    refreshLoginItemState();
    EXPECT_TRUE(kn::testing::runUntil([] { return loginItemEnabled(); }));

    EXPECT_EQ(setLoginItem(false), std::nullopt);
    EXPECT_FALSE(isLoginItemEnabled());
    EXPECT_EQ(setLoginItem(false), std::nullopt) << "removing a missing entry is no error";
    refreshLoginItemState();
    EXPECT_TRUE(kn::testing::runUntil([] { return !loginItemEnabled(); }));
}

TEST_F(LoginItemTest, AFolderThatCannotBeMadeGivesAReason) {
    std::ofstream(folder_ / "no") << "a file where a folder should be";
    auto reason = setLoginItem(true);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("autostart"), std::string::npos) << *reason;
}

TEST(LoginItemEntry, ExecQuotesTheProgramPath) {
    EXPECT_EQ(loginItemEntry("/usr/bin/kestrelon"),
              "[Desktop Entry]\nType=Application\nName=Kestrelon\n"
              "Exec=\"/usr/bin/kestrelon\" -launchedAtLogin YES\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    auto entry = loginItemEntry("/opt/a b/\"q\" $HOME `x` 50% \\end");
    EXPECT_NE(entry.find("Exec=\"/opt/a b/\\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\` 50%% \\\\\\\\end\" -launchedAtLogin YES\n"),
              std::string::npos)
        << entry;
}

// GLib's desktop-entry reader (the "gio launch" command) as the outside judge of the Exec quoting: it
// must start the program at an awkward path with exactly the login arguments.
TEST_F(LoginItemTest, TheDesktopsOwnLauncherReadsTheCommandBack) {
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "no gio command";
    fs::path place = folder_ / "a b/\"q\" $HOME `x` \\end";
    fs::create_directories(place);
    fs::path program = place / "prog";
    std::ofstream(program) << "#!/bin/sh\nd=$(dirname \"$0\")\n"
                              "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/out.tmp\"\n"
                              "mv \"$d/out.tmp\" \"$d/out\"\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::path entry = folder_ / "entry.desktop";
    std::ofstream(entry) << loginItemEntry(program);

    QProcess gio;
    gio.start("gio", {"launch", QString::fromStdString(entry.string())});
    ASSERT_TRUE(gio.waitForFinished(10000));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    ASSERT_TRUE(kn::testing::runUntil([&] { return fs::exists(place / "out"); }));
    EXPECT_EQ(readFile(place / "out"), program.string() + "\n-launchedAtLogin\nYES\n");
}
