// The parts a real session lends its hooks to: the file transfer, the speed test's answering side, the
// traffic account and the far relay's host side.

#include <gtest/gtest.h>

#include "connect/host_far_relay.h"
#include "host/session/host_session_pair_fixture.h"

namespace kn {
namespace {

using namespace kn::test;

struct FakeFiles : SessionFileTransfer {
    std::shared_ptr<webrtc::DataChannel> channel;
    Hooks hooks;
    bool hostFirst = false, closed = false;
    int paths = 0, networkChanges = 0;
    void attach(std::shared_ptr<webrtc::DataChannel> files, Hooks h, std::vector<IceServerConfig>, bool first) override {
        channel = std::move(files);
        hooks = std::move(h);
        hostFirst = first;
    }
    void passPath(const RTCPath&) override { ++paths; }
    void passHostFirst(bool on) override { hostFirst = on; }
    void networkChanged() override { ++networkChanges; }
    void close() override { closed = true; }
};

struct FakeSpeedTest : SpeedTestHost {
    Hooks hooks;
    std::vector<std::string> calls;
    void install(Hooks h) override { hooks = std::move(h); }
    void answerPing(const Json&, webrtc::DataChannel& c) override { calls.push_back("ping on " + c.label()); }
    void answerProbe(const Json&, webrtc::DataChannel& c) override { calls.push_back("probe on " + c.label()); }
    void probeAcked(const Json&) override { calls.push_back("ack"); }
    void handle(const Json& m) override { calls.push_back("handle " + m.value("t", "")); }
    void stop() override { calls.push_back("stop"); }
};

struct FakeTraffic : SessionTrafficAccount {
    int reports = 0, laneReports = 0;
    void addStatistics(const webrtc::StatsReport&, const webrtc::PeerConnection&, bool lane) override {
        ++(lane ? laneReports : reports);
    }
    void count(double, double, bool, bool) override {}
    void resetOwnCounters() override {}
    std::optional<Json> summary() const override { return Json{{"sent", reports}}; }
};

class HostSessionParts : public HostSessionPair {
protected:
    void SetUp() override {
        beforeSetUp = [this](HostSession& s) {
            s.files = files;
            s.speedTest = speed;
            s.traffic = traffic;
        };
        HostSessionPair::SetUp();
    }
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
    std::shared_ptr<FakeSpeedTest> speed = std::make_shared<FakeSpeedTest>();
    std::shared_ptr<FakeTraffic> traffic = std::make_shared<FakeTraffic>();
};

TEST_F(HostSessionParts, TheFileTransferHasItsChannelAndHooks) {
    ASSERT_TRUE(files->channel);
    EXPECT_EQ(files->channel->label(), "files");
    // Without an offer every item comes in; the probes go on "pointer"; a terminal upload's tag reaches
    // the terminal's files, other tags nothing.
    EXPECT_TRUE(files->hooks.acceptsItem("a.txt", 1 << 30));
    EXPECT_EQ(files->hooks.probeChannel()->label(), "pointer");
    files->hooks.tag("up:u-1", "t-9");
    files->hooks.tag("other", "t-10");
    EXPECT_EQ(technician->uploads, std::vector<std::string>{"u-1 t-9"});
    // The route reading passes the path on; a network change restarts the file lanes.
    ASSERT_TRUE(runUntil([&] { return files->paths > 0; }, 10s));
    session->networkChanged();
    EXPECT_EQ(files->networkChanges, 1);
    session->close();
    EXPECT_TRUE(files->closed);
    EXPECT_EQ(technician->feedsStopped, 1);
    EXPECT_FALSE(files->hooks.probeChannel());
}

TEST_F(HostSessionParts, SpeedTestAnswersOnTheChannelItsProbesCameOn) {
    ASSERT_TRUE(speed->hooks.wireSources);
    auto sources = speed->hooks.wireSources();
    ASSERT_EQ(sources.connections.size(), 1u);
    EXPECT_EQ(sources.connections[0], session->pc);
    EXPECT_TRUE(sources.own.empty());
    auto pointer = technician->channel("pointer");
    ASSERT_TRUE(runUntil([&] { return pointer->state() == webrtc::DataChannelState::open; }, 10s));
    ASSERT_TRUE(pointer->send({R"({"t":"speed-ping","n":1})", false}));
    ASSERT_TRUE(pointer->send({R"({"t":"speed-probe","n":2})", false}));
    ASSERT_TRUE(pointer->send({R"({"t":"speed-probe-ack","n":2})", false}));
    ASSERT_TRUE(runUntil([&] { return speed->calls.size() == 3; }, 10s));
    EXPECT_EQ(speed->calls, (std::vector<std::string>{"ping on pointer", "probe on pointer", "ack"}));
    session->takeSpeedTest({{"t", "speedtest"}});
    // Its probes go out on "pointer".
    speed->hooks.probe({{"t", "speed-probe"}, {"n", 3}});
    ASSERT_TRUE(runUntil([&] { return !technician->received["pointer"].empty(); }, 10s));
    EXPECT_EQ(Json::parse(technician->received["pointer"].back().data)["n"], 3);
    session->close();
    EXPECT_EQ(speed->calls.back(), "stop");
}

TEST_F(HostSessionParts, TrafficIsCountedEachSecondAndTheFarRelayAnswers) {
    ASSERT_TRUE(runUntil([&] { return traffic->reports >= 2; }, 10s));
    // A far-relay request on a session given no far-relay servers is refused; the technician hears of
    // it when "input" opens next; a probe this computer cannot answer gets "none".
    ASSERT_TRUE(session->farRelay);
    SignalData data;
    data.farRelay = 1;
    session->handleSignal(data);
    EXPECT_FALSE(session->farRelaySince);
    EXPECT_TRUE(session->farRelay->farRelayRefused);
    session->takeFarProbe({{"t", "far-probe"}, {"kind", "turn"}});
    session->farRelay->reportFarRelayRefusal();
    auto& input = technician->received["input"];
    ASSERT_TRUE(runUntil([&] {
        int n = 0;
        for (auto& b : input) {
            auto j = Json::parse(b.data, nullptr, false);
            if (j.is_object() && (j.value("t", "") == "far-probe-answer" || j.value("t", "") == "far-relay")) ++n;
        }
        return n == 2;
    }, 10s));
}

}  // namespace
}  // namespace kn
