// The host session's decisions about the own transport, against a real technician-side peer connection:
// what the technician's "limits" lead to, and what the session sends the technician for it.

#include <gtest/gtest.h>

#include "connect/channel_message_codec.h"
#include "connect/own/own_link.h"
#include "connect/own/own_session_link.h"
#include "host/session/host_session_pair_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using namespace kn::test;
using kn::testing::runUntil;

struct OwnDecisions : HostSessionPair {
    void SetUp() override {
        // The rollout asks for the own transport only when the technician's app would not take over at
        // once; a restricted network always does.
        technician->ownRule = [](bool restricted, bool rollout, bool takesOver) { return restricted || (rollout && !takesOver); };
        HostSessionPair::SetUp();
        session->remoteID = "555666777";
        session->ownOptions.bindAddress = "127.0.0.1";
    }
    // What the session sent while `act` ran, by type, in order.
    std::vector<Json> sentDuring(const std::function<void()>& act) {
        auto& got = technician->received["input"];
        const webrtc::DataBuffer begin{R"({"t":"test-begin"})", false}, end{R"({"t":"test-end"})", false};
        session->sendControl(Json::parse(begin.data));
        act();
        session->sendControl(Json::parse(end.data));
        EXPECT_TRUE(runUntil([&] { return std::ranges::find(got, end) != got.end(); }, 10s));
        std::vector<Json> result;
        auto from = std::ranges::find(got, begin);
        for (auto it = from == got.end() ? got.end() : from + 1; it != got.end() && !(*it == end); ++it) {
            auto decoded = connect::decodeChannelMessage({compress::Bytes(it->data.begin(), it->data.end()), it->binary});
            if (decoded) result.push_back(*decoded);
        }
        got.clear();
        return result;
    }
    static std::vector<std::string> types(const std::vector<Json>& messages) {
        std::vector<std::string> out;
        for (auto& m : messages) out.push_back(m.value("t", ""));
        return out;
    }
};

TEST_F(OwnDecisions, TheTechniciansLimitsDeclineStartOrLeaveTheOwnLink) {
    struct Case {
        const char* what;
        HostSession::OwnTransportAbilities peer;
        bool proved;
        std::vector<std::string> sent;
        bool link;
    } cases[] = {
        {"only the rollout, and the app takes over at once: declined", {.transport = true, .rollout = true}, true,
         {"own-lost", "limits"}, false},
        {"the technician's network is restricted: started", {.transport = true, .restricted = true, .rollout = true}, true,
         {"limits"}, true},
        {"holding: the rollout is enough", {.transport = true, .hold = true, .rollout = true}, true, {"limits"}, true},
        {"not proven yet: nothing", {.transport = true, .restricted = true}, false, {}, false},
        {"an app without the own transport: nothing", {.restricted = true}, true, {}, false},
        {"nothing asks for it: nothing", {.transport = true}, true, {}, false},
    };
    for (const auto& c : cases) {
        session->stopOwnLink(false);
        session->peerOwn = c.peer;
        session->technicianProved = c.proved;
        auto sent = sentDuring([&] { session->takeOwnLimits(false); });
        // A started link may already have sent its own signalling; only the session's own messages count.
        std::erase_if(sent, [](const Json& m) { return m.value("t", "").starts_with("own") && m.value("t", "") != "own-lost"; });
        EXPECT_EQ(types(sent), c.sent) << c.what;
        EXPECT_EQ(bool(session->ownLink()), c.link) << c.what;
        if (!sent.empty() && sent[0].value("t", "") == "own-lost") {
            EXPECT_EQ(sent[0].value("off", false), true) << c.what;
        }
        for (auto& m : sent)
            if (m.value("t", "") == "limits") {
                EXPECT_EQ(m.value("farRelay", 0), 1) << c.what;
                EXPECT_EQ(m.value("ownLink", 0), c.link ? 2 : 0) << c.what;
            }
        if (c.link) {
            EXPECT_EQ(session->ownOutcome(), "trying") << c.what;
            auto first = session->ownLink();
            session->takeOwnLimits(false);  // a link that exists is kept
            EXPECT_EQ(session->ownLink(), first) << c.what;
            session->takeOwnLimits(true);  // "restartOwn" makes a new one
            EXPECT_TRUE(session->ownLink()) << c.what;
            EXPECT_NE(session->ownLink(), first) << c.what;
        }
    }
    // A technician whose app no longer speaks the own transport: the link is drained and stopped.
    session->peerOwn = {.transport = true, .restricted = true};
    session->takeOwnLimits(false);
    ASSERT_TRUE(session->ownLink());
    session->peerOwn = {};
    session->takeOwnLimits(false);
    EXPECT_FALSE(session->ownLink());
}

TEST_F(OwnDecisions, OnlyScreenSessionsWithATechnicianIDStartOne) {
    session->peerOwn = {.transport = true, .restricted = true};
    session->technicianProved = true;
    session->remoteID.clear();  // a browser
    session->startOwnLink();
    EXPECT_FALSE(session->ownLink());
    session->remoteID = "555666777";
    session->mode = HostSession::Mode::files;
    session->startOwnLink();
    EXPECT_FALSE(session->ownLink());
    session->mode = HostSession::Mode::screen;
    session->startOwnLink();
    EXPECT_TRUE(session->ownLink());
    // Signals of a technician that does not speak the own transport are not kept for later.
    session->stopOwnLink(false);
    session->peerOwn = {};
    session->routeOwn({{"t", "own"}, {"d", "x"}});
    EXPECT_EQ(session->ownSession->earlyCount(), 0u);
    session->peerOwn = {.transport = true};
    session->routeOwn({{"t", "own"}, {"d", "x"}});
    EXPECT_EQ(session->ownSession->earlyCount(), 1u);
}

}  // namespace
}  // namespace kn
