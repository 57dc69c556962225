#include "picture/coders/av1_hardware_decoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "picture/capture/screen_capturer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hardwareObu(int type, const Bytes& payload) {
    Bytes out{std::uint8_t(type << 3 | 0x02), std::uint8_t(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A reduced still-picture sequence header of profile 0 for a picture of w x h (each below 257).
Bytes sequenceHeader(int w, int h) {
    Bytes bits;
    auto put = [&](std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    };
    put(0, 3), put(1, 1), put(1, 1), put(3, 5), put(7, 4), put(7, 4), put(std::uint32_t(w - 1), 8), put(std::uint32_t(h - 1), 8);
    put(0, 6), put(0, 1), put(0, 1), put(0, 1), put(1, 1), put(0, 2);
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= std::uint8_t(bits[i] << (7 - i % 8));
    return hardwareObu(1, out);
}

Bytes unit(std::initializer_list<Bytes> parts) {
    Bytes out{0x12, 0x00};
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Sessions that record their samples; the test decides each answer and each output.
struct Script {
    std::vector<Bytes> samples;
    int status = 0;                 // the answer to each decode
    bool output = true, good = true;  // whether an output comes, and whether it is a picture
};

AV1HardwareDecoder::SessionMaker scripted(std::shared_ptr<Script> script) {
    struct Session : AV1DecodeSession {
        std::shared_ptr<Script> script;
        int decode(std::span<const std::uint8_t> sample, std::uint32_t rtp, const Output& output) override {
            script->samples.emplace_back(sample.begin(), sample.end());
            if (script->status != 0) return script->status;
            if (script->output) {
                if (script->good) output(webrtc::VideoFrame{2, 2, Bytes(6, 0), 0, rtp});
                else output(std::nullopt);
            }
            return 0;
        }
    };
    return [script](const AV1FormatDescription&) -> std::pair<std::unique_ptr<AV1DecodeSession>, int> {
        auto s = std::make_unique<Session>();
        s->script = script;
        return {std::move(s), 0};
    };
}

webrtc::EncodedImage image(Bytes data, std::uint32_t rtp = 9) {
    webrtc::EncodedImage i;
    i.data = std::move(data);
    i.rtpTimestamp = rtp;
    return i;
}

struct DecoderFixture : ::testing::Test {
    dispatch::ManualClock clock;
    testing::LogCapture logs;
    int notices = 0;
    NotificationCenter::Observation observation =
        NotificationCenter::shared().observe(AV1HardwareDecoder::kFailedNotification, [this](const Json&) { ++notices; });
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<webrtc::VideoFrame> frames;
    std::unique_ptr<AV1HardwareDecoder> make() {
        auto d = std::make_unique<AV1HardwareDecoder>(scripted(script));
        (void)d->init({}, [this](webrtc::VideoFrame f) { frames.push_back(std::move(f)); });
        return d;
    }
    DecoderFixture() {
        AV1HardwareDecoder::resetForTest();
        detailedLogging = true;
    }
    ~DecoderFixture() override {
        detailedLogging = false;
        AV1HardwareDecoder::resetForTest();
    }
};

TEST_F(DecoderFixture, SessionsFollowTheSequenceHeaderAndSamplesLeaveDelimitersOut) {
    auto d = make();
    const Bytes frame = hardwareObu(6, {1, 2, 3});
    EXPECT_FALSE(d->decode(image(unit({frame}))));  // a delta frame before any header: no session, no give-up
    EXPECT_EQ(d->sessionsMade(), 0);
    EXPECT_FALSE(d->failed());
    const Bytes header = sequenceHeader(100, 50);
    EXPECT_TRUE(d->decode(image(unit({header, frame}), 77)));
    EXPECT_EQ(d->sessionsMade(), 1);
    EXPECT_EQ(d->size(), (std::pair<std::int64_t, std::int64_t>{100, 50}));
    Bytes expected = header;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(script->samples.back(), expected);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rtpTimestamp, 77u);
    EXPECT_TRUE(d->decode(image(unit({header, frame}))));  // the same header: the same session
    EXPECT_TRUE(d->decode(image(unit({frame}))));
    EXPECT_EQ(d->sessionsMade(), 1);
    EXPECT_TRUE(d->decode(image(unit({sequenceHeader(200, 120), frame}))));
    EXPECT_EQ(d->sessionsMade(), 2);
    EXPECT_EQ(d->size(), (std::pair<std::int64_t, std::int64_t>{200, 120}));
    EXPECT_FALSE(d->decode(image({})));
    EXPECT_FALSE(d->failed());
}

TEST_F(DecoderFixture, ThreeRefusalsOrThreeFailedOutputsInARowGiveUpOncePerProcess) {
    auto d = make();
    const Bytes key = unit({sequenceHeader(64, 64), hardwareObu(6, {1})});
    ASSERT_TRUE(d->decode(image(key)));
    script->status = -12909;
    EXPECT_FALSE(d->decode(image(key)));
    EXPECT_FALSE(d->decode(image(key)));
    script->status = 0;
    EXPECT_TRUE(d->decode(image(key)));  // the count starts again
    script->status = -12909;
    EXPECT_FALSE(d->decode(image(key)));
    EXPECT_FALSE(d->decode(image(key)));
    EXPECT_FALSE(d->failed());
    EXPECT_FALSE(d->decode(image(key)));
    EXPECT_TRUE(d->failed());
    EXPECT_FALSE(d->decode(image(key)));  // for good
    clock.runUntilIdle();
    EXPECT_TRUE(AV1HardwareDecoder::gaveUpInProcess());
    EXPECT_TRUE(logs.contains("AV1 in hardware failed (the decoder failed 3 frames (-12909)) – dav1d from now on"));

    // A second decoder: its outputs fail twice, one good one resets, then three fail; the next frame gives up,
    // with no second log line or notice.
    script->status = 0;
    auto e = make();
    ASSERT_TRUE(e->decode(image(key)));
    for (bool good : {false, false, true, false, false, false}) {
        script->good = good;
        EXPECT_TRUE(e->decode(image(key)));
    }
    EXPECT_FALSE(e->decode(image(key)));
    EXPECT_TRUE(e->failed());
    // A frame whose OBUs do not parse gives up at once.
    auto f = make();
    EXPECT_FALSE(f->decode(image({0x12, 0x00, 0x30})));
    EXPECT_TRUE(f->failed());
    clock.runUntilIdle();
    EXPECT_EQ(notices, 1);
    int lines = 0;
    for (const auto& l : logs.lines()) lines += l.find("AV1 in hardware failed") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

// An SVT-AV1 stream through dav1d: every temporal unit gives its picture at the stream's size.
TEST(AV1HardwareDecoderDav1d, DecodesAnSvtAv1Stream) {
    if (!av1HardwareDecodeSupported()) GTEST_SKIP() << "no AV1 decoder here";
    const auto dir = std::filesystem::temp_directory_path() / ("kn_av1dec_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "s.obu").string();
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 5 -pix_fmt yuv420p "
                             "-c:v libsvtav1 -preset 12 -f hardwareObu " + path;
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg with SVT-AV1 is not installed";
    std::ifstream in(path, std::ios::binary);
    const Bytes stream(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove_all(dir);
    auto units = AV1OBU::units(stream);
    ASSERT_TRUE(units);
    AV1HardwareDecoder decoder;
    std::vector<webrtc::VideoFrame> frames;
    ASSERT_TRUE(decoder.init({}, [&](webrtc::VideoFrame f) { frames.push_back(std::move(f)); }));
    // Temporal units start at each delimiter.
    std::size_t start = 0;
    std::uint32_t rtp = 0;
    for (std::size_t i = 1; i <= units->size(); ++i) {
        if (i < units->size() && (*units)[i].type != AV1OBU::kTemporalDelimiter) continue;
        const std::size_t end = i < units->size() ? (*units)[i].begin : stream.size();
        EXPECT_TRUE(decoder.decode(image(Bytes(stream.begin() + std::ptrdiff_t(start), stream.begin() + std::ptrdiff_t(end)), rtp += 9000)));
        start = end;
    }
    decoder.release();
    ASSERT_GE(frames.size(), 4u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.i420.size(), 320u * 240 * 3 / 2);
    }
    EXPECT_EQ(decoder.size(), (std::pair<std::int64_t, std::int64_t>{320, 240}));
}

}  // namespace
}  // namespace kn
