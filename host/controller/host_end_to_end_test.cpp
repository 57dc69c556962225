// The host controller against the local server on loopback, with a viewer stand-in in the same test:
// a viewer's link that sends "connect" and reads what the host answered.

#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_test_support.h"
#include "host/controller/controller_test_support.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runFor;
using kn::testing::runUntil;

class HostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("kn-host-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "managed");
        server = std::make_unique<testing::LocalAccountServer>();
        UserDefaults::standard().registerDefaults({{"serverURL", server->url() + "/"}});
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
        keychain = std::make_unique<FileKeychain>(dir / "keychain");
        HostController::Services services;
        services.defaults = defaults.get();
        services.keychain = keychain.get();
        services.consentPanels = &panels;
        services.makeSession = testing::recordingSessions();
        host = std::make_unique<HostController>(services);
        ASSERT_TRUE(runUntil([&] { return host->status == HostController::Status::online; }, 10s));
        viewer.role = "viewer";
        viewer.onMessage = [this](const SignalMessage& m) { got.push_back(m); };
        viewer.sendHello();
    }
    void TearDown() override {
        host.reset();
        UserDefaults::standard().registerDefaults({{"serverURL", ""}});
        server.reset();
        std::filesystem::remove_all(dir);
    }

    // Sends "connect" and waits for "accepted" or "rejected".
    SignalMessage connect(std::optional<UnattendedAccess::Proof> auth) {
        got.clear();
        SignalMessage c("connect");
        c.id = host->id;
        c.name = "Ada";
        c.auth = std::move(auth);
        viewer.send(c);
        return waitAnswer();
    }
    SignalMessage waitAnswer() {
        runUntil([&] {
            return std::any_of(got.begin(), got.end(), [](auto& m) { return m.t == "accepted" || m.t == "rejected"; });
        }, 10s);
        for (auto& m : got)
            if (m.t == "accepted" || m.t == "rejected") return m;
        return SignalMessage("none");
    }

    std::filesystem::path dir;
    std::unique_ptr<testing::LocalAccountServer> server;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FileKeychain> keychain;
    testing::FakePanels panels;
    std::unique_ptr<HostController> host;
    SignalingClient viewer;
    std::vector<SignalMessage> got;
};

TEST_F(HostEndToEnd, AccessPasswordAndWrongPassword) {
    auto digest = UnattendedPasswords::passwordDigest(host->id, accessPasswordSpellings(host->quickPassword)[0]);
    auto answer = connect(host->unattended().requestProof(digest, host->id));
    ASSERT_EQ(answer.t, "accepted");
    ASSERT_EQ(host->sessions.size(), 1u);
    EXPECT_EQ(host->sessions[0]->id, answer.sid);
    EXPECT_EQ(testing::recorded(host->sessions[0]).setUpCalls.size(), 1u);

    auto wrong = connect(host->unattended().requestProof(UnattendedPasswords::passwordDigest(host->id, "nope"), host->id));
    EXPECT_EQ(wrong.t, "rejected");
    EXPECT_EQ(wrong.reason, "bad-password");
    EXPECT_EQ(host->sessions.size(), 1u);
}

TEST_F(HostEndToEnd, ConsentYesAndNo) {
    got.clear();
    SignalMessage c("connect");
    c.id = host->id;
    c.name = "Ada";
    viewer.send(c);
    ASSERT_TRUE(runUntil([&] { return panels.showing(); }, 10s));
    EXPECT_EQ(panels.shown.back().identity.name, "Ada");
    panels.answer(ConsentPanels::Answer::accept);
    auto yes = waitAnswer();
    EXPECT_EQ(yes.t, "accepted");
    EXPECT_TRUE(host->sessionWithOptionalID(yes.sid));

    got.clear();
    viewer.send(c);
    ASSERT_TRUE(runUntil([&] { return panels.showing(); }, 10s));
    panels.answer(ConsentPanels::Answer::dismiss);
    auto no = waitAnswer();
    EXPECT_EQ(no.t, "rejected");
    EXPECT_EQ(no.reason, "dismissed");
    EXPECT_FALSE(host->sessionWithOptionalID(no.sid));
}

TEST_F(HostEndToEnd, InjectedRequestReachesTheChecks) {
    server->call("POST", "/_control/inject",
                 {{"to", host->id}, {"msgs", {{{"t", "request"}, {"sid", "hand-made"}, {"name", "Bo"}, {"mode", "terminal"}}}}});
    ASSERT_TRUE(runUntil([&] { return panels.showing(); }, 10s));
    EXPECT_EQ(panels.shown.back().sid, "hand-made");
    EXPECT_EQ(panels.shown.back().mode, ControlledSession::Mode::terminal);
    panels.answer(ConsentPanels::Answer::dismiss);
}


// The person declines, or lets the question run out: the viewer hears "rejected", no session is made,
// and an answer that comes afterwards (the panel or its notification) opens nothing either. The link
// runs on the real loop; the question's deadline on a manual clock beside it.
TEST(HostEndToEndDeadline, DeclinedOrTimedOutRequestNeverOpensASession) {
    dispatch::ManualClock clock(std::chrono::system_clock::now());
    auto pump = [&](const std::function<bool()>& condition) {
        return runUntil([&] {
            clock.runUntilIdle();
            return condition();
        }, 10s);
    };
    auto dir = std::filesystem::temp_directory_path() / ("kn-host-e2e-deadline-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "managed");
    testing::LocalAccountServer server;
    UserDefaults::standard().registerDefaults({{"serverURL", server.url() + "/"}});
    UserDefaults defaults(dir / "defaults.json", dir / "managed");
    FileKeychain keychain(dir / "keychain");
    testing::FakePanels panels;
    HostController::Services services;
    services.defaults = &defaults;
    services.keychain = &keychain;
    services.consentPanels = &panels;
    services.makeSession = testing::recordingSessions();
    auto host = std::make_unique<HostController>(services);
    ASSERT_TRUE(pump([&] { return host->status == HostController::Status::online; }));
    SignalingClient viewer;
    std::vector<SignalMessage> got;
    viewer.role = "viewer";
    viewer.onMessage = [&](const SignalMessage& m) { got.push_back(m); };
    viewer.sendHello();
    auto answered = [&] {
        return std::any_of(got.begin(), got.end(), [](auto& m) { return m.t == "accepted" || m.t == "rejected"; });
    };
    auto accepted = [&] { return std::any_of(got.begin(), got.end(), [](auto& m) { return m.t == "accepted"; }); };
    SignalMessage c("connect");
    c.id = host->id;
    c.name = "Ada";

    struct Case {
        const char* what;
        bool runOut;
    };
    for (auto [what, runOut] : {Case{"declined", false}, Case{"timed out", true}}) {
        SCOPED_TRACE(what);
        got.clear();
        viewer.send(c);
        ASSERT_TRUE(pump([&] { return panels.showing(); }));
        const auto sid = panels.shown.back().sid;
        if (runOut) clock.advance(61s);
        else panels.answer(ConsentPanels::Answer::dismiss);
        ASSERT_TRUE(pump(answered));
        EXPECT_FALSE(accepted());
        EXPECT_FALSE(host->sessionWithOptionalID(sid));
        EXPECT_FALSE(host->notificationHandlers.contains("request-" + sid));
        EXPECT_FALSE(host->dismissConsent.contains(sid));
        // Nothing late turns it into a session: the panel is gone, and more time opens nothing.
        EXPECT_FALSE(panels.showing());
        clock.advance(120s);
        runFor(300ms);
        clock.runUntilIdle();
        EXPECT_FALSE(accepted());
        EXPECT_TRUE(host->sessions.empty());
    }
    host.reset();
    UserDefaults::standard().registerDefaults({{"serverURL", ""}});
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kn
