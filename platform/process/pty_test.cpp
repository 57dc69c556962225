#include "platform/process/pty.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

namespace kn::process {
namespace {

struct PtyRun {
    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    std::optional<int> code;
    Pty::Hooks hooks() {
        return {[this](std::string bytes) {
                    std::lock_guard g(lock);
                    output += bytes;
                    changed.notify_all();
                },
                [this](int c) {
                    std::lock_guard g(lock);
                    code = c;
                    changed.notify_all();
                }};
    }
    bool waitFor(const std::function<bool()>& done, int seconds = 10) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(seconds), done);
    }
};

TEST(Pty, ShellEchoesSizeAndExitCode) {
    PtyRun run;
    auto pty = Pty::start("/bin/sh", {"sh"}, {"PS1=$ "}, "/", 90, 33, run.hooks());
    ASSERT_TRUE(pty) << pty.error().message;
    ASSERT_TRUE((*pty)->write("stty size; exit 3\n"));
    ASSERT_TRUE(run.waitFor([&] { return run.code.has_value(); }));
    EXPECT_NE(run.output.find("33 90"), std::string::npos) << run.output;
    EXPECT_EQ(*run.code, 3);
}

TEST(Pty, CloseEndsAProgramThatIgnoresTheHangUp) {
    PtyRun run;
    auto pty = Pty::start("/bin/sh", {"sh", "-c", "trap '' HUP TERM; echo ready; while :; do sleep 1; done"}, {}, "/", 80, 24,
                          run.hooks());
    ASSERT_TRUE(pty);
    ASSERT_TRUE(run.waitFor([&] { return run.output.find("ready") != std::string::npos; }));
    (*pty)->close();
    ASSERT_TRUE(run.waitFor([&] { return run.code.has_value(); }, 15));
    EXPECT_EQ(*run.code, -1);
}

TEST(Pty, MissingProgramExitsWith127) {
    PtyRun run;
    auto pty = Pty::start("/nonexistent/shell", {"shell"}, {}, "/", 80, 24, run.hooks());
    ASSERT_TRUE(pty);
    ASSERT_TRUE(run.waitFor([&] { return run.code.has_value(); }));
    EXPECT_EQ(*run.code, 127);
}

}  // namespace
}  // namespace kn::process
