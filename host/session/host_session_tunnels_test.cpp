// Tunnels through a real session: which requests open a channel, the channel's label as the technician
// sees it, the refusals the technician is told and the session log's notes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/session/host_session_pair_fixture.h"

namespace kn {
namespace {

using namespace kn::test;

struct FakeTunnelSide : TunnelSide {
    struct Endpoint : TunnelEndpoint {
        std::shared_ptr<webrtc::DataChannel> channel;
        Hooks hooks;
        bool slow = false;
        std::optional<crypto::Bytes> early;
        void close() override {}
    };
    TunnelScope current = TunnelScope::network;
    // The answer of the scope check (none: refused without a reason).
    std::optional<std::string> scopeAnswer;
    std::vector<std::string> checks;
    std::vector<std::shared_ptr<Endpoint>> endpoints;

    TunnelScope scope() override { return current; }
    void checkWebOrTelnet(const std::string& host, std::uint16_t port, bool, bool telnet, CheckDone done) override {
        checks.push_back(fmt::format("{} {}:{}", telnet ? "telnet" : "web", host, port));
        done({"10.0.0.7", std::nullopt});
    }
    void checkScope(const std::string& host, std::uint16_t port, TunnelScope, CheckDone done) override {
        checks.push_back(fmt::format("scope {}:{}", host, port));
        done({scopeAnswer, std::nullopt});
    }
    std::shared_ptr<TunnelEndpoint> makeEndpoint(std::shared_ptr<webrtc::DataChannel> channel, TunnelEndpoint::Hooks hooks,
                                                 bool slow, std::optional<crypto::Bytes> early) override {
        auto e = std::make_shared<Endpoint>();
        e->channel = std::move(channel);
        e->hooks = std::move(hooks);
        e->slow = slow;
        e->early = std::move(early);
        endpoints.push_back(e);
        return e;
    }
};

class HostSessionTunnels : public HostSessionPair {
protected:
    void SetUp() override {
        HostSessionPair::SetUp();
        session->tunnelSide = side;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (auto& e : side->endpoints) out.push_back(e->channel->label());
        return out;
    }
    std::shared_ptr<FakeTunnelSide> side = std::make_shared<FakeTunnelSide>();
};

TEST_F(HostSessionTunnels, RequestsOpenLabelledChannelsOrAreRefused) {
    session->permissions.tunnel = false;
    // Web and telnet need no tunnel permission; a second visit of a host in other letters is noted once.
    session->openTunnel("w1", "Example.org", 443, true, false, false, false, crypto::Bytes{1, 2});
    session->openTunnel("w2", "EXAMPLE.org", 80, true, false, false, true);
    session->openTunnel("t1", "router", 23, false, true, false, true);  // paced telnet: no suffix
    session->openTunnel("p1", "db", 5432, false, false, false, true);   // no tunnel permission: not opened
    EXPECT_EQ(labels(), (std::vector<std::string>{"tcp|w1|10.0.0.7|443|e", "tcp|w2|10.0.0.7|80", "tcp|t1|10.0.0.7|23"}));
    EXPECT_EQ(technician->notes, (std::vector<std::string>{"Web page through this computer: Example.org (technician)",
                                                           "Telnet to router:23 (technician)"}));
    EXPECT_EQ(side->endpoints[0]->early, (crypto::Bytes{1, 2}));

    session->permissions.tunnel = true;
    // Bad requests are not taken: a host of 254 characters, a connection id with "_", a host with "|".
    session->openTunnel("p2", std::string(254, 'a'), 22, false, false, false, false);
    session->openTunnel("p_3", "db", 22, false, false, false, false);
    session->openTunnel("p4", "a|b", 22, false, false, false, false);
    EXPECT_EQ(side->endpoints.size(), 3u);

    // The setting "any" takes the host as it was sent; a paced plain tunnel gets "|p".
    side->current = TunnelScope::any;
    session->openTunnel("p5", "DB.local", 5432, false, false, false, true);
    EXPECT_EQ(labels().back(), "tcp|p5|DB.local|5432|p");
    // "network" with no allowed address: refused with "scope", noted in the log.
    side->current = TunnelScope::network;
    session->openTunnel("p6", "far.example", 22, false, false, false, false);
    EXPECT_EQ(side->endpoints.size(), 4u);
    EXPECT_EQ(technician->notes.back(), "Tunnel to far.example:22 refused (beyond this computer's setting)");

    // The log-in through screen sharing: only 127.0.0.1:5900, noted once.
    session->openTunnel("l1", "127.0.0.1", 5901, false, false, true, false);
    EXPECT_EQ(side->endpoints.size(), 4u);
    session->openTunnel("l2", "127.0.0.1", 5900, false, false, true, true);
    session->openTunnel("l3", "127.0.0.1", 5900, false, false, true, false);
    EXPECT_EQ(labels().back(), "tcp|l3|127.0.0.1|5900");
    EXPECT_EQ(labels()[labels().size() - 2], "tcp|l2|127.0.0.1|5900|p");
    EXPECT_EQ(std::count(technician->notes.begin(), technician->notes.end(),
                         "Log-in through this computer's screen sharing (technician)"),
              1);

    // What the endpoints report reaches the technician; the channels arrive under their labels.
    side->endpoints[2]->hooks.connected("10.0.0.7:23");
    side->endpoints[2]->hooks.refused();
    EXPECT_FALSE(side->endpoints[0]->hooks.refused);  // web: no refusal message
    auto& got = technician->received["input"];
    ASSERT_TRUE(runUntil([&] {
        int n = 0;
        for (auto& b : got) {
            auto j = Json::parse(b.data, nullptr, false);
            if (j.is_object() && (j.value("t", "") == "tunnel-refused" || j.value("t", "") == "tunnel-connected")) ++n;
        }
        return n == 3;
    }, 10s));
    std::vector<Json> answers;
    for (auto& b : got) {
        auto j = Json::parse(b.data, nullptr, false);
        if (j.is_object() && j.value("t", "").starts_with("tunnel-")) answers.push_back(j);
    }
    EXPECT_EQ(answers[0], (Json{{"t", "tunnel-refused"}, {"conn", "p6"}, {"host", "far.example"}, {"port", 22},
                                {"scope", "network"}, {"reason", "scope"}}));
    EXPECT_EQ(answers[1], (Json{{"t", "tunnel-connected"}, {"conn", "t1"}, {"address", "10.0.0.7:23"}}));
    EXPECT_EQ(answers[2], (Json{{"t", "tunnel-refused"}, {"conn", "t1"}, {"host", "router"}, {"port", 23},
                                {"scope", "network"}, {"reason", "closed"}}));
    ASSERT_TRUE(runUntil([&] {
        return std::count_if(technician->channels.begin(), technician->channels.end(),
                             [](auto& c) { return c->label().starts_with("tcp|"); }) == 6;
    }, 10s));

    // The probe goes as text on "pointer"; a closed endpoint leaves the session's list.
    side->endpoints[1]->hooks.probe("x", 1.5);
    ASSERT_TRUE(runUntil([&] { return !technician->received["pointer"].empty(); }, 10s));
    EXPECT_EQ(Json::parse(technician->received["pointer"].back().data), (Json{{"t", "tprobe"}, {"c", "x"}, {"ts", 1.5}}));
    EXPECT_EQ(session->tunnels.size(), 6u);
    side->endpoints[1]->hooks.closed();
    EXPECT_EQ(session->tunnels.size(), 5u);
}

TEST(HostSessionTunnelLabels, BadCharacters) {
    EXPECT_FALSE(hasBadLabelCharacter("abc-123"));
    EXPECT_FALSE(hasBadLabelCharacter("Straße-五"));
    EXPECT_TRUE(hasBadLabelCharacter("a_b"));
    EXPECT_TRUE(hasBadLabelCharacter("a b"));
    EXPECT_TRUE(hasBadLabelCharacter("a|b"));
}

}  // namespace
}  // namespace kn
