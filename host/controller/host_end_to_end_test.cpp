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

}  // namespace
}  // namespace kn
