#include "app/lifecycle/relaunch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/lifecycle/quit_reason.h"
#include "app/lifecycle/test_support.h"
#include "platform/process/process.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RelaunchArguments, KeepOptionsReplaceKeysAndDropStartOnlyPairs) {
    struct Case {
        const char* name;
        Args current;
        std::string reason;
        Args added;
        Args expected;
    };
    const Case cases[] = {
        {"a new reason replaces the old", {"-startedBy", "relaunch"}, "update", {}, {"-startedBy", "update"}},
        {"start-only pairs are not carried",
         {"-launchedAtLogin", "YES", "-x", "1", "-openedAfterCrash", "YES"}, "relaunch", {},
         {"-x", "1", "-startedBy", "relaunch"}},
        {"every earlier pair of a key goes",
         {"-captureRestartAt", "1", "-y", "2", "-captureRestartAt", "3"}, "capture", {"-captureRestartAt", "9"},
         {"-y", "2", "-captureRestartAt", "9", "-startedBy", "capture"}},
        {"documents and links are not opened twice",
         {"kestrelon://connect?id=1", "--flag", "/home/a/x.kestrelonsettings", "-relaunchHidden", "regular"}, "update",
         {"-relaunchHidden", "accessory"}, {"--flag", "-relaunchHidden", "accessory", "-startedBy", "update"}},
    };
    for (const auto& c : cases) EXPECT_EQ(relaunchArguments(c.current, c.reason, c.added), c.expected) << c.name;
}

TEST(Relaunch, ScriptWaitsForTheProcessThenStartsTheProgramWithItsArgumentsUnchanged) {
    testing::TempFolder folder;
    auto out = folder.path / "started";
    auto program = folder.path / "it's the app";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto waitedFor = process::spawnDetached("/bin/sleep", {"0.6"});
    ASSERT_TRUE(waitedFor);
    int terminates = 0;
    Relauncher relauncher({program, {"-k", "a b 'c'"}, *waitedFor, process::spawnDetached, [&] { ++terminates; }});
    ASSERT_TRUE(relauncher.relaunchAfterExit("relaunch", {}));
    EXPECT_TRUE(testing::runUntil([&] { return terminates == 1; }));
    EXPECT_FALSE(std::filesystem::exists(out)) << "the program started before the old process ended";
    ASSERT_TRUE(testing::runUntil([&] { return readAll(out).size() >= 26; }, 10s));
    EXPECT_EQ(readAll(out), "-k\na b 'c'\n-startedBy\nrelaunch\n");
}

TEST(Relaunch, FailedStartKeepsRunningAndTakesBackTheQuitReason) {
    testing::LogCapture log;
    int terminates = 0;
    Relauncher relauncher({"/x", {}, 1, [](const std::string&, const Args&) -> Result<pid_t> {
                               return std::unexpected(Error{"t", 1, "no shell", 0});
                           },
                           [&] { ++terminates; }});
    dispatch::ManualClock clock;
    relauncher.restartAfterCaptureFailure();
    clock.runUntilIdle();
    EXPECT_EQ(terminates, 0);
    EXPECT_EQ(quitReason(), QuitReason::userQuit);
    EXPECT_TRUE(log.contains("Kestrelon: couldn't start again (capture): no shell"));
}

TEST(BuildInfo, ReadsBuildNumbers) {
    testing::TempFolder folder;
    auto file = folder.path / kBuildInfoFileName;
    EXPECT_FALSE(readBuildInfo(file));
    std::ofstream(file) << R"({"version":"1.2.0","build":"42"})";
    auto info = readBuildInfo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "1.2.0");
    EXPECT_EQ(buildNumber(info->build), 42);
    EXPECT_EQ(buildNumber(std::string("4a")), 0);
    EXPECT_EQ(buildNumber(std::nullopt), 0);
}

class AppOnDiskCheck : public ::testing::Test {
protected:
    void SetUp() override { setQuitReason(QuitReason::userQuit); }
    void TearDown() override { setQuitReason(QuitReason::userQuit); }
    void writeBuild(const std::string& build) {
        std::ofstream(folder.path / kBuildInfoFileName) << R"({"version":"9","build":")" << build << "\"}";
    }
    AppOnDisk make(std::int64_t running) {
        return AppOnDisk(folder.path / kBuildInfoFileName, running, relauncher, hooks);
    }
    dispatch::ManualClock clock;
    testing::TempFolder folder;
    AppHooks hooks;
    std::vector<Args> started;
    Relauncher relauncher{{"/app", {}, 1,
                           [this](const std::string&, const Args& a) -> Result<pid_t> {
                               started.push_back(Args(a.begin() + 5, a.end()));
                               return 2;
                           },
                           nullptr}};
};

TEST_F(AppOnDiskCheck, NewerBuildRestartsOnTheNextTickWhenNothingIsBusy) {
    testing::LogCapture log;
    writeBuild("6");
    auto disk = make(5);
    bool notBusy = true;
    disk.startTimer([&] { return notBusy; });
    clock.advance(30s);
    EXPECT_TRUE(started.empty()) << "the first sight only notes the time";
    notBusy = false;
    clock.advance(30s);
    EXPECT_TRUE(started.empty());
    notBusy = true;
    clock.advance(30s);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (Args{"-relaunchHidden", "accessory", "-startedBy", "update"}));
    EXPECT_EQ(quitReason(), QuitReason::update);
    EXPECT_FALSE(disk.timerRunning());
    EXPECT_TRUE(log.contains("Kestrelon: the app on disk is build 6 (this one 5) \u2013 starting it"));
}

TEST_F(AppOnDiskCheck, SameOrOlderBuildOrNoRunningBuildNeverRestarts) {
    writeBuild("6");
    auto same = make(6);
    same.startTimer([] { return true; });
    clock.advance(120s);
    EXPECT_TRUE(started.empty());
    auto none = make(0);
    none.startTimer([] { return true; });
    EXPECT_FALSE(none.timerRunning());
}

TEST_F(AppOnDiskCheck, VisibleMainWindowAndSignedInTechnician) {
    writeBuild("8");
    std::vector<std::string> notes;
    hooks.isMainWindowVisible = [] { return true; };
    hooks.isSignedOut = [] { return false; };
    hooks.postUserNotification = [&](const std::string& title, const std::string&, const std::string&) { notes.push_back(title); };
    auto disk = make(7);
    disk.startTimer([] { return true; });
    clock.advance(60s);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (Args{"-startedBy", "update"}));
    EXPECT_EQ(notes, std::vector<std::string>{"Kestrelon restarts for an update"});
}

TEST(StartRecord, SaysHowTheProcessStarted) {
    dispatch::ManualClock clock;
    testing::LogCapture log;
    struct Case {
        std::optional<std::string> last;
        std::optional<std::string> startedBy;
        bool atLogin;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, "opened"},
        {"3", std::nullopt, false, "opened, the first time after an update from build 3"},
        {"4", std::nullopt, false, "opened"},
        {"3", std::nullopt, true, "at login"},
        {"3", "update", true, "again for an update"},
        {"4", "capture", false, "again, its screen not recorded"},
        {"4", "connection", false, "again, a session's connection didn't start"},
        {"4", "relaunch", false, "again with its Restart button"},
        {"4", "other", false, "opened"},
    };
    for (const auto& c : cases) {
        testing::TestDefaults settings;
        if (c.last) (void)settings.defaults->set("lastStartedBuild", *c.last);
        if (c.startedBy) settings.defaults->registerDefaults({{"startedBy", *c.startedBy}});
        StartRecord record;
        record.record(*settings.defaults, {{"1.0", "4"}, c.atLogin, "alice", sessionStateText(std::nullopt)});
        EXPECT_EQ(record.howStarted(*settings.defaults), c.expected);
        EXPECT_EQ(settings.defaults->string("lastStartedBuild"), "4");
    }
    EXPECT_TRUE(log.contains("Kestrelon 1.0 (4) started opened as alice \u2013 its session: no window session, 0 "
                             "display(s) online, 0 active, main 0"));
}

TEST(SessionState, Texts) {
    EXPECT_EQ(sessionStateText(WindowSession{true, 2, 1, 7, true}),
              "on the screen, 2 display(s) online, 1 active, main 7, locked");
    EXPECT_EQ(sessionStateText(WindowSession{false, 1, 1, 1, std::nullopt}),
              "not on the screen, 1 display(s) online, 1 active, main 1");
}

}  // namespace
}  // namespace kn
