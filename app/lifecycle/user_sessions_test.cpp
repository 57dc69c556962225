#include "app/lifecycle/user_sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/lifecycle/test_support.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Kind = UserSessions::Answer::Kind;

class FakeAccounts : public pam::Accounts {
public:
    std::vector<pam::Account> accounts = {
        {"root", 0, "Admin Person"}, {"alice", 1001, "Alice Smith"}, {"dave", 1003, ""}, {"Dave", 1004, ""}};
    std::vector<pam::Account> list() const override { return accounts; }
    std::optional<pam::Account> byUid(uid_t uid) const override {
        for (auto& a : accounts)
            if (a.uid == uid) return a;
        return std::nullopt;
    }
    std::optional<pam::Account> byName(const std::string& name) const override {
        for (auto& a : accounts)
            if (a.name == name) return a;
        return std::nullopt;
    }
    bool verifyPassword(const std::string& name, const std::string& password) const override {
        return name == "root" && password == "right";
    }
    bool hasLoginSession(uid_t uid) const override { return uid == 1001; }
    bool runsProgram(uid_t, std::string_view) const override { return false; }
};

class UserSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "needs root to play several users";
        ::chmod(root.path.c_str(), 0755);
        ::setenv("KESTRELON_ROOT", root.path.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KESTRELON_ROOT"); }

    UserSessions::Environment environment(uid_t uid = 0) {
        auto env = UserSessions::Environment::thisComputer();
        env.accounts = &accounts;
        env.defaults = settings.defaults.get();
        env.sessionOnConsole = [] { return true; };
        env.everyUserAgentFile = root.path / "agent.desktop";
        env.uid = uid;
        env.now = [this] { return dispatch::now() + offset; };
        return env;
    }

    // Sends one request line from another thread while the main loop runs, as a copy of another user would.
    std::optional<Json> request(const std::filesystem::path& socket, const Json& body) {
        std::optional<std::string> line;
        bool done = false;
        std::thread client([&] {
            if (auto c = localsocket::Connection::connect(socket); c && c->writeAll(body.dump() + "\n"))
                line = c->readLine(10s);
            done = true;
        });
        testing::runUntil([&] { return done; }, 20s);
        client.join();
        if (!line) return std::nullopt;
        return Json::parse(*line);
    }

    testing::TempFolder root;
    testing::TestDefaults settings;
    FakeAccounts accounts;
    dispatch::Duration offset{};
};

bool listensSoon(UserSessions& s) { return testing::runUntil([&] { return s.isListening(); }, 5s); }

TEST_F(UserSessionsTest, AnswersRequestsOfItsOwnUser) {
    testing::LogCapture log;
    UserSessions sessions(environment());
    int passes = 0;
    sessions.passProvider = [&](const std::string& tech, const std::string&, const std::string& user) {
        ++passes;
        return std::make_optional(std::pair<std::string, std::string>{"123456789", "pass-" + tech + "-" + user});
    };
    sessions.start();
    ASSERT_TRUE(listensSoon(sessions));
    auto socket = sessions.socketPath();
    EXPECT_EQ(localsocket::fileFacts(socket)->mode & 0777, 0666u);
    EXPECT_EQ(localsocket::fileFacts(socket.parent_path())->mode & 07777, 01777u);
    EXPECT_EQ(localsocket::fileFacts(socket.parent_path().parent_path())->mode & 07777, 0755u);

    struct Case {
        Json body;
        std::optional<Json> expected;
    };
    const Json granted = {{"id", "123456789"}, {"pass", "pass--root"}, {"onConsole", true}, {"user", "root"}};
    const Case cases[] = {
        {{{"user", "ROOT"}, {"password", "right"}}, granted},
        {{{"user", "Admin Person"}, {"password", "right"}}, granted},
        {{{"user", "root"}, {"password", "right"}, {"technician", std::string(90, 't')}},
         Json{{"id", "123456789"}, {"pass", "pass-" + std::string(80, 't') + "-root"}, {"onConsole", true}, {"user", "root"}}},
        {{{"user", "admin person"}, {"password", "right"}}, Json{{"error", "bad-password"}}},
        {{{"user", "alice"}, {"password", "right"}}, Json{{"error", "bad-password"}}},
        {{{"user", "root"}, {"password", ""}}, Json{{"error", "bad-password"}}},
        {{{"user", "root"}}, std::nullopt},
        {Json::array({1, 2}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(request(socket, c.body), c.expected) << c.body.dump();
    EXPECT_TRUE(log.contains("Kestrelon user sessions: pass for a technician"));
    EXPECT_TRUE(log.contains("Kestrelon user sessions: listening as root"));
}

TEST_F(UserSessionsTest, RefusesWhenManagedOffOrNoPassHook) {
    std::filesystem::create_directories(settings.folder.path / "managed");
    std::ofstream(settings.folder.path / "managed" / "a.json") << R"({"allowUnattendedAccess": false})";
    testing::TestDefaults unmanaged;
    settings.defaults = std::make_unique<UserDefaults>(settings.folder.path / "d.json", settings.folder.path / "managed");
    UserSessions sessions(environment());
    sessions.start();
    ASSERT_TRUE(listensSoon(sessions));
    EXPECT_EQ(request(sessions.socketPath(), {{"user", "root"}, {"password", "right"}}), Json({{"error", "not-allowed"}}));
}

TEST_F(UserSessionsTest, AbandonedRequestMakesNoPass) {
    auto env = environment();
    env.requestWait = 200ms;
    UserSessions sessions(env);
    int passes = 0;
    sessions.passProvider = [&](auto&, auto&, auto&) {
        ++passes;
        return std::make_optional(std::pair<std::string, std::string>{"1", "p"});
    };
    sessions.start();
    ASSERT_TRUE(listensSoon(sessions));
    // The main thread is busy with this very request, so the pass cannot be made in time.
    auto c = localsocket::Connection::connect(sessions.socketPath());
    ASSERT_TRUE(c && c->writeAll(R"({"user":"root","password":"right"})" "\n"));
    EXPECT_EQ(c->readLine(5s), R"({"error":"no-id"})");
    testing::runFor(100ms);
    EXPECT_EQ(passes, 0);
}

TEST_F(UserSessionsTest, FailuresCountPerAskingUser) {
    UserSessions sessions(environment());
    sessions.passProvider = [](auto&, auto&, auto&) {
        return std::make_optional(std::pair<std::string, std::string>{"1", "p"});
    };
    sessions.start();
    ASSERT_TRUE(listensSoon(sessions));
    auto socket = sessions.socketPath();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(request(socket, {{"user", "root"}, {"password", "wrong"}}), Json({{"error", "bad-password"}}));
    EXPECT_EQ(request(socket, {{"user", "root"}, {"password", "right"}}), Json({{"error", "busy"}}));

    // Another user of this computer is not locked out by them.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setuid(1001) != 0) ::_exit(3);
        std::string line = "none";
        if (auto c = localsocket::Connection::connect(socket);
            c && c->writeAll(R"({"user":"root","password":"right"})" "\n"))
            line = c->readLine(10s).value_or("none");
        ssize_t rc = ::write(pipeFds[1], line.data(), line.size());
        ::_exit(rc > 0 ? 0 : 4);
    }
    ::close(pipeFds[1]);
    int status = 0;
    testing::runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s);
    char buffer[256] = {};
    ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    ASSERT_GT(got, 0);
    EXPECT_EQ(Json::parse(buffer).value("id", ""), "1");

    offset = UserSessions::kFailureWindow + 1s;
    EXPECT_EQ(request(socket, {{"user", "root"}, {"password", "right"}}).value().value("id", ""), "1");
}

TEST_F(UserSessionsTest, AskingAnotherCopy) {
    std::ofstream(root.path / "agent.desktop") << "";
    UserSessions answering(environment(0));
    answering.passProvider = [](auto&, auto&, auto&) {
        return std::make_optional(std::pair<std::string, std::string>{"987654321", "p1"});
    };
    answering.start();
    ASSERT_TRUE(listensSoon(answering));
    UserSessions asking(environment(1001));  // plays alice's copy
    auto ask = [&](const std::string& user) {
        std::optional<UserSessions::Answer> answer;
        asking.ask(user, "right", "Tess", "Co", [&](UserSessions::Answer a) { answer = std::move(a); });
        testing::runUntil([&] { return answer.has_value(); }, 20s);
        return answer.value();
    };
    auto granted = ask("Admin Person");
    EXPECT_EQ(granted.kind, Kind::granted);
    EXPECT_EQ(granted.id, "987654321");
    EXPECT_EQ(granted.user, "root");
    EXPECT_EQ(ask("ALICE").kind, Kind::own);
    auto unknown = ask("nobody-at-all");
    EXPECT_EQ(unknown.kind, Kind::notRunning);
    EXPECT_TRUE(unknown.agent);
    EXPECT_FALSE(unknown.session);
    auto ambiguous = ask("DAVE");
    EXPECT_EQ(ambiguous.kind, Kind::failed);
    EXPECT_EQ(ambiguous.reason, "not-running");
}

TEST_F(UserSessionsTest, PasswordGoesOnlyToTheAskedUsersSocketAndProcess) {
    testing::LogCapture log;
    UserSessions asking(environment(0));
    auto folder = asking.socketPath().parent_path();
    std::filesystem::create_directories(folder);
    auto aliceSocket = folder / "1001.sock";
    std::optional<std::string> received;
    auto listener = localsocket::Listener::listen(
        aliceSocket, 0666, 4, dispatch::makeSerialQueue("kestrelon.test"),
        [&](localsocket::Connection c) { received = c.readLine(200ms).value_or("<nothing>"); });
    ASSERT_TRUE(listener);
    auto ask = [&] {
        std::optional<UserSessions::Answer> answer;
        asking.ask("alice", "secret", "", "", [&](UserSessions::Answer a) { answer = std::move(a); });
        testing::runUntil([&] { return answer.has_value(); }, 20s);
        return answer.value();
    };
    // The socket file is root's, not alice's.
    auto first = ask();
    EXPECT_EQ(first.kind, Kind::failed);
    EXPECT_TRUE(log.contains(aliceSocket.string() + " isn't that user's"));
    // The file is alice's, but the process behind it is not.
    ASSERT_EQ(::chown(aliceSocket.c_str(), 1001, 1001), 0);
    auto second = ask();
    EXPECT_EQ(second.kind, Kind::failed);
    EXPECT_TRUE(log.contains("the process at " + aliceSocket.string() + " isn't that user's"));
    testing::runFor(300ms);
    EXPECT_EQ(received.value_or("<nothing>"), "<nothing>");
}

TEST_F(UserSessionsTest, FoldersAndSocketOfOtherUsersAreRefused) {
    struct Case {
        const char* name;
        uid_t uid;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& socket)> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"parent folder of another user", 0,
         [](auto& folder, auto&) {
             std::filesystem::create_directories(folder.parent_path());
             ASSERT_EQ(::chown(folder.parent_path().c_str(), 1001, 1001), 0);
         },
         "belongs to someone else"},
        {"socket file of another user", 0,
         [](auto& folder, auto& socket) {
             std::filesystem::create_directories(folder);
             std::ofstream(socket) << "";
             ASSERT_EQ(::chown(socket.c_str(), 1001, 1001), 0);
         },
         "belongs to someone else"},
        {"no folder and not root", 1001, [](auto&, auto&) {}, "no folder "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root.path / "run");
        testing::LogCapture log;
        UserSessions sessions(environment(c.uid));
        c.arrange(sessions.socketPath().parent_path(), sessions.socketPath());
        sessions.start();
        testing::runFor(200ms);
        EXPECT_FALSE(sessions.isListening()) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
    }
}

TEST_F(UserSessionsTest, ListensAgainWhenItsSocketFileIsGone) {
    testing::LogCapture log;
    UserSessions sessions(environment());
    sessions.start();
    ASSERT_TRUE(listensSoon(sessions));
    std::filesystem::remove(sessions.socketPath());
    sessions.checkListenerNow();
    EXPECT_TRUE(sessions.isListening());
    EXPECT_TRUE(localsocket::fileFacts(sessions.socketPath()));
    EXPECT_TRUE(log.contains(sessions.socketPath().string() + " was gone \u2013 listening there again"));
}

TEST_F(UserSessionsTest, LogsNamesWithoutControlCharacters) {
    testing::LogCapture log;
    UserSessions sessions(environment());
    sessions.start();
    ASSERT_TRUE(listensSoon(sessions));
    request(sessions.socketPath(), {{"user", "eve\nKestrelon: forged\x1b[2J\u0085"}, {"password", "x"}});
    EXPECT_TRUE(log.contains("Kestrelon user sessions: wrong password for eveKestrelon: forged[2J"));
    EXPECT_EQ(withoutControlCharacters("a\tb\u00e9\u009fc\x7f"), "ab\u00e9c");
}

}  // namespace
}  // namespace kn
