#include "picture/lanes/lane_messages.h"

#include <gtest/gtest.h>

namespace kn::lanes {
namespace {

TEST(LaneRecords, FramingAndShortOrMismatchedRecords) {
    const CodecBytes body{0x50, 1, 2};
    auto m = numbered(0xFFFFFFFF, body);
    EXPECT_EQ(m, (CodecBytes{6, 0xFF, 0xFF, 0xFF, 0xFF, 0x50, 1, 2}));
    auto read = readNumbered(m);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->number, 0xFFFFFFFFu);
    EXPECT_EQ(CodecBytes(read->message.begin(), read->message.end()), body);
    EXPECT_FALSE(readNumbered(CodecBytes{6, 1, 2, 3}));
    EXPECT_TRUE(readNumbered(CodecBytes{6, 1, 0, 0, 0}));  // an empty codec message

    EXPECT_EQ(confirmation(258), (CodecBytes{7, 2, 1, 0, 0}));
    EXPECT_EQ(readConfirmation(CodecBytes{7, 2, 1, 0, 0}), std::optional<std::uint32_t>(258));
    EXPECT_FALSE(readConfirmation(CodecBytes{7, 2, 1, 0}));

    EXPECT_EQ(request({10, 11}), (CodecBytes{8, 2, 10, 0, 0, 0, 11, 0, 0, 0}));
    EXPECT_EQ(readRequest(request({10, 11})), (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(readRequest(CodecBytes{8, 3, 9, 0, 0, 0}), std::vector<std::uint32_t>{9});  // count 3, one number
    EXPECT_TRUE(readRequest(CodecBytes{8, 0, 9, 0, 0, 0}).empty());
    EXPECT_TRUE(readRequest(CodecBytes{8}).empty());
    std::vector<std::uint32_t> many(100);
    EXPECT_EQ(request(many).size(), 2u + 4 * 64);
    CodecBytes big{8, 255};
    big.resize(2 + 4 * 255);
    EXPECT_EQ(readRequest(big).size(), 64u);

    EXPECT_TRUE(before(0xFFFFFFFF, 0));
    EXPECT_FALSE(before(0, 0xFFFFFFFF));
    EXPECT_TRUE(before(0x80000000u, 0));  // 2^31 ahead counts as behind
}

TEST(LaneSignals, ReadAndWrite) {
    const std::string host = "candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host";
    struct Case {
        Json in;
        bool read;
    };
    const Case cases[] = {
        {{{"t", "lane-offer"}, {"lane", 2}, {"sdp", "v=0"}}, true},
        {{{"t", "lane-offer"}, {"lane", 2}}, false},
        {{{"t", "lane-offer"}, {"lane", "2"}, {"sdp", "v=0"}}, false},
        {{{"t", "lane-offer"}, {"lane", 2.5}, {"sdp", "v=0"}}, false},
        {{{"t", "lane-answer"}, {"lane", 0}, {"sdp", 5}}, false},
        {{{"t", "lane-ice"}, {"lane", 1}}, false},
        {{{"t", "lane-go"}, {"lane", 1}, {"ufrag", "abcd"}}, true},
        {{{"t", "lane-go"}, {"lane", 1}}, false},
        {{{"t", "lane-other"}, {"lane", 1}}, false},
        {Json::array({1, 2}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(readLaneSignal(c.in).has_value(), c.read) << c.in.dump();

    auto offer = readLaneSignal(laneOfferMessage(3, "v=0", true, false, true));
    ASSERT_TRUE(offer);
    auto& o = std::get<LaneOffer>(*offer);
    EXPECT_TRUE(o.restartable && !o.restart && o.hostFirst);
    EXPECT_EQ(laneOfferMessage(3, "v=0", false, false, false).size(), 3u);

    webrtc::IceCandidate c{host, "", 0};
    auto message = laneIceMessage(4, c);
    EXPECT_EQ(message, (Json{{"t", "lane-ice"}, {"lane", 4}, {"candidate", host}, {"mid", ""}, {"index", 0}}));
    auto back = iceCandidate(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->candidate, host);
    EXPECT_EQ(back->sdpMid, "");
}

TEST(IceCandidateOfAMessage, Table) {
    auto line = [](const std::string& address) { return "candidate:1 1 udp 2122260223 " + address + " 50000 typ host"; };
    struct Case {
        Json in;
        std::optional<std::pair<std::string, int>> out;  // mid, index
    };
    const Case cases[] = {
        {{{"candidate", line("192.168.1.5")}, {"mid", "0"}, {"index", 0}}, std::pair{std::string("0"), 0}},
        {{{"candidate", line("100.77.12.34")}, {"mid", "0"}}, std::nullopt},
        {{{"candidate", line("100.78.12.34")}}, std::pair{std::string(), 0}},
        {{{"candidate", line("fe80::1")}, {"index", "3"}}, std::pair{std::string(), 0}},
        {{{"candidate", line("10.0.0.1")}, {"index", 1.9}}, std::pair{std::string(), 1}},
        {{{"candidate", line("10.0.0.1")}, {"index", -1}}, std::pair{std::string(), -1}},
        {{{"candidate", line("10.0.0.1")}, {"index", 4294967296LL}}, std::nullopt},
        {{{"mid", "0"}, {"index", 0}}, std::nullopt},
        {{{"candidate", 5}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = iceCandidate(c.in);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in.dump();
        if (got) {
            EXPECT_EQ(got->sdpMid, c.out->first);
            EXPECT_EQ(got->sdpMLineIndex, c.out->second);
        }
    }
}

}  // namespace
}  // namespace kn::lanes
