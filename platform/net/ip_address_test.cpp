#include "platform/net/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kn::net {
namespace {

// Every form is checked against inet_pton itself as well as against the expected answer, so the table
// shows which odd forms the system refuses and that we refuse exactly those.
TEST(IpAddress, ParsesDottedQuadsAsInetPtonDoes) {
    struct Case {
        std::string text;
        std::optional<IPv4Octets> octets;
    };
    const std::vector<Case> cases = {
        {"1.2.3.4", IPv4Octets{1, 2, 3, 4}},
        {"0.0.0.0", IPv4Octets{0, 0, 0, 0}},
        {"255.255.255.255", IPv4Octets{255, 255, 255, 255}},
        {"100.77.0.9", IPv4Octets{100, 77, 0, 9}},
        {"300.1.1.1", std::nullopt},     // an octet above 255
        {"1.1.1.256", std::nullopt},
        {"+1.2.3.4", std::nullopt},      // a sign
        {"1.+2.3.4", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"1.2.3.0004", std::nullopt},    // more than three digits
        {"0001.2.3.4", std::nullopt},
        {"01.2.3.4", std::nullopt},      // a leading zero (octal in other readers)
        {"0x7f.0.0.1", std::nullopt},    // hexadecimal
        {"1.2.3", std::nullopt},         // fewer than four parts
        {"127.1", std::nullopt},
        {"2130706433", std::nullopt},
        {"1.2.3.4.5", std::nullopt},     // more than four
        {"1..2.3.4", std::nullopt},      // an empty part
        {"1.2.3.", std::nullopt},
        {".1.2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},      // blanks
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {std::string("1.2.3.4\0junk", 12), std::nullopt},
        {std::string("1.2.3.4\0", 8), std::nullopt},
        {"", std::nullopt},
        {"1.2.3.4:80", std::nullopt},
        {"::1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIPv4(c.text), c.octets) << c.text;
        if (c.text.find('\0') != std::string::npos) continue;  // the system's reader stops at a NUL
        in_addr address{};
        EXPECT_EQ(inet_pton(AF_INET, c.text.c_str(), &address) == 1, c.octets.has_value()) << c.text;
    }
}

}  // namespace
}  // namespace kn::net
