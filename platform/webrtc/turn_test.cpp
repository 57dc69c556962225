// A relayed path through a real TURN server (Debian's coturn) on loopback, reached over TCP.

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/webrtc/test_pair.h"
#include "platform/webrtc/test_turn_server.h"
#include "testing/main_loop.h"

namespace kn::webrtc {
namespace {

using namespace std::chrono_literals;
using namespace kn::webrtc::test;
using kn::testing::runUntil;

class RelayedPair : public LoopbackPair {
protected:
    void SetUp() override {
        if (::access(turnserver, X_OK) != 0) GTEST_SKIP() << "turnserver is not installed (Debian package coturn)";
        turn_ = std::make_unique<TurnServer>();
        ASSERT_TRUE(turn_->running()) << "turnserver did not start";
        LoopbackPair::SetUp();
    }
    void TearDown() override {
        // The connections go before the server they talk to.
        a.pc.reset();
        b.pc.reset();
        if (HasFailure() && turn_) std::cerr << turn_->log();
    }
    void configure(Configuration& configuration) override {
        configuration.iceServers = {turn_->server()};
        configuration.transportPolicy = TransportPolicy::relay;
    }
    std::unique_ptr<TurnServer> turn_;
};

TEST_F(RelayedPair, ConnectsThroughTheRelayOverTcp) {
    auto channel = a.pc->createDataChannel("input");
    ASSERT_TRUE(channel);
    connect();
    for (const auto& candidate : a.gathered) EXPECT_NE(candidate.candidate.find(" typ relay"), std::string::npos) << candidate.candidate;
    auto inputB = b.remoteChannel("input");
    ASSERT_TRUE(inputB);
    roundTrip(**channel, *inputB, "relayed");

    std::optional<StatsReport> report;
    a.pc->getStats([&](StatsReport r) { report = std::move(r); });
    auto stats = await(report);
    auto transport = std::ranges::find_if(stats.entries, [](auto& e) { return e.type == "transport"; });
    ASSERT_NE(transport, stats.entries.end());
    const StatsEntry* pair = stats.find(transport->text("selectedCandidatePairId").value_or(""));
    ASSERT_TRUE(pair);
    const StatsEntry* local = stats.find(pair->text("localCandidateId").value_or(""));
    const StatsEntry* remote = stats.find(pair->text("remoteCandidateId").value_or(""));
    ASSERT_TRUE(local && remote);
    EXPECT_EQ(local->text("candidateType"), "relay");
    EXPECT_EQ(local->text("relayProtocol"), "tcp");
    EXPECT_EQ(remote->text("candidateType"), "relay");
}

}  // namespace
}  // namespace kn::webrtc
