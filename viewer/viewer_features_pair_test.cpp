// The viewer's other half against a real host session on loopback: "accepted" makes the connection, the
// host's offer is answered and candidates go both ways through a signalling link, the host's channels
// are adopted and greeted, both sides prove themselves, and the host's messages reach their handlers.

#include <gtest/gtest.h>

#include "connect/rtc/peer_connection_factory.h"
#include "host/session/host_session_pair_fixture.h"
#include "testing/main_loop.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_host_pair_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;
using Kind = ViewerController::Phase::Kind;

// Loopback-only factories and the test home come from the environment of viewer_controller_pair_test.cpp,
// which this test binary shares.

TEST_F(ViewerWithHost, AcceptedConnectsAdoptsGreetsAndProves) {
    accept();
    ASSERT_TRUE(runUntil([&] { return viewer->session.phase.kind == Kind::connected && session->connected; }, 20s));
    // The viewer answered once and sent its candidates through the link; nothing went out of the range
    // of the private network.
    auto answers = std::ranges::count_if(link->sent, [](const SignalMessage& m) {
        return m.t == "signal" && m.data && m.data->description && m.data->description->type == "answer";
    });
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(std::ranges::any_of(link->sent, [](const SignalMessage& m) { return m.data && m.data->candidate; }));

    // The offer's encrypted extension is stripped before the library sees it; the answer leaves as made.
    auto offer = std::ranges::find_if(host->signals, [](const SignalMessage& m) {
        return m.data && m.data->description && m.data->description->type == "offer";
    });
    ASSERT_NE(offer, host->signals.end());
    EXPECT_NE(offer->data->description->sdp.find("rtp-hdrext:encrypt"), std::string::npos);
    ASSERT_TRUE(viewer->rtc.pc->remoteDescription());
    EXPECT_EQ(viewer->rtc.pc->remoteDescription()->sdp.find("rtp-hdrext:encrypt"), std::string::npos);
    auto answer = std::ranges::find_if(link->sent, [](const SignalMessage& m) {
        return m.data && m.data->description && m.data->description->type == "answer";
    });
    ASSERT_NE(answer, link->sent.end());
    // The local description has gained the gathered candidates since; every other line is the answer's.
    auto withoutCandidates = [](const std::string& sdp) {
        std::string kept;
        std::size_t at = 0;
        while (at < sdp.size()) {
            auto end = sdp.find("\r\n", at);
            auto line = sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.starts_with("a=candidate:") && !line.starts_with("m=") && !line.starts_with("c=")) kept += line + "\n";
            at = end == std::string::npos ? sdp.size() : end + 2;
        }
        return kept;
    };
    EXPECT_EQ(withoutCandidates(answer->data->description->sdp), withoutCandidates(viewer->rtc.pc->localDescription()->sdp));

    ASSERT_TRUE(runUntil([&] { return viewer->channels.input && viewer->channels.input->isOpen(); }, 10s));
    // What the host sends as the channel opens (its facts, then the owner's first message) all arrives.
    auto arrived = [&](const char* type) {
        return std::ranges::any_of(others->got, [&](const auto& m) { return m.first == type; });
    };
    ASSERT_TRUE(runUntil([&] { return arrived("health"); }, 10s));
    EXPECT_EQ(others->got[0].first, "info");
    EXPECT_TRUE(viewer->connect.resumeToken);  // the host's own "resume" among its facts
    EXPECT_TRUE(viewer->channels.pointer);
    EXPECT_TRUE(viewer->rtc.channels.contains("screen"));
    EXPECT_EQ(viewer->security.securityCode, session->securityCode);

    // The greeting, once, in its order, right after the viewer's proof.
    ASSERT_TRUE(runUntil([&] { return std::ranges::count(hostGot(), "limits") == 1; }, 10s));
    kn::testing::runFor(200ms);
    auto got = hostGot();
    std::vector<std::string> greeting;
    for (auto& t : got)
        if (t == "auth" || t == "quality" || t == "color" || t == "limits") greeting.push_back(t);
    EXPECT_EQ(greeting, (std::vector<std::string>{"auth", "quality", "color", "limits"}));

    // The host proves itself; its "auth" reaches the identity check through the dispatcher.
    ASSERT_TRUE(hostTakesAuth());
    ASSERT_TRUE(runUntil([&] { return viewer->security.hostProved; }, 10s));
    EXPECT_NE(viewer->session.phase.kind, Kind::ended);

    // The host's messages go to their handlers: one of this half's, one of another part's.
    session->sendControl({{"t", "resume"}, {"token", "tok-1"}});
    session->sendControl({{"t", "limits"}, {"down", 5e10}, {"longMs", 60}, {"binPointer", 1}});
    session->sendControl({{"t", "cursor"}, {"w", 1}});
    ASSERT_TRUE(runUntil([&] { return others->got.back().first == "cursor"; }, 10s));
    EXPECT_EQ(viewer->connect.resumeToken, "tok-1");
    EXPECT_EQ(viewer->limits.peerDownLimit, 1e10);
    EXPECT_TRUE(viewer->hostFacts.takesLongSound);
    EXPECT_TRUE(viewer->channels.remoteReadsBinaryPointer);

    // The technician's input reaches the host once the host has proved itself.
    viewer->sendToRemote({{"t", "text"}, {"text", "a"}});
    ASSERT_TRUE(runUntil([&] { return std::ranges::count(hostGot(), "text") == 1; }, 10s));
}

TEST_F(ViewerWithHost, ANewAcceptanceReplacesTheConnectionAndTheOldOneIsForgotten) {
    accept();
    ASSERT_TRUE(runUntil([&] { return viewer->session.phase.kind == Kind::connected; }, 20s));
    auto first = viewer->rtc.pc;
    session->close();
    session.reset();
    SignalMessage accepted("accepted");
    link->onMessage(accepted);
    EXPECT_NE(viewer->rtc.pc, first);
    EXPECT_EQ(viewer->connect.connectionNumber, 2u);
    EXPECT_FALSE(viewer->channels.input);
    // The old connection's events no longer reach the viewer.
    viewer->connectionStateChanged(first, webrtc::ConnectionState::failed);
    EXPECT_FALSE(viewer->rtc.failTimer);
}

}  // namespace
}  // namespace kn::test
