// A whole session through the local server: the viewer's connect request reaches a registered host
// link, the host accepts, and the viewer and a real host session negotiate through the server's relay
// (the viewer's signals carry the acceptance's session id, by which the server routes them).

#include <gtest/gtest.h>

#include "connect/rtc/peer_connection_factory.h"
#include "connect/test_server.h"
#include "host/session/host_session_pair_fixture.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

// Loopback-only factories and the test home come from the environment of viewer_controller_pair_test.cpp,
// which this test binary shares.

// The host's side: its server link, and a host session whose signals go out on that link.
struct ServerHost : Technician {
    SignalingClient link;
    std::optional<std::string> sid;
    std::vector<SignalMessage> got;
    void sendSignal(const SignalMessage& message) override {
        auto out = message;
        out.sid = sid;
        link.send(std::move(out));
    }
};

struct ThroughTheServer : ::testing::Test {
    TestServer server;
    std::filesystem::path home = viewerTestHome();
    UserDefaults defaults{home / "server-defaults.json", home / "managed"};
    std::shared_ptr<ServerHost> host = std::make_shared<ServerHost>();
    std::shared_ptr<HostSession> session;
    std::shared_ptr<ViewerController> viewer;

    void SetUp() override {
        ASSERT_FALSE(server.url().empty()) << "the test server did not start";
        UserDefaults::standard().registerDefaults({{"serverURL", server.url() + "/"}});
        PinStore::shared().forgetAll();
        host->link.role = "host";
        host->link.onMessage = [this](const SignalMessage& m) { hostGot(m); };
        host->link.sendHello();
        ASSERT_TRUE(runUntil([&] { return registeredID().has_value(); }, 10s));
    }
    void TearDown() override {
        if (session) session->close();
        if (viewer) viewer->resetConnection();
        UserDefaults::standard().registerDefaults({{"serverURL", ""}});
    }
    std::optional<std::string> registeredID() {
        for (auto& m : host->got)
            if (m.t == "registered") return m.id;
        return std::nullopt;
    }
    // The host accepts every request and answers the viewer's signals with its session.
    void hostGot(const SignalMessage& m) {
        host->got.push_back(m);
        if (m.t == "request" && m.sid) {
            host->sid = m.sid;
            SignalMessage accept("accept");
            accept.sid = m.sid;
            host->link.send(accept);
            session = HostSession::make("server-session", HostSession::Mode::screen, true, host);
            host->session = session;
            session->setUp({}, nullptr, false, [](std::optional<Error>) {});
        }
        if (m.t == "signal" && m.data && session) session->handleSignal(*m.data);
    }
};

TEST_F(ThroughTheServer, ConnectRequestAcceptanceAndTheConnection) {
    auto links = std::make_shared<fakes::Links>();
    links->makeLink = [] { return std::make_unique<SignalingClient>(); };
    ViewerServices services;
    services.half = std::make_shared<ViewerFeatures>();
    services.links = links;
    viewer = ViewerController::make(*registeredID(), TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                    ViewerController::Mode::screen, std::nullopt, std::move(services), defaults);
    ASSERT_TRUE(viewer->session.signaling);
    viewer->session.signaling->open();  // hello, then the connect request
    ASSERT_TRUE(runUntil([&] { return viewer->session.phase.kind == Kind::connected; }, 30s))
        << "phase " << int(viewer->session.phase.kind);
    EXPECT_TRUE(viewer->rtc.sid);
    EXPECT_EQ(viewer->rtc.sid, host->sid);
    ASSERT_TRUE(runUntil([&] { return session && session->connected; }, 10s));
    // The greeting reaches the host over the data channel.
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(host->handled, [](const Json& m) { return m.value("t", "") == "limits"; });
    }, 10s));
}

}  // namespace
}  // namespace kn::test
