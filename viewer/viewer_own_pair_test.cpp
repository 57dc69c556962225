// The own transport carrying a real session: a host session and the viewer's session half in one process,
// their own links over the engine on loopback, their signalling over the session's WebRTC channels.

#include <gtest/gtest.h>

#include "connect/own/own_link.h"
#include "connect/own/own_session_link.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/viewer_abilities.h"
#include "viewer/viewer_host_pair_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;
using Kind = ViewerController::Phase::Kind;

struct OwnTransportPair : ViewerWithHost {
    ControlDispatcher dispatcher{{}};
    HostControlParts parts;

    OwnTransportPair() {
        moreServices = [](ViewerServices& services) {
            services.ownTransportWanted = [](bool, bool, bool) { return true; };
        };
    }
    void SetUp() override {
        (void)defaults.set("hostID", Json("555666777"));
        ViewerWithHost::SetUp();
        ASSERT_TRUE(viewer->own.ownWanted);
        ViewerAbilities::install(dispatcher, parts);
        host->ownRule = [](bool, bool, bool) { return true; };
        host->route = [this](const Json& message, HostSession& s) {
            if (auto kept = host->session.lock(); kept.get() == &s) dispatcher.handleControlMessage(message, kept, ControlFacts{});
        };
        session->remoteID = "555666777";
        session->ownOptions.bindAddress = "127.0.0.1";
        viewer->own.options.bindAddress = "127.0.0.1";
    }

    // Connected, both sides proven, and the own link up and carrying on both sides.
    void carrying() {
        accept();
        ASSERT_TRUE(runUntil([&] { return viewer->session.phase.kind == Kind::connected && session->connected; }, 20s));
        ASSERT_TRUE(hostTakesAuth());
        ASSERT_TRUE(runUntil([&] { return viewer->security.hostProved; }, 10s));
        ASSERT_TRUE(runUntil([&] { return session->ownLinkCarries() && viewer->ownLinkCarries(); }, 20s))
            << "host link " << bool(session->ownLink()) << ", viewer link " << bool(viewer->own.ownLink);
    }
    // The host session hands on whatever JSON the viewer sent; only objects carry a type.
    bool hostHandled(const std::string& type, const std::string& text) {
        return std::ranges::any_of(host->handled, [&](const Json& m) { return m.is_object() && m.value("t", "") == type && m.value("text", "") == text; });
    }
};

TEST_F(OwnTransportPair, TheOwnLinkCarriesTheSessionBothWays) {
    carrying();
    // Both ends started holding (each side's "limits" said "ownHold"); the viewer moved the session onto
    // the link because its path is direct, and the host followed the carry request.
    auto hostLink = session->ownLink();
    ASSERT_TRUE(hostLink);
    EXPECT_TRUE(hostLink->state().holds);
    EXPECT_TRUE(hostLink->state().carrying);
    EXPECT_EQ(session->ownOutcome(), "direct");
    EXPECT_EQ(viewer->own.ownOutcome, "direct");

    // WebRTC goes away on the technician's side: what either side sends now can only take the own link.
    viewer->rtc.pc->close();
    viewer->sendToRemote({{"t", "chat"}, {"text", "over the own link"}});
    ASSERT_TRUE(runUntil([&] { return hostHandled("chat", "over the own link"); }, 10s));

    // The host's input kinds reach the viewer's router as if they had come on "input".
    auto cursor = Json{{"t", "cursor"}, {"w", 7}}.dump();
    ASSERT_TRUE(hostLink->sendInput(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(cursor.data()), cursor.size()),
                                    false, 0, false));
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(others->got, [](const auto& m) { return m.first == "cursor" && m.second.value("w", 0) == 7; });
    }, 10s));
}

TEST_F(OwnTransportPair, AFailedLinkHandsTheSessionBackToWebRTCAndIsAskedForAgain) {
    carrying();
    auto first = session->ownLink();
    // The host's link fails: it tells the technician ("own-lost"), and the viewer drops its own link.
    session->ownSession->linkFailed();
    EXPECT_FALSE(session->ownLink());
    EXPECT_EQ(session->ownOutcome(), "direct");  // a failure does not hide the best outcome of the session
    ASSERT_TRUE(runUntil([&] { return !viewer->own.ownLink; }, 10s));
    EXPECT_FALSE(viewer->ownLinkCarries());

    // Meanwhile WebRTC carries the technician's messages.
    viewer->sendToRemote({{"t", "chat"}, {"text", "over WebRTC"}});
    ASSERT_TRUE(runUntil([&] { return hostHandled("chat", "over WebRTC"); }, 10s));

    // 4 s later the viewer asks for a new link ("limits" with "restartOwn"); both ends make one and carry again.
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(host->handled, [](const Json& m) { return m.is_object() && m.value("t", "") == "limits" && m.value("restartOwn", false); });
    }, 10s));
    ASSERT_TRUE(runUntil([&] { return session->ownLinkCarries() && viewer->ownLinkCarries(); }, 20s));
    EXPECT_NE(session->ownLink(), first);
    EXPECT_EQ(viewer->own.ownRetryDelay, ViewerController::kOwnRetryStart);  // the ready link reset the ladder
    viewer->sendToRemote({{"t", "chat"}, {"text", "over the new link"}});
    ASSERT_TRUE(runUntil([&] { return hostHandled("chat", "over the new link"); }, 10s));
}

}  // namespace
}  // namespace kn::test
