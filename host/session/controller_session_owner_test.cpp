// The host controller with real host sessions against the local server on loopback, and a viewer
// stand-in in the same test: once the customer accepts, the session's offer reaches the viewer.

#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_test_support.h"
#include "host/controller/controller_test_support.h"
#include "host/session/controller_session_owner.h"
#include "host/session/host_session.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

TEST(ControllerSessions, AcceptedSessionOffersToTheViewer) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-host-session-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "managed");
    {
        testing::LocalAccountServer server;
        UserDefaults::standard().registerDefaults({{"serverURL", server.url() + "/"}});
        UserDefaults defaults(dir / "defaults.json", dir / "managed");
        FileKeychain keychain(dir / "keychain");
        testing::FakePanels panels;
        HostController::Services services;
        services.defaults = &defaults;
        services.keychain = &keychain;
        services.consentPanels = &panels;
        services.makeSession = controllerSessions();
        auto host = std::make_unique<HostController>(services);
        ASSERT_TRUE(runUntil([&] { return host->status == HostController::Status::online; }, 10s));

        SignalingClient viewer;
        std::vector<SignalMessage> got;
        viewer.role = "viewer";
        viewer.onMessage = [&](const SignalMessage& m) { got.push_back(m); };
        viewer.sendHello();
        SignalMessage c("connect");
        c.id = host->id;
        c.name = "Ada";
        viewer.send(c);
        ASSERT_TRUE(runUntil([&] { return panels.showing(); }, 10s));
        panels.answer(ConsentPanels::Answer::accept);

        auto offer = [&]() -> const SignalMessage* {
            for (auto& m : got)
                if (m.t == "signal" && m.data && m.data->description && m.data->description->type == "offer") return &m;
            return nullptr;
        };
        ASSERT_TRUE(runUntil([&] { return offer() != nullptr; }, 20s));
        ASSERT_EQ(host->sessions.size(), 1u);
        auto session = std::dynamic_pointer_cast<HostSession>(host->sessions[0]);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(offer()->sid, session->id);
        EXPECT_EQ(session->technician.name, "Ada");
        EXPECT_NE(offer()->data->description->sdp.find("m=application"), std::string::npos);

        // Ended by the controller: the viewer is told and the peer connection closes.
        host->endSession(host->sessions[0], true, std::nullopt, std::string("ended"), false);
        EXPECT_TRUE(host->sessions.empty());
        EXPECT_EQ(session->pc, nullptr);
        EXPECT_TRUE(runUntil([&] { return std::any_of(got.begin(), got.end(), [](auto& m) { return m.t == "bye"; }); }, 10s));

        host.reset();
        UserDefaults::standard().registerDefaults({{"serverURL", ""}});
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kn
