#include "app/startup/crash_watcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "testing/main_loop.h"

namespace fs = std::filesystem;
using namespace kn;
using namespace std::chrono_literals;

namespace {

fs::path makeTempFolder() {
    char pattern[] = "/tmp/kn-crash-XXXXXX";
    return ::mkdtemp(pattern);
}

// One run of the stand-in program in a home of its own.
using Env = std::vector<std::pair<QString, QString>>;
class FakeRun {
public:
    explicit FakeRun(Env environment = {}) : folder_(makeTempFolder()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(folder_.string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((folder_ / "data").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder_ / "config").string()));
        env.insert("KN_FAKE_RECORD", QString::fromStdString(record().string()));
        for (auto& [key, value] : environment) env.insert(key, value);
        process.setProcessEnvironment(env);
    }
    ~FakeRun() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
        fs::remove_all(folder_);
    }

    void start(const fs::path& program, const QStringList& arguments = {}) {
        process.start(QString::fromStdString(program.string()), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
        ASSERT_TRUE(kn::testing::runUntil([&] { return lines().size() == 1; })) << "the program never came up";
    }
    // Ends the program as the signal does, and reaps it as its parent would.
    void end(bool kill) {
        kill ? process.kill() : process.terminate();
        ASSERT_TRUE(process.waitForFinished(5000));
    }

    fs::path folder() const { return folder_; }
    fs::path record() const { return folder_ / "record"; }
    std::vector<std::string> lines() const {
        std::ifstream in(record());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool markerLeft() const {
        std::error_code ec;
        for (fs::directory_iterator it(folder_ / "data/Kestrelon/Running", ec), end; !ec && it != end; it.increment(ec))
            return true;
        return false;
    }

    QProcess process;

private:
    fs::path folder_;
};

}  // namespace

TEST(CrashWatcher, ScriptText) {
    EXPECT_EQ(shellQuoted("/Applications/it's/Kestrelon"), "'/Applications/it'\\''s/Kestrelon'");
    EXPECT_EQ(crashWatcherScript(42, "/home/a b/Running/running-42", true, "/opt/it's/kestrelon"),
              "started=$(date +%s)\n"
              "while kill -0 42 2>/dev/null; do sleep 3; done\n"
              "[ -e '/home/a b/Running/running-42' ] || exit 0\n"
              "rm -f '/home/a b/Running/running-42'\n"
              "[ $(( $(date +%s) - started )) -ge 30 ] || [ 1 = 0 ] || exit 0\n"
              "sleep 2\n"
              "exec '/opt/it'\\''s/kestrelon' -openedAfterCrash YES");
    EXPECT_NE(crashWatcherScript(42, "/m", false, "/p").find("|| [ 0 = 0 ] ||"), std::string::npos);
}

TEST(CrashWatcher, StaleMarkersAndOtherFilesGo) {
    fs::path folder = makeTempFolder();
    const std::string live = std::to_string(process::currentId());
    for (const std::string& name : std::vector<std::string>{"running-" + live, "running-running-" + live, "running-2147483647",
                             "running-99999999999", "running-", "running-12a", "notes.txt"})
        std::ofstream(folder / name) << "";
    fs::create_directory(folder / "sub");
    clearStaleMarkers(folder);
    std::set<std::string> left;
    for (auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"running-" + live, "running-running-" + live}));
    fs::remove_all(folder);
}

TEST(CrashWatcher, AForcedEndOpensTheProgramAgain) {
    FakeRun run(Env{{"KN_FAKE_QUIT_AFTER_CRASH_MS", "300"}});
    // The program lives at a path with a single quote in it.
    fs::path place = run.folder() / "it's here";
    fs::create_directory(place);
    fs::copy_file(KN_FAKE_APP, place / "kestrelon");
    run.start(place / "kestrelon");
    EXPECT_TRUE(run.markerLeft());

    auto killed = std::chrono::steady_clock::now();
    run.end(true);
    ASSERT_TRUE(kn::testing::runUntil([&] { return run.lines().size() == 2; }, 12s)) << "not opened again";
    EXPECT_GE(std::chrono::steady_clock::now() - killed, 2s);
    auto again = run.lines()[1];
    EXPECT_TRUE(again.ends_with(" -openedAfterCrash YES")) << again;
    // The reopened program quits normally; its own watcher then ends without opening anything.
    EXPECT_TRUE(kn::testing::runUntil([&] { return !run.markerLeft(); }, 5s));
    kn::testing::runFor(4s);
    EXPECT_EQ(run.lines().size(), 2u);
}

TEST(CrashWatcher, QuitTerminationAndACrashLoopAreNotOpenedAgain) {
    FakeRun quits(Env{{"KN_FAKE_QUIT_MS", "300"}}), terminated, crashLoop;
    quits.start(KN_FAKE_APP);
    terminated.start(KN_FAKE_APP);
    crashLoop.start(KN_FAKE_APP, {"-openedAfterCrash", "YES"});  // itself opened after a crash

    ASSERT_TRUE(quits.process.waitForFinished(5000));
    EXPECT_EQ(quits.process.exitStatus(), QProcess::NormalExit);
    terminated.end(false);
    EXPECT_EQ(terminated.process.exitStatus(), QProcess::NormalExit) << "SIGTERM takes the quit path";
    EXPECT_EQ(terminated.process.exitCode(), 0);
    crashLoop.end(true);  // within 30 seconds of its start

    // Longer than the watcher's poll and its pause before opening.
    kn::testing::runFor(8s);
    for (FakeRun* run : {&quits, &terminated, &crashLoop}) {
        EXPECT_EQ(run->lines().size(), 1u) << run->lines().back();
        EXPECT_FALSE(run->markerLeft());
    }
}
