#include "platform/video/compression_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/video/test_decoder.h"

namespace kn::video {
namespace {

using testing::ReferenceDecoder;

// Annex B from a session's sample: parameter sets (on key frames), then each unit behind a start code.
std::vector<std::uint8_t> annexB(const Sample& sample) {
    static const std::uint8_t start[] = {0, 0, 0, 1};
    std::vector<std::uint8_t> out;
    for (const auto& set : sample.parameterSets) {
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), set.begin(), set.end());
    }
    std::size_t at = 0;
    while (at + 4 <= sample.data.size()) {
        std::size_t len = (std::size_t(sample.data[at]) << 24) | (std::size_t(sample.data[at + 1]) << 16) |
                          (std::size_t(sample.data[at + 2]) << 8) | sample.data[at + 3];
        EXPECT_GT(len, 0u);
        EXPECT_LE(at + 4 + len, sample.data.size());
        if (len == 0 || at + 4 + len > sample.data.size()) break;
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), sample.data.begin() + at + 4, sample.data.begin() + at + 4 + len);
        at += 4 + len;
    }
    EXPECT_EQ(at, sample.data.size());
    return out;
}

struct Collected {
    std::mutex mutex;
    std::vector<std::pair<int, std::optional<Sample>>> outputs;
    OutputHandler handler() {
        return [this](int status, std::optional<Sample> sample) {
            std::lock_guard guard(mutex);
            outputs.emplace_back(status, std::move(sample));
        };
    }
};

// Each coder in the low-latency shape: every picture out at once, keys where forced, the parameter sets
// apart in index order, and pictures the reference decoder reads with the full-range BT.709 tags.
TEST(CompressionSession, EachCoderEncodesLowLatencyPicturesThatTheReferenceDecoderReads) {
    struct Case {
        const char* name;
        CodecType codec;
        Coder coder;
        AVCodecID decoder;
        std::vector<int> setTypes;
    };
    const Case cases[] = {
        {"x264", CodecType::h264, Coder::standard, AV_CODEC_ID_H264, {7, 8}},
        {"OpenH264", CodecType::h264, Coder::openH264, AV_CODEC_ID_H264, {7, 8}},
        {"x265", CodecType::hevc, Coder::standard, AV_CODEC_ID_HEVC, {32, 33, 34}},
    };
    const int w = 320, h = 192;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = makeCompressionSession(
            {.codec = c.codec, .width = w, .height = h, .profile = Profile::constrainedHigh, .coder = c.coder},
            {.averageBitrate = 2'000'000, .expectedFrameRate = 30});
        ASSERT_TRUE(session) << session.error().message;
        Collected got;
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ((*session)->encode({w, h, testing::movingPicture(w, h, i)}, i * 33, 1000, i == 5, got.handler()),
                      statusOK);
        (*session)->completeFrames();

        // Zero latency: every picture gives its own sample, in order, with nothing held back.
        ASSERT_EQ(got.outputs.size(), 8u);
        ReferenceDecoder decoder(c.decoder);
        for (int i = 0; i < 8; ++i) {
            auto& [status, sample] = got.outputs[i];
            ASSERT_EQ(status, statusOK);
            ASSERT_TRUE(sample);
            const bool key = i == 0 || i == 5;
            EXPECT_EQ(sample->notSync, !key) << i;
            ASSERT_EQ(sample->parameterSets.size(), key ? c.setTypes.size() : 0u) << i;
            for (std::size_t k = 0; key && k < c.setTypes.size(); ++k) {
                const int type = c.codec == CodecType::hevc ? sample->parameterSets[k][0] >> 1 & 0x3F
                                                            : sample->parameterSets[k][0] & 0x1F;
                EXPECT_EQ(type, c.setTypes[k]) << i;
            }
            auto pictures = decoder.decode(annexB(*sample));
            ASSERT_EQ(pictures.size(), 1u) << "picture " << i << " was not decoded at once";
            EXPECT_EQ(pictures[0].keyFrame, key);
            EXPECT_GT(testing::lumaPSNR(pictures[0].i420, testing::movingPicture(w, h, i), w, h), 30.0) << i;
            EXPECT_EQ(pictures[0].range, AVCOL_RANGE_JPEG);
            EXPECT_EQ(pictures[0].matrix, AVCOL_SPC_BT709);
            EXPECT_EQ(pictures[0].primaries, AVCOL_PRI_BT709);
        }
    }
}

TEST(CompressionSession, DataRateLimitHoldsTheRateOfNoisyPictures) {
    const int w = 320, h = 240;
    const std::int64_t limit = 40'000;  // bytes per second
    auto session = makeCompressionSession({.width = w, .height = h},
                                          {.averageBitrate = 2'000'000, .dataRateLimit = limit, .expectedFrameRate = 30});
    ASSERT_TRUE(session);
    Collected got;
    std::uint32_t seed = 1;
    for (int i = 0; i < 60; ++i) {
        auto p = testing::movingPicture(w, h, 0);
        for (auto& b : p) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        (*session)->encode({w, h, std::move(p)}, i, 30, false, got.handler());
    }
    (*session)->completeFrames();
    std::size_t bytes = 0;
    for (auto& [status, sample] : got.outputs)
        if (sample) bytes += sample->data.size();
    // Two seconds of pictures against a one-second buffer at the limit: at most about three limits.
    EXPECT_LT(bytes, std::size_t(3 * limit));
    EXPECT_GT(bytes, std::size_t(limit / 2));
}

TEST(CompressionSession, RefusesWhatItCannotTake) {
    EXPECT_FALSE(makeCompressionSession({.width = 321, .height = 240}, {.averageBitrate = 1'000'000}));
    EXPECT_FALSE(makeCompressionSession({.width = 0, .height = 240}, {.averageBitrate = 1'000'000}));
    EXPECT_FALSE(makeCompressionSession({.width = 20000, .height = 240}, {.averageBitrate = 1'000'000}));
    auto session = makeCompressionSession({.width = 64, .height = 64}, {.averageBitrate = 1'000'000});
    ASSERT_TRUE(session);
    Collected got;
    EXPECT_EQ((*session)->encode({64, 64, std::vector<std::uint8_t>(10)}, 0, 1000, false, got.handler()),
              statusBadPicture);
    EXPECT_TRUE((*session)->setRates({.averageBitrate = 500'000, .dataRateLimit = 90'000}));
    (*session)->invalidate();
    EXPECT_EQ((*session)->encode({64, 64, testing::movingPicture(64, 64, 0)}, 0, 1000, false, got.handler()),
              statusInvalidSession);
    (*session)->completeFrames();
    EXPECT_TRUE(got.outputs.empty());
}

}  // namespace
}  // namespace kn::video
