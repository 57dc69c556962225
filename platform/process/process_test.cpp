#include "platform/process/process.h"
#include "platform/process/run_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "testing/main_loop.h"

namespace fs = std::filesystem;
using namespace kn;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        char pattern[] = "/tmp/kn-process-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Process, SpawnedHelperGetsArgumentsButNoneOfOurDescriptors) {
    TempFolder temp;
    // A descriptor that a careless fork would hand on: not close-on-exec.
    int leaky = ::open((temp.path / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaky, 3);
    // Long enough that a loaded machine still finds it running; ended by the test below.
    auto id = process::spawnDetached("/bin/sleep", {"30", "1"});
    ::close(leaky);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    fs::path proc = "/proc/" + std::to_string(*id);
    // Right after the start the helper may still be between fork and exec: wait for its own command line.
    const std::string expected("/bin/sleep\00030\0001\0", 16);
    std::string cmdline;
    EXPECT_TRUE(waitFor([&] {
        std::error_code ec;
        cmdline = readFile(proc / "cmdline");
        return fs::read_symlink(proc / "exe", ec).filename() == "sleep" && cmdline == expected;
    })) << "command line: " << cmdline;
    std::map<std::string, std::string> open;
    for (auto& entry : fs::directory_iterator(proc / "fd")) {
        std::error_code ec;
        open[entry.path().filename().string()] = fs::read_symlink(entry.path(), ec).string();
    }
    EXPECT_EQ(open, (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
    EXPECT_EQ(::getsid(*id), *id) << "not in a session of its own";
    // Once ended it is reaped by the system, not left as our zombie.
    ::kill(*id, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return !process::exists(*id); }));
}

TEST(Process, ExistsAndExecutablePath) {
    EXPECT_TRUE(process::exists(process::currentId()));
    EXPECT_FALSE(process::exists(0));
    EXPECT_FALSE(process::exists(-1));
    EXPECT_FALSE(process::exists(2147483647));
    auto self = process::executablePath();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->filename(), "kn_process_test");
}

TEST(Process, SpawnRefusesWhatCannotRun) {
    TempFolder temp;
    std::ofstream(temp.path / "plain") << "not a program";
    for (fs::path p : {temp.path / "missing", temp.path / "plain", temp.path}) {
        EXPECT_FALSE(process::spawnDetached(p, {}).has_value()) << p;
    }
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
    TempFolder temp;
    auto out = temp.path / "args";
    // Each argument on its own line, exactly as received: quotes, blanks and $ are not read by any shell.
    auto id = process::spawnDetached("/bin/sh", {"-c", "printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                                 out.string(), "a b", "it's", "$HOME", "", "`id`"});
    ASSERT_TRUE(id.has_value()) << id.error().message;
    ASSERT_TRUE(waitFor([&] { return fs::exists(out); }));
    EXPECT_EQ(readFile(out), "a b\nit's\n$HOME\n\n`id`\n");
}

// Every SIGTERM becomes one call on the main queue, and the process lives on: ending it is the
// handler's business. A later handler replaces the earlier one.
TEST(Process, TerminationSignalBecomesMainQueueWork) {
    int first = 0, second = 0;
    process::onTerminationSignal([&] { ++first; });
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    EXPECT_TRUE(kn::testing::runUntil([&] { return first == 2; }));
    process::onTerminationSignal([&] { ++second; });
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(kn::testing::runUntil([&] { return second == 1; }));
    kn::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(first, 2);
    process::onTerminationSignal(nullptr);
}

// The input reaches the tool and the output comes in pieces as well as whole; a tool that reads nothing
// does not end this process.
TEST(Process, ToolTakesInputAndShowsOutputAsItComes) {
    std::string seen;
    process::ToolFeed feed{"secret line\n", [&](std::string_view piece) { seen += piece; }, {"KN_TOOL_TEST=one"}};
    auto result = process::runTool("/bin/sh", {"-c", "read x; echo \"got $x\"; echo \"$KN_TOOL_TEST\""}, false, feed);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "got secret line\none\n");
    EXPECT_EQ(seen, result.output);
    process::ToolFeed big{std::string(200000, 'x'), {}, {}};
    auto deaf = process::runTool("/bin/true", {}, false, big);
    EXPECT_EQ(deaf.status, 0);
}
