// The media of a session is sealed with an AES-GCM suite when the far end takes one: the program's own
// crypto options on the layer's loopback pair, read back from the transport's statistics.

#include <gtest/gtest.h>

#include "connect/rtc/peer_connection_factory.h"
#include "platform/webrtc/test_pair.h"
#include "platform/webrtc/video.h"

namespace kn {
namespace {

using namespace kn::webrtc::test;

// Side a has the program's options; side b has the program's options too, or offers the GCM suites
// alone (as a peer that prefers them does).
class ProgramCryptoPair : public LoopbackPair, public ::testing::WithParamInterface<bool> {
protected:
    void configure(webrtc::Configuration& configuration) override {
        configuration.crypto = rtcConfiguration({}, false, false, false).crypto;
        const bool sideB = configured_++ == 1;
        if (sideB && GetParam()) configuration.crypto.aes128Sha1_80 = false;
    }
    static std::string srtpCipher(webrtc::PeerConnection& pc) {
        std::optional<webrtc::StatsReport> report;
        pc.getStats([&](webrtc::StatsReport r) { report = std::move(r); });
        const auto stats = await(report);
        for (const auto& entry : stats.entries)
            if (entry.type == "transport")
                if (auto cipher = entry.text("srtpCipher")) return *cipher;
        return {};
    }
    int configured_ = 0;
};

TEST_P(ProgramCryptoPair, MediaIsSealedWithASuiteBothOffer) {
    auto source = std::make_shared<webrtc::VideoSource>();
    ASSERT_TRUE(a.pc->addVideoTransceiver(webrtc::TransceiverDirection::sendOnly, source));
    connect();
    std::string here, there;
    ASSERT_TRUE(kn::testing::runUntil(
        [&] {
            here = srtpCipher(*a.pc);
            there = srtpCipher(*b.pc);
            return !here.empty() && !there.empty();
        },
        10s));
    EXPECT_EQ(here, there);
    if (GetParam()) {
        // The program really offers the GCM suites: a peer that takes only those gets one.
        EXPECT_EQ(here, "AEAD_AES_256_GCM");
    } else {
        // Between two copies this library's order decides: it lists the GCM suites after the 80-bit
        // SHA-1 one, which both offer.
        EXPECT_TRUE(here == "AES_CM_128_HMAC_SHA1_80" || here.starts_with("AEAD_AES_")) << here;
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, ProgramCryptoPair, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "GcmOnlyPeer" : "TwoCopies"; });

}  // namespace
}  // namespace kn
