#include "connect/rtc/sdp_rewrite.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>

#include "connect/rtc/peer_connection_factory.h"

namespace kn {
namespace {

std::string chromiumOffer() {
    std::ifstream in(KN_RTC_TESTDATA "/chromium_offer.sdp", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& sdp) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = sdp.find("\r\n", start)) != std::string::npos; start = end + 2) out.push_back(sdp.substr(start, end - start));
    out.push_back(sdp.substr(start));
    return out;
}

const std::string hints = ";x-google-start-bitrate=2500;x-google-max-bitrate=100000";

TEST(SdpRewrite, FormatLinesOfACapturedChromiumOffer) {
    const std::string offer = chromiumOffer();
    ASSERT_NE(offer.find("m=video"), std::string::npos) << "testdata/chromium_offer.sdp is missing";
    // Every format line of the capture, what the host's offer makes of it and what the answer rewrite
    // makes of it.
    struct Row {
        std::string line, offered, answered;
    };
    const std::vector<Row> rows = {
        {"a=fmtp:97 apt=96", "a=fmtp:97 apt=96", "a=fmtp:97 apt=96"},
        {"a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=420034",
         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=420034" + hints},
        {"a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
         "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034",
         "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034" + hints},
        {"a=fmtp:39 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=4d001f",
         "a=fmtp:39 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=4d0034",
         "a=fmtp:39 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=4d0034" + hints},
        {"a=fmtp:45 level-idx=5;profile=0;tier=0", "a=fmtp:45 level-idx=5;profile=0;tier=0",
         "a=fmtp:45 level-idx=5;profile=0;tier=0" + hints},
        {"a=fmtp:98 profile-id=0", "a=fmtp:98 profile-id=0", "a=fmtp:98 profile-id=0" + hints},
        {"a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:111 minptime=10;useinbandfec=1",
         "a=fmtp:111 minptime=10;useinbandfec=1" + hints},
        {"a=fmtp:63 111/111", "a=fmtp:63 111/111", "a=fmtp:63 111/111" + hints},
    };
    const auto before = lines(offer);
    const auto offered = lines(rewriteOfferFmtp(offer));
    const auto answered = lines(rewriteAnswerFmtp(offer));
    ASSERT_EQ(offered.size(), before.size());
    ASSERT_EQ(answered.size(), before.size());
    std::size_t fmtp = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!before[i].starts_with("a=fmtp:")) {
            EXPECT_EQ(offered[i], before[i]);
            EXPECT_EQ(answered[i], before[i]);
            continue;
        }
        ++fmtp;
        for (const auto& row : rows) {
            if (row.line != before[i]) continue;
            EXPECT_EQ(offered[i], row.offered);
            EXPECT_EQ(answered[i], row.answered);
        }
    }
    EXPECT_GE(fmtp, 20u);
    for (const auto& row : rows) EXPECT_NE(offer.find(row.line + "\r\n"), std::string::npos) << row.line;
    EXPECT_EQ(rewriteAnswerFmtp(rewriteAnswerFmtp(offer)), rewriteAnswerFmtp(offer));
    // Chromium offers no encrypted header extensions: the viewer's rewrite gives the text back as it came.
    EXPECT_EQ(stripEncryptedExtmap(offer), offer);
}

TEST(SdpRewrite, LevelsOnSingleLines) {
    struct Row {
        const char* line;
        const char* offered;
    };
    const std::vector<Row> rows = {
        // H.265: level 6.2, never the level inside an H.264 profile-level-id.
        {"a=fmtp:49 level-id=93;profile-id=1;tier-flag=0", "a=fmtp:49 level-id=186;profile-id=1;tier-flag=0"},
        {"a=fmtp:49 profile-id=1;level-id=120", "a=fmtp:49 profile-id=1;level-id=186"},
        {"a=fmtp:49 profile-id=1;level-id=", "a=fmtp:49 profile-id=1;level-id="},
        {"a=fmtp:50 profile-level-id=42e01f;profile-id=1", "a=fmtp:50 profile-level-id=42e034;profile-id=1"},
        {"a=fmtp:50 profile-level-id=4200;profile-id=1;level-id=3", "a=fmtp:50 profile-level-id=4200;profile-id=1;level-id=186"},
        // H.264 levels that are not a six-digit profile-level-id stay as written.
        {"a=fmtp:102 profile-level-id=42e0", "a=fmtp:102 profile-level-id=42e0"},
        {"a=fmtp:102 profile-level-id=42e01", "a=fmtp:102 profile-level-id=42e01"},
        {"a=fmtp:102 profile-level-id=42e0zz;packetization-mode=1", "a=fmtp:102 profile-level-id=42e0zz;packetization-mode=1"},
        {"a=fmtp:102 profile-level-id=42e01fab", "a=fmtp:102 profile-level-id=42e01fab"},
        {"a=fmtp:102 profile-level-id=42e0;x", "a=fmtp:102 profile-level-id=42e0;x"},
        {"a=fmtp:102 profile-level-id=42E01F", "a=fmtp:102 profile-level-id=42E034"},
        {"a=fmtp:102 profile-level-id=;profile-level-id=640c1f", "a=fmtp:102 profile-level-id=;profile-level-id=640c34"},
        {"a=fmtp:102 profile-level-id=", "a=fmtp:102 profile-level-id="},
        // Not a format line, or lines ended by a bare LF: one line for the rewrites.
        {"a=rtpmap:102 profile-level-id=42e01f", "a=rtpmap:102 profile-level-id=42e01f"},
        {"v=0\na=fmtp:102 profile-level-id=42e01f\n", "v=0\na=fmtp:102 profile-level-id=42e01f\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rewriteOfferFmtp(row.line), row.offered) << row.line;
        std::string answerExpected = std::string(row.offered);
        if (answerExpected.starts_with("a=fmtp:")) answerExpected += hints;
        EXPECT_EQ(rewriteAnswerFmtp(row.line), answerExpected) << row.line;
    }
    EXPECT_EQ(forceH264Level("profile-level-id=42e01f"), "profile-level-id=42e034");
    EXPECT_EQ(replaceRange("abcdef", 2, 2, "XYZ"), "abXYZef");
    EXPECT_EQ(replaceRange("abc", 5, 2, "!"), "abc!");
}

TEST(SdpRewrite, EncryptedExtensionsLeaveTheViewersCopy) {
    const std::string offer = "v=0\r\na=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
                              "a=extmap:15 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                              "a=mid:0\r\n";
    EXPECT_EQ(stripEncryptedExtmap(offer), "v=0\r\na=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\na=mid:0\r\n");
    EXPECT_EQ(stripEncryptedExtmap("a=extmap:15 urn:ietf:params:rtp-hdrext:encrypt x\r\nv=0"), "v=0");
    EXPECT_EQ(stripEncryptedExtmap("a=mid:0 urn:ietf:params:rtp-hdrext:encrypt\r\n"), "a=mid:0 urn:ietf:params:rtp-hdrext:encrypt\r\n");
}

webrtc::Codec h264(const char* level, const char* mode) {
    webrtc::Codec codec{"H264", 90000, {{"profile-level-id", level}}};
    if (mode) codec.parameters["packetization-mode"] = mode;
    return codec;
}

TEST(SdpRewrite, CodecRanks) {
    const std::vector<std::tuple<webrtc::Codec, int, int>> ranks = {
        // codec, rank without preferences, rank preferring both
        {webrtc::Codec{"av1", 90000, {}}, 6, -2},  {webrtc::Codec{"H265", 90000, {}}, 3, -1},
        {h264("640c1f", "1"), 0, 0},              {h264("42e01f", "1"), 1, 1},
        {h264("640c1f", "0"), 2, 2},              {h264("640C1f", nullptr), 3, 3},
        {webrtc::Codec{"VP9", 90000, {}}, 4, 4},   {webrtc::Codec{"VP8", 90000, {}}, 5, 5},
        {webrtc::Codec{"rtx", 90000, {}}, 7, 7},   {webrtc::Codec{"ulpfec", 90000, {}}, 7, 7},
    };
    for (const auto& [codec, plain, preferred] : ranks) {
        EXPECT_EQ(rankVideoCodec(codec, false, false), plain) << codec.name;
        EXPECT_EQ(rankVideoCodec(codec, true, true), preferred) << codec.name;
    }
    const std::vector<webrtc::Codec> library = {h264("640c1f", "1"), h264("42e01f", "0"), {"VP8", 90000, {}},
                                                {"H265", 90000, {}}, {"AV1", 90000, {}}, {"rtx", 90000, {}}};
    auto names = [](const std::vector<webrtc::Codec>& codecs) {
        std::vector<std::string> out;
        for (const auto& c : codecs) out.push_back(c.name + (c.parameters.contains("profile-level-id") ? "/" + c.parameters.at("profile-level-id") : ""));
        return out;
    };
    EXPECT_EQ(names(rankedVideoCodecs(library, false, false)),
              (std::vector<std::string>{"H264/640c1f", "H264/42e01f", "H265", "VP8", "AV1", "rtx"}));
    EXPECT_EQ(names(rankedVideoCodecs(library, true, false)),
              (std::vector<std::string>{"H265", "H264/640c1f", "H264/42e01f", "VP8", "AV1", "rtx"}));
}

// The library's offer shows the order in its video payload list and carries the playout-delay extension.
TEST(SdpRewrite, TransceiverOrderAndPlayoutDelayReachTheOffer) {
    auto pc = makePeerConnection({}, true, 0, true, true, false);
    ASSERT_TRUE(pc);
    auto transceiver = pc->addVideoTransceiver(webrtc::TransceiverDirection::sendOnly);
    ASSERT_TRUE(transceiver);
    setVideoCodecPreferences(**transceiver, false, false);
    enablePlayoutDelay(**transceiver);
    std::optional<Result<webrtc::SessionDescription>> offer;
    pc->createOffer({}, [&](Result<webrtc::SessionDescription> o) { offer = std::move(o); });
    while (!offer) QCoreApplication::processEvents();
    ASSERT_TRUE(*offer);
    const std::string& sdp = (*offer)->sdp;
    EXPECT_NE(sdp.find(std::string(playoutDelayExtensionUri)), std::string::npos);
    // The first payload type of the video line is an H.264 entry in packetization mode 1.
    auto mline = sdp.substr(sdp.find("m=video"));
    std::istringstream words(mline.substr(0, mline.find("\r\n")));
    std::string m, port, proto, first;
    words >> m >> port >> proto >> first;
    EXPECT_NE(sdp.find("a=rtpmap:" + first + " H264/90000"), std::string::npos) << mline.substr(0, 200);
    auto fmtp = sdp.find("a=fmtp:" + first + " ");
    ASSERT_NE(fmtp, std::string::npos);
    EXPECT_NE(sdp.substr(fmtp, sdp.find("\r\n", fmtp) - fmtp).find("packetization-mode=1"), std::string::npos);
    pc->close();
}

}  // namespace
}  // namespace kn
