#include "connect/transport_servers.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

IceServerConfig entry(std::vector<std::string> urls, std::optional<std::string> user = "u",
                      std::optional<std::string> pass = "p") {
    return {std::move(urls), std::move(user), std::move(pass), {}};
}

TEST(OwnServers, TakesUdpStunAndTurnOnly) {
    struct Case {
        std::string url;
        std::vector<OwnServer> expected;
    };
    const Case cases[] = {
        {"stun:Stun.Example", {{"Stun.Example", 3478, "u", "p", false}}},
        {"STUN:h:19302", {{"h", 19302, "u", "p", false}}},
        {"turn:h:3479?transport=udp", {{"h", 3479, "u", "p", true}}},
        {"turn:h:3479?Transport=UDP", {{"h", 3479, "u", "p", true}}},
        {"turn:h:3479?transport=tcp", {}},
        {"stun:h?foo=bar", {}},
        {"turns:h:443", {}},
        {"turn:h:port", {{"h", 3478, "u", "p", true}}},
        {"turn:h:70000", {{"h", 3478, "u", "p", true}}},
        {"turn:h:1:2", {{"h", 3478, "u", "p", true}}},
        {"turn:h:+42", {{"h", 42, "u", "p", true}}},
        {"turn::h", {{"h", 3478, "u", "p", true}}},
        {"turn:", {}},
        {"nocolon", {}},
        {"stun:h?", {{"h", 3478, "u", "p", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ownServers({entry({c.url})}), c.expected) << c.url;
    // Order is kept, repeats stay, and a missing user or pass stays missing.
    auto list = ownServers({entry({"stun:a", "stun:a"}, std::nullopt, std::nullopt), entry({"turn:b"}, "u", std::nullopt)});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (OwnServer{"a", 3478, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(list[2], (OwnServer{"b", 3478, "u", std::nullopt, true}));
}

TEST(TunnelEndpoints, ServerTunnelFirstThenTurnOverTcpWithoutRepeats) {
    struct Case {
        std::string base;
        std::vector<std::string> urls;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"https://srv.example:8443/base/?q=1", {}, {"wss://srv.example:8443/tunnel"}},
        {"https://user:pw@srv.example", {}, {"wss://srv.example/tunnel"}},
        {"http://srv.example", {"turn:t:443?transport=tcp"}, {"ws://t:443/tunnel"}},
        {"", {"turn:t?transport=tcp", "turn:t:3478?transport=tcp"}, {"ws://t:3478/tunnel"}},
        {"", {"turn:t:443?transport=udp", "turns:t:443?transport=tcp", "stun:t?transport=tcp"}, {}},
        {"", {"TURN:T:443?transport=TCP"}, {"ws://T:443/tunnel"}},
        {"", {"turn:t:x y?transport=tcp"}, {}},  // no URL once the port text is put in
        {"", {"turn::?transport=tcp"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tunnelEndpoints({entry(c.urls)}, c.base), c.expected) << c.base;
    // Two entries naming one TURN endpoint give it once, after the server's own.
    EXPECT_EQ(tunnelEndpoints({entry({"turn:t:1?transport=tcp"}), entry({"turn:t:1?transport=tcp"})}, "https://s"),
              (std::vector<std::string>{"wss://s/tunnel", "ws://t:1/tunnel"}));
}

TEST(TurnCredentialsForTheTunnel, LaterEntryWithBothValuesIsTaken) {
    EXPECT_EQ(turnCredentials({entry({"turn:a"}, "u", ""), entry({"stun:b"}, "x", "y"), entry({"turn:c"}, "u2", "p2")}),
              (TurnCredential{"u2", "p2"}));
}

}  // namespace
}  // namespace kn
