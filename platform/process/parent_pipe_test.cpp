#include "platform/process/parent_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

using namespace kn;

namespace {

constexpr const char* kVariable = "KN_PARENT_PIPE_TEST_FD";

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) == 0) read = ends[0], write = ends[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    std::string drain() const {
        ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        return out;
    }
};

std::unique_ptr<process::ParentPipe> takeWith(const std::string& value) {
    ::setenv(kVariable, value.c_str(), 1);
    return process::ParentPipe::take(kVariable);
}

TEST(ParentPipe, TakesOnlyAWritableDescriptorAndRemovesTheVariable) {
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    const struct {
        std::string value;
        bool taken;
    } cases[] = {
        {"", false},           {"x3", false},  {"-1", false},
        {"1", false},          {"2", false},   {"12345678901", false},
        {"987654", false},  // no such descriptor
        {std::to_string(pipe.read), false},  // the reading end
        {std::to_string(pipe.write), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int dup = -1;
        auto value = c.value;
        if (c.taken) {
            // The pipe takes its descriptor's ownership: hand it a copy.
            dup = ::dup(pipe.write);
            value = std::to_string(dup);
        }
        auto taken = takeWith(value);
        EXPECT_EQ(taken != nullptr, c.taken);
        EXPECT_EQ(std::getenv(kVariable), nullptr);
        if (taken) {
            EXPECT_EQ(::fcntl(dup, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            // The status flags are the starter's too (a FIFO it reads from shares them): left as they were.
            EXPECT_FALSE(::fcntl(dup, F_GETFL) & O_NONBLOCK);
        }
    }
    ::unsetenv(kVariable);
    EXPECT_EQ(process::ParentPipe::take(kVariable), nullptr);
}

TEST(ParentPipe, WritesWholeLinesAndSurvivesAGoneOrStalledReader) {
    Pipe pipe;
    auto out = takeWith(std::to_string(::dup(pipe.write)));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->writeLine(R"({"id":"123456789"})"));
    EXPECT_TRUE(out->writeLine(""));
    EXPECT_EQ(pipe.drain(), "{\"id\":\"123456789\"}\n\n");

    // A reader that never reads: the pipe fills, and the write that does not fit is dropped whole
    // instead of blocking.
    const std::string chunk(1000, 'a');
    int written = 0;
    while (out->writeLine(chunk) && written < 1000) ++written;
    EXPECT_LT(written, 1000);
    for (char c : pipe.drain()) ASSERT_TRUE(c == 'a' || c == '\n');
    // More than one atomic write is refused rather than split.
    EXPECT_FALSE(out->writeLine(std::string(70000, 'b')));

    // The reader gone: false, and this process lives on (SIGPIPE would have ended the test).
    ::close(pipe.read);
    pipe.read = -1;
    EXPECT_FALSE(out->writeLine("after"));
    EXPECT_FALSE(out->writeLine("again"));
}

}  // namespace
