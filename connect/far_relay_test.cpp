#include "connect/far_relay.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

IceServerConfig entry(std::vector<std::string> urls, std::optional<bool> team = std::nullopt) {
    return IceServerConfig{std::move(urls), "user", "pass", team};
}

TEST(FarRelay, ServerFilter) {
    const std::string d = "relay.example.net";
    struct Row {
        const char* url;
        bool far;
    };
    const Row rows[] = {
        {"turn:eu1.relay.example.net:3478", true},
        {"turns:relay.example.net:443?transport=tcp", true},
        {"TURN:EU1.Relay.Example.NET", true},
        {"turn://a.relay.example.net/x", true},
        {"turn:badrelay.example.net", false},           // ends with the text, no dot before it
        {"turn:relay.example.net.evil.org", false},     // further labels
        {"stun:relay.example.net", false},              // not TURN
        {"turn:[::1]:3478", false},                     // host "[" never matches
        {"turn:", false},
        {"relay.example.net", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(farRelayServers({entry({row.url})}, d).size(), row.far ? 1u : 0u) << row.url;
    auto mixed = farRelayServers({entry({"stun:stun.example.org", "turn:x.relay.example.net"}, true)}, d);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0], (IceServerConfig{{"turn:x.relay.example.net"}, "user", "pass", true}));
    EXPECT_TRUE(farRelayServers({}, d).empty());

    auto direct = directProbeServers({entry({"STUN:s.example.org", "turn:t.example.org"}, true), entry({"turn:u.example.org"})});
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], (IceServerConfig{{"STUN:s.example.org"}, "user", "pass", std::nullopt}));
}

TEST(FarRelay, IceHost) {
    EXPECT_EQ(iceHost("TURN:Eu1.Relay.Example.NET:3478?transport=tcp"), "eu1.relay.example.net");
    EXPECT_EQ(iceHost("turn://host.example/path"), "host.example");
    EXPECT_EQ(iceHost("turn:[2001:db8::1]:3478"), "[2001");
    EXPECT_EQ(iceHost("no-colon"), std::nullopt);
    EXPECT_EQ(iceHost("turn::3478"), std::nullopt);
}

FarRelay::Sample sample(double rtt, int answered, int sent) { return {sent, std::vector<double>(answered, rtt)}; }

TEST(FarRelay, Verdict) {
    struct Row {
        FarRelay::Sample direct, relay;
        std::optional<std::string> verdict;
    };
    const Row rows[] = {
        {sample(0.099, 50, 50), sample(0.01, 50, 50), std::nullopt},         // direct under 100 ms
        {sample(0.200, 50, 50), sample(0.170, 50, 50), "faster"},            // the 15 % bound
        {sample(0.100, 50, 50), sample(0.090, 50, 50), std::nullopt},        // 0.085 needed
        {sample(0.200, 45, 50), sample(0.210, 49, 50), "less loss"},
        {sample(0.200, 45, 50), sample(0.225, 49, 50), std::nullopt},        // above 1.1 x D
        {sample(0.200, 48, 50), sample(0.200, 50, 50), std::nullopt},        // direct loss 0.04
        {sample(0.200, 45, 50), sample(0.200, 47, 50), std::nullopt},        // relay loss 0.06 > 0.1 / 3
        {{0, {0.2, 0.2}}, sample(0.2, 2, 2), std::nullopt},                  // sent 0: no loss
        {sample(0.2, 0, 50), sample(0.1, 50, 50), std::nullopt},             // no direct times
        {sample(0.2, 50, 50), sample(0.1, 0, 50), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(farRelayVerdict(rows[i].direct, rows[i].relay), rows[i].verdict) << "row " << i;
}

TEST(FarRelay, MedianAndText) {
    EXPECT_EQ(medianRTT({0.3, 0.1, 0.4, 0.2}), 0.3);
    EXPECT_EQ(medianRTT({0.5}), 0.5);
    FarRelay::Sample s{50, std::vector<double>(48, 0.1234)};
    EXPECT_EQ(sampleText(s), "123 ms, 2 of 50 lost");
    EXPECT_EQ(sampleText({50, {}}), "no answer (50 sent)");
    EXPECT_EQ(sampleText({0, {}}), "not measured");
}

TEST(FarRelay, DomainSetting) {
    UserDefaults::standard().registerDefaults({{"farRelayDomain", " .Relay.Test.Example "}});
    EXPECT_EQ(farRelayDomain(), "relay.test.example");
    UserDefaults::standard().registerDefaults({{"farRelayDomain", "nodots"}});
    EXPECT_EQ(farRelayDomain(), kBuiltInFarRelayDomain);
    UserDefaults::standard().registerDefaults({{"farRelayDomain", ""}});
    EXPECT_EQ(farRelayDomain(), kBuiltInFarRelayDomain);
}

}  // namespace
}  // namespace kn
