#include "platform/localsocket/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "testing/main_loop.h"

namespace kn::localsocket {
namespace {

using namespace std::chrono_literals;

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/kn-localsocket-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

std::shared_ptr<dispatch::Queue> mainQueueRef() { return {&dispatch::mainQueue(), [](dispatch::Queue*) {}}; }

TEST(LocalSocket, ModeIsFixedAtBindWhateverTheUmask) {
    TempFolder folder;
    mode_t previous = ::umask(022);
    for (mode_t mode : {mode_t(0666), mode_t(0600)}) {
        auto path = folder.path / ("m" + std::to_string(mode) + ".sock");
        auto listener = Listener::listen(path, mode, 4, mainQueueRef(), [](Connection) {});
        ASSERT_TRUE(listener) << listener.error().message;
        auto facts = fileFacts(path);
        ASSERT_TRUE(facts);
        EXPECT_TRUE(facts->isSocket);
        EXPECT_EQ(facts->mode & 0777, mode);
    }
    EXPECT_EQ(::umask(previous), mode_t(022)) << "the process umask is put back";
}

TEST(LocalSocket, AcceptsHandsConnectionToQueueWithPeerCredentials) {
    TempFolder folder;
    auto path = folder.path / "s.sock";
    std::optional<PeerCredentials> seen;
    std::string request;
    auto listener = Listener::listen(path, 0600, 4, mainQueueRef(), [&](Connection c) {
        seen = *c.peer();
        request = c.readLine(1s).value_or("<none>");
        c.writeAll("pong\n");
    });
    ASSERT_TRUE(listener);
    std::optional<std::string> answer;
    std::thread client([&] {
        auto c = Connection::connect(path);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->writeAll("ping\n"));
        answer = c->readLine(5s);
    });
    ASSERT_TRUE(testing::runUntil([&] { return seen.has_value(); }));
    client.join();
    EXPECT_EQ(seen->uid, ::getuid());
    EXPECT_EQ(seen->pid, ::getpid());
    EXPECT_EQ(request, "ping");
    EXPECT_EQ(answer, "pong");
}

TEST(LocalSocket, ConnectFailsWhenNothingListensOrPathTooLong) {
    TempFolder folder;
    auto missing = Connection::connect(folder.path / "none.sock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    auto tooLong = Connection::connect(folder.path / std::string(maxPathLength(), 'x'));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().code, ENAMETOOLONG);
    auto bindTooLong = Listener::listen(folder.path / std::string(maxPathLength(), 'x'), 0600, 4, mainQueueRef(),
                                        [](Connection) {});
    EXPECT_FALSE(bindTooLong);
}

TEST(LocalSocket, ReadLineEndsAtFeedCloseLimitOrTime) {
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        std::size_t maxBytes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"line", "abc\ndef", false, 8192, "abc"},
        {"end without feed", "abc", true, 8192, "abc"},
        {"end with nothing", "", true, 8192, std::nullopt},
        {"limit without feed", std::string(10, 'a'), false, 4, std::string(10, 'a')},
        {"silence", "", false, 8192, std::nullopt},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        Connection reader(pair[0]);
        Connection writer(pair[1]);
        ASSERT_TRUE(c.sent.empty() || writer.writeAll(c.sent));
        if (c.closeAfter) writer.close();
        EXPECT_EQ(reader.readLine(100ms, c.maxBytes), c.expected) << c.name;
    }
}

TEST(LocalSocket, WriteToClosedPeerFailsWithoutSignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Connection writer(pair[0]);
    { Connection gone(pair[1]); }
    EXPECT_FALSE(writer.writeAll(std::string(100000, 'x')));
}

TEST(LocalSocket, PrivateFolderIsRefusedWhenOthersMayEnter) {
    TempFolder folder;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
    auto made = privateSocketFolder();
    ASSERT_TRUE(made);
    EXPECT_EQ(fileFacts(*made)->mode & 0777, 0700u);
    ::chmod(made->c_str(), 0755);
    EXPECT_FALSE(privateSocketFolder());
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kn::localsocket
