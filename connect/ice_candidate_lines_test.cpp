#include <gtest/gtest.h>

#include "connect/ice_candidate_lines.h"

namespace kn::connect {
namespace {

constexpr const char* kHost = "candidate:1 1 UDP 2122260223 192.168.1.20 54321 typ host generation 0 ufrag Ab12";
constexpr const char* kSrflx =
    "candidate:2 1 udp 1686052607 203.0.113.7 40000 typ srflx raddr 192.168.1.20 rport 54321 ufrag Ab12";

TEST(IceCandidateLinesTest, ReadsALineWithOrWithoutPrefixAndExtraBlanks) {
    auto plain = parseCandidate(kHost);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->protocol, "udp");
    EXPECT_EQ(plain->address, "192.168.1.20");
    EXPECT_EQ(plain->port, 54321);
    EXPECT_EQ(plain->type, "host");
    EXPECT_EQ(plain->ufrag, "Ab12");
    EXPECT_FALSE(plain->related);

    EXPECT_EQ(parseCandidate(std::string("a=") + kHost), plain);
    EXPECT_EQ(parseCandidate("  candidate:1 1 UDP  2122260223 192.168.1.20   54321 typ host generation 0 ufrag Ab12 "),
              plain);

    auto srflx = parseCandidate(kSrflx);
    ASSERT_TRUE(srflx);
    EXPECT_EQ(srflx->related, "192.168.1.20:54321");
    EXPECT_EQ(candidateTarget(*srflx), "203.0.113.7:40000");

    auto v6 = parseCandidate("candidate:3 1 udp 1 FE80::1 9 typ host");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->address, "fe80::1");
    EXPECT_FALSE(v6->ufrag);
}

TEST(IceCandidateLinesTest, UnreadableLines) {
    struct Case {
        const char* line;
        bool summary;  // candidateSummary still reads it
    };
    const Case cases[] = {
        {"candidate:1 1 udp 1 5.6.7.8 9 typ", false},                      // seven tokens
        {"candidate:1 1 udp 1 5.6.7.8 9 type host", false},                // "type" is not "typ"
        {"candidate:1 1 udp 1 5.6.7.8 9a typ host", true},                 // port with a letter
        {"candidate:1 1 udp 1 5.6.7.8 99999999999999999999 typ host", true},  // port overflows
        {"candidate:1 1 udp 1 5.6.7.8 +-9 typ host", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(parseCandidate(c.line));
        EXPECT_EQ(candidateSummary(c.line).has_value(), c.summary);
    }
    EXPECT_EQ(candidateSummary("a=candidate:1 1 TCP 1 5.6.7.8 x typ srflx"),
              (CandidateSummary{"tcp", "5.6.7.8", "srflx"}));
}

TEST(IceCandidateLinesTest, RelatedNeedsBothKeywordsWithValues) {
    auto noRport = parseCandidate("candidate:2 1 udp 1 5.6.7.8 9 typ srflx raddr 10.0.0.2");
    ASSERT_TRUE(noRport);
    EXPECT_FALSE(noRport->related);
    auto rportLast = parseCandidate("candidate:2 1 udp 1 5.6.7.8 9 typ srflx raddr 10.0.0.2 rport");
    ASSERT_TRUE(rportLast);
    EXPECT_FALSE(rportLast->related);
    auto upper = parseCandidate("candidate:2 1 udp 1 5.6.7.8 9 typ srflx rport 7 raddr FE80::2");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->related, "fe80::2:7");
}

TEST(IceCandidateLinesTest, PrivateNetworkRange) {
    EXPECT_TRUE(isPrivateNetworkCandidate("candidate:1 1 udp 1 100.77.3.9 9 typ host"));
    EXPECT_TRUE(isPrivateNetworkCandidate("candidate:1 1 udp 1 100..77.3.9"));  // empty piece dropped
    EXPECT_FALSE(isPrivateNetworkCandidate("candidate:1 1 udp 1 100.78.3.9 9 typ host"));
    EXPECT_FALSE(isPrivateNetworkCandidate("candidate:1 1 udp 1 100.77.3 9 typ host"));
    EXPECT_FALSE(isPrivateNetworkCandidate("candidate:1 1 udp 1"));
    // The prefix is not removed here, so the tokens keep their places either way.
    EXPECT_TRUE(isPrivateNetworkCandidate("a=candidate:1 1 udp 1 100.77.0.1 9 typ host"));
}

TEST(IceCandidateLinesTest, RoutableIPv4) {
    for (const char* address : {"172.20.1.1", "100.100.1.1", "169.254.9.9", "224.0.0.1", "192.168.0.1", "10.1.2.3",
                                "127.0.0.1", "0.1.2.3", "1.2.3", "1.2.3.x", "1.2.3.4.5", "",
                                // not addresses as the socket layer reads them
                                "300.1.1.1", "5.6.7.256", "+5.6.7.8", "5.+6.7.8", "5.6.7.0008", "05.6.7.8",
                                "5..6.7.8", "5.6.7.8.", " 5.6.7.8", "0x5.6.7.8"}) {
        EXPECT_FALSE(isRoutableIPv4(address)) << address;
    }
    for (const char* address : {"172.32.1.1", "100.128.0.1", "5.6.7.8", "172.15.0.1", "223.255.255.255"}) {
        EXPECT_TRUE(isRoutableIPv4(address)) << address;
    }
}

TEST(IceCandidateLinesTest, TargetOnlyForUdpNonRelayRoutable) {
    auto relay = parseCandidate("candidate:4 1 udp 1 5.6.7.8 3478 typ relay raddr 1.2.3.4 rport 5");
    auto tcp = parseCandidate("candidate:5 1 tcp 1 5.6.7.8 9 typ host tcptype passive");
    auto lan = parseCandidate(kHost);
    ASSERT_TRUE(relay && tcp && lan);
    EXPECT_FALSE(candidateTarget(*relay));
    EXPECT_FALSE(candidateTarget(*tcp));
    EXPECT_FALSE(candidateTarget(*lan));
}

TEST(IceCandidateLinesTest, UfragOfADescription) {
    const std::string lf = "v=0\no=- 1 2 IN IP4 127.0.0.1\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
                           "a=ice-ufrag:Xy9z\na=ice-pwd:secret\na=ice-ufrag:second\n";
    std::string crlf;
    for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(iceUfrag(lf), "Xy9z");
    EXPECT_EQ(iceUfrag(crlf), "Xy9z");
    EXPECT_EQ(iceUfrag("v=0\xE2\x80\xA8" "a=ice-ufrag:u\xC2\x85" "x"), "u");
    EXPECT_EQ(iceUfrag("a=ice-ufrag:"), "");
    EXPECT_FALSE(iceUfrag("v=0\r\n a=ice-ufrag:x\r\n"));
    EXPECT_FALSE(iceUfrag(""));
}

}  // namespace
}  // namespace kn::connect
