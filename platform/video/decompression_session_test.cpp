#include "platform/video/decompression_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace kn::video {
namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One coded picture of ffmpeg's test source, and ffmpeg's own decoding of it as the oracle.
struct Clip {
    std::vector<std::uint8_t> coded, decoded;
};
std::optional<Clip> makeClip(const std::string& encoder, const std::string& format) {
    auto dir = std::filesystem::temp_directory_path() / ("kn_decode_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto coded = dir / ("clip." + format), raw = dir / "clip.yuv";
    std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 1 -pix_fmt yuv420p " + encoder +
                       " -f " + format + " " + coded.string();
    std::string decode = "ffmpeg -v error -y -i " + coded.string() + " -f rawvideo -pix_fmt yuv420p " + raw.string();
    std::optional<Clip> clip;
    if (std::system(make.c_str()) == 0 && std::system(decode.c_str()) == 0) clip = Clip{readAll(coded), readAll(raw)};
    std::filesystem::remove_all(dir);
    return clip;
}

TEST(DecompressionSession, DecodesWhatFfmpegDecodes) {
    struct Case {
        DecodedCodec codec;
        const char* encoder;
        const char* format;
    } cases[] = {
        {DecodedCodec::h264, "-c:v libx264 -tune zerolatency", "h264"},
        {DecodedCodec::hevc, "-c:v libx265 -tune zerolatency -x265-params log-level=none", "hevc"},
        {DecodedCodec::av1, "-c:v libaom-av1 -cpu-used 8 -usage realtime", "obu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto session = DecompressionSession::open(c.codec);
        if (!session) {
            ADD_FAILURE() << "no decoder for " << c.format;
            continue;
        }
        auto clip = makeClip(c.encoder, c.format);
        if (!clip) GTEST_SKIP() << "ffmpeg could not make a " << c.format << " clip";
        auto frames = session->decode(clip->coded);
        ASSERT_TRUE(frames) << frames.error().message;
        ASSERT_EQ(frames->size(), 1u);
        const DecodedFrame& f = frames->front();
        EXPECT_EQ(f.width, 128);
        EXPECT_EQ(f.height, 96);
        EXPECT_TRUE(f.keyFrame);
        EXPECT_EQ(f.i420, clip->decoded);
    }
}

TEST(DecompressionSession, RefusesGarbageAndKeepsGoing) {
    auto session = DecompressionSession::open(DecodedCodec::h264);
    ASSERT_TRUE(session);
    std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xff, 0x13, 0x77, 0, 0, 1, 0x67};
    auto result = session->decode(garbage);
    EXPECT_TRUE(!result || result->empty());
    EXPECT_FALSE(session->decode({}));
    auto clip = makeClip("-c:v libx264 -tune zerolatency", "h264");
    if (!clip) GTEST_SKIP() << "ffmpeg could not make a clip";
    auto frames = session->decode(clip->coded);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 1u);
}

}  // namespace
}  // namespace kn::video
