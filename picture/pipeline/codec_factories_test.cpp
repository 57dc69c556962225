#include "picture/pipeline/codec_factories.h"

#include <gtest/gtest.h>

#include <cmath>

#include "picture/pipeline/strip_decoder.h"
#include "picture/pipeline/sync_clock.h"
#include "picture/pipeline/test_clips.h"

namespace kn {
namespace {

webrtc::Codec named(const char* name) { return webrtc::Codec{name, 90000, {}}; }
webrtc::EncodedImage coded(std::vector<std::uint8_t> data, bool key, int w, int h, std::uint32_t rtp) {
    return webrtc::EncodedImage{std::move(data), key, w, h, rtp, std::nullopt};
}

TEST(DecoderFactory, ListAndChoiceTable) {
    KestrelonDecoderFactory::Facts facts;
    bool av1Builtin = true, av1Ours = true, hevc = true;
    facts.webRTCSupportsAV1 = [&] { return av1Builtin; };
    facts.hardwareDecodesAV1 = [&] { return av1Ours; };
    facts.hardwareDecodesHEVC = [&] { return hevc; };
    KestrelonDecoderFactory factory(facts);
    ASSERT_EQ(factory.extraCodecs().size(), 1u);
    EXPECT_EQ(factory.extraCodecs()[0].name, "H265");
    EXPECT_EQ(factory.extraCodecs()[0].parameters.at("level-id"), "186");
    EXPECT_EQ(factory.extraCodecs()[0].parameters.at("tx-mode"), "SRST");
    hevc = false;
    EXPECT_TRUE(factory.extraCodecs().empty());

    auto is = [&](const char* name, auto* type) {
        auto decoder = factory.createDecoder(named(name));
        return decoder && dynamic_cast<decltype(type)>(decoder.get()) != nullptr;
    };
    EXPECT_TRUE(is("H264", static_cast<SyncReadingDecoder*>(nullptr)));
    EXPECT_TRUE(is("h264", static_cast<SyncReadingDecoder*>(nullptr)));  // names match without case
    EXPECT_TRUE(is("H265", static_cast<StripDecoder*>(nullptr)));
    EXPECT_FALSE(factory.createDecoder(named("VP8")));

    struct Case {
        bool givenUp, builtin, ours, failed, expectOurs;
    } cases[] = {
        {false, true, true, false, true}, {true, true, true, false, false}, {false, false, true, false, false},
        {false, true, false, false, false}, {false, true, true, true, false},
    };
    for (const Case& c : cases) {
        av1GivenUp = c.givenUp;
        av1HardwareFailed = c.failed;
        av1Builtin = c.builtin;
        av1Ours = c.ours;
        EXPECT_EQ(is("av1", static_cast<LibavVideoDecoder*>(nullptr)), c.expectOurs)
            << c.givenUp << c.builtin << c.ours << c.failed;
    }
    av1GivenUp = av1HardwareFailed = false;
    EXPECT_FALSE(hardwareEncodesHEVC());
}

// A stamp placed after the parameter sets of an x264 and an x265 picture: the stream still decodes to
// ffmpeg's picture, and the reading decoder files the time while lip sync is on.
TEST(SyncReadingDecoder, ReadsStampsInCodedPictures) {
    struct Case {
        const char* encoder;
        const char* format;
        bool hevc;
        video::DecodedCodec codec;
    } cases[] = {{testclips::kX264, "h264", false, video::DecodedCodec::h264},
                 {testclips::kX265, "hevc", true, video::DecodedCodec::hevc}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto clip = testclips::make(64, 48, "", c.encoder, c.format);
        if (!clip) GTEST_SKIP() << "ffmpeg could not make a clip";
        // Before the first slice: H.264 slices are types 1 to 5, H.265 slices below 32.
        std::size_t at = 0;
        for (std::size_t i = 0; i + 3 < clip->coded.size(); ++i) {
            if (clip->coded[i] || clip->coded[i + 1] || clip->coded[i + 2] != 1) continue;
            std::uint8_t h = clip->coded[i + 3];
            bool slice = c.hevc ? ((h >> 1) & 0x3F) < 32 : ((h & 0x1F) >= 1 && (h & 0x1F) <= 5);
            if (slice) {
                at = i > 0 && clip->coded[i - 1] == 0 ? i - 1 : i;
                break;
            }
        }
        ASSERT_GT(at, 0u);
        auto stamp = SyncClock::stampNAL(c.hevc, 1234.5);
        std::vector<std::uint8_t> stamped(clip->coded.begin(), clip->coded.begin() + static_cast<std::ptrdiff_t>(at));
        stamped.insert(stamped.end(), stamp.begin(), stamp.end());
        stamped.insert(stamped.end(), clip->coded.begin() + static_cast<std::ptrdiff_t>(at), clip->coded.end());
        EXPECT_EQ(SyncClock::readStamp(stamped, c.hevc), 1234.5);

        std::vector<webrtc::VideoFrame> frames;
        SyncReadingDecoder decoder(std::make_unique<LibavVideoDecoder>(c.codec), c.hevc);
        ASSERT_TRUE(decoder.init({}, [&](webrtc::VideoFrame f) { frames.push_back(std::move(f)); }));
        ASSERT_TRUE(decoder.decode(coded(stamped, true, 64, 48, 77)));  // no viewer with lip sync: not filed
        EXPECT_FALSE(SyncClock::frameTime(77));
        SyncClock::retainShared();
        ASSERT_TRUE(decoder.decode(coded(stamped, true, 64, 48, 78)));
        EXPECT_EQ(SyncClock::frameTime(78), 1234.5);
        SyncClock::releaseShared();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].rtpTimestamp, 78u);

        auto plain = video::DecompressionSession::open(c.codec);
        auto reference = plain->decode(clip->coded);
        ASSERT_TRUE(reference && reference->size() == 1);
        EXPECT_EQ(frames[0].i420, reference->front().i420);
    }
}

}  // namespace
}  // namespace kn
