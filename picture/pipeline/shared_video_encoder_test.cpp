#include "picture/pipeline/shared_video_encoder.h"

#include <gtest/gtest.h>

#include <atomic>

#include "picture/pipeline/codec_factories.h"
#include "platform/webrtc/test_pair.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

// The program's encoders for H.264, all naming their frames "screen".
struct SharedFactory : webrtc::VideoEncoderFactory {
    std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::Codec& codec) override {
        if (codec.name != "H264") return nullptr;
        return std::make_unique<SharedVideoEncoder>(nullptr, [](const webrtc::VideoFrame&) { return std::optional<std::string>("screen"); });
    }
};

class Pair : public webrtc::test::LoopbackPair {
public:
    void start() { SetUp(); }
    void TestBody() override {}
    webrtc::FactoryOptions factoryOptions() override {
        return {.loopbackOnly = true, .encoders = std::make_shared<SharedFactory>(), .decoders = std::make_shared<KestrelonDecoderFactory>()};
    }
    std::shared_ptr<webrtc::VideoSource> source = std::make_shared<webrtc::VideoSource>();
    std::shared_ptr<webrtc::VideoTransceiver> receiving;
    std::atomic<int> frames{0};

    void open() {
        auto sending = a.pc->addVideoTransceiver(webrtc::TransceiverDirection::sendOnly, source);
        ASSERT_TRUE(sending);
        std::vector<webrtc::Codec> h264;
        for (const auto& codec : a.factory->videoCodecs())
            if (codec.name == "H264" && codec.parameters.count("packetization-mode") && codec.parameters.at("packetization-mode") == "1")
                h264.push_back(codec);
        ASSERT_FALSE(h264.empty());
        ASSERT_TRUE((*sending)->setCodecPreferences(h264));
        b.pc->onVideoTransceiver = [this](std::shared_ptr<webrtc::VideoTransceiver> t) {
            receiving = std::move(t);
            receiving->onFrame = [this](const webrtc::VideoFrame&) { ++frames; };
        };
        connect();
        ASSERT_TRUE(receiving);
    }
};

// Three peers of one picture: one x264 core encodes each frame once, and every peer decodes the stream.
TEST(SharedVideoEncoder, ThreeLoopbackPeersServedByOneCore) {
    SharedEncoding::reset();
    std::atomic<int> cores{0};
    auto software = SharedEncoding::softwareCoreMaker();
    SharedEncoding::setCoreMaker([&](const webrtc::Codec& codec, SharedEncoding::Deliver deliver) {
        ++cores;
        return software(codec, std::move(deliver));
    });
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < 3; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        pairs.back()->start();
        pairs.back()->open();
    }
    auto enough = [&] {
        return std::all_of(pairs.begin(), pairs.end(), [](auto& p) { return p->frames >= 5; });
    };
    for (int n = 0; n < 300 && !enough(); ++n) {
        auto frame = webrtc::test::testFrame(320, 240, n);
        frame.captureTimeNs = 1'000'000'000 + static_cast<std::int64_t>(n) * 33'000'000;  // one moment for all three
        for (auto& p : pairs) EXPECT_TRUE(p->source->push(frame));
        kn::testing::runFor(33ms);
    }
    EXPECT_TRUE(enough()) << pairs[0]->frames << " " << pairs[1]->frames << " " << pairs[2]->frames;
    EXPECT_EQ(SharedEncoding::streamCount(), 1u);
    EXPECT_EQ(cores.load(), 1);
    pairs.clear();
    SharedEncoding::reset();
}

}  // namespace
}  // namespace kn
