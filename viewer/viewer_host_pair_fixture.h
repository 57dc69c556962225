#pragma once
// The viewer's session half against a real host session in one process on loopback: the server's part
// is a link that hands each side's signals to the other.

#include <gtest/gtest.h>

#include "connect/rtc/peer_connection_factory.h"
#include "host/session/host_session_pair_fixture.h"
#include "testing/main_loop.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {

using namespace std::chrono_literals;
using kn::testing::runUntil;

// The viewer's signalling link: what the viewer sends reaches the host session as the server would
// carry it; what the host sends comes back through onMessage.
struct ForwardLink final : SignalingTransport {
    std::function<void(const SignalMessage&)> toHost;
    std::vector<SignalMessage> sent;
    bool isOpen() const override { return true; }
    void open() override {}
    void send(SignalMessage message) override {
        sent.push_back(message);
        if (toHost) toHost(message);
    }
    void close(std::vector<SignalMessage>, std::move_only_function<void()> completion) override {
        if (completion) completion();
    }
    void renewSession() override {}
};

// The host's owner: its signals go to the viewer's link instead of the fixture's bare peer.
struct HostSide : Technician {
    ForwardLink* link = nullptr;
    std::vector<SignalMessage> signals;
    void sendSignal(const SignalMessage& message) override {
        auto sent = message;
        // An offer with an encrypted header extension, as another host's library may write it.
        if (sent.data && sent.data->description && sent.data->description->type == "offer") {
            auto& sdp = sent.data->description->sdp;
            auto at = sdp.find("a=mid:");
            if (at != std::string::npos)
                sdp.insert(at, "a=extmap:14 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:sdes:mid\r\n");
        }
        signals.push_back(sent);
        if (link && link->onMessage) link->onMessage(sent);
    }
    // The technician's messages also go this way when set (the host's dispatcher in a test).
    std::function<void(const Json&, HostSession&)> route;
    void handleControlMessage(const Json& message, HostSession& s) override {
        Technician::handleControlMessage(message, s);
        if (route) route(message, s);
    }
    // A message right when the channel opens must not be lost on the viewer.
    void inputChannelOpened(HostSession& s) override {
        Technician::inputChannelOpened(s);
        s.sendControl({{"t", "health"}, {"first", true}});
    }
};

struct OtherMessages final : ChannelMessageHandlers {
    void handle(ViewerController&, const std::string& type, const Json& message) override { got.emplace_back(type, message); }
    std::vector<std::pair<std::string, Json>> got;
};

struct ViewerWithHost : ::testing::Test {
    std::filesystem::path home = viewerTestHome();
    UserDefaults defaults{home / "features-defaults.json", home / "managed"};
    std::shared_ptr<HostSide> host = std::make_shared<HostSide>();
    std::shared_ptr<HostSession> session;
    std::shared_ptr<ViewerController> viewer;
    std::shared_ptr<OtherMessages> others = std::make_shared<OtherMessages>();
    ForwardLink* link = nullptr;
    // Set before SetUp: what a test adds to the viewer's services.
    std::function<void(ViewerServices&)> moreServices;

    void SetUp() override {
        PinStore::shared().forgetAll();
        auto links = std::make_shared<fakes::Links>();
        links->makeLink = [this] {
            auto made = std::make_unique<ForwardLink>();
            link = made.get();
            return made;
        };
        ViewerServices services;
        services.half = std::make_shared<ViewerFeatures>();
        services.links = links;
        services.otherMessages = others;
        if (moreServices) moreServices(services);
        viewer = ViewerController::make("123456789", TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                        ViewerController::Mode::screen, std::nullopt, std::move(services), defaults);
        ASSERT_TRUE(link);
        host->link = link;
        session = HostSession::make("pair-session-1", HostSession::Mode::screen, true, host);
        host->session = session;
        link->toHost = [weak = std::weak_ptr(session)](const SignalMessage& m) {
            if (auto s = weak.lock(); s && m.t == "signal" && m.data) s->handleSignal(*m.data);
        };
    }
    void TearDown() override {
        if (session) session->close();
        if (viewer) viewer->resetConnection();
    }

    // The server's acceptance, then the host's set-up (which offers).
    void accept() {
        SignalMessage accepted("accepted");
        accepted.ice = std::vector<IceServerConfig>{};
        link->onMessage(accepted);
        ASSERT_TRUE(viewer->rtc.pc);
        std::optional<std::optional<Error>> done;
        session->setUp({}, nullptr, false, [&](std::optional<Error> e) { done = std::move(e); });
        ASSERT_TRUE(runUntil([&] { return done.has_value(); }, 10s));
        ASSERT_FALSE(*done);
    }
    std::vector<std::string> hostGot() {
        std::vector<std::string> types;
        for (auto& m : host->handled) types.push_back(m.value("t", ""));
        return types;
    }
    bool hostTakesAuth() {
        return runUntil([&] {
            for (auto& m : host->handled)
                if (m.value("t", "") == "auth") {
                    auto auth = m;
                    session->handleAuth(auth);
                    return true;
                }
            return false;
        }, 10s);
    }
};

}  // namespace kn::test
