#include "connect/own/own_tunnel.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(OwnTunnelLine, FourFieldsWithTheHmacAndNoLineForControlCharacters) {
    auto t = OwnTunnel::make({"ws://127.0.0.1:1/tunnel"}, std::string(32, 'a'), "viewer", "user", "secret");
    auto line = t->pairingLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->substr(0, 45), std::string(32, 'a') + " viewer user ");
    EXPECT_EQ(line->size(), 45u + 64u);
    EXPECT_EQ(line->find_first_not_of("0123456789abcdef", 45), std::string::npos);
    for (const char* user : {"a\r\nX-Evil: 1", "tab\there", "nul\x7f"})
        EXPECT_FALSE(OwnTunnel::make({}, std::string(32, 'a'), "host", user, "p")->pairingLine()) << user;
    // A blank is passed through as it stands.
    EXPECT_TRUE(OwnTunnel::make({}, std::string(32, 'a'), "host", "a b", "p")->pairingLine());
    crypto::Bytes code(32, 0);
    code[0] = 0x0a;
    code[1] = 0xff;
    auto hex = OwnTunnel::hmacHex(code);
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex[0], "0a");
    EXPECT_EQ(hex[1], "ff");
}

TEST(OwnTunnelSend, RefusesWithoutAPairedSocket) {
    auto t = OwnTunnel::make({}, std::string(32, 'a'), "host", "u", "p");
    EXPECT_FALSE(t->sendDatagram(crypto::Bytes(10)));
    t->close();
    EXPECT_FALSE(t->sendDatagram(crypto::Bytes(10)));
    EXPECT_EQ(t->dropped(), 2u);
}

}  // namespace
}  // namespace kn
