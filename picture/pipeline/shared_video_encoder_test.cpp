#include "picture/pipeline/shared_video_encoder.h"

#include <gtest/gtest.h>

#include <atomic>

#include "picture/coders/low_latency_encoder.h"
#include "picture/pipeline/codec_factories.h"
#include "picture/pipeline/tagging_sink.h"
#include "platform/webrtc/test_pair.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

// The program's low-latency encoder for H.264, counting the frames it encodes on its own.
struct OwnFactory : webrtc::VideoEncoderFactory {
    struct Counting : webrtc::VideoEncoder {
        Counting(std::unique_ptr<webrtc::VideoEncoder> real, std::atomic<int>& count) : real(std::move(real)), count(count) {}
        Result<void> init(const webrtc::EncoderSettings& s, webrtc::EncodedSink d) override { return real->init(s, std::move(d)); }
        Result<void> encode(const webrtc::VideoFrame& frame, bool key) override {
            ++count;
            return real->encode(frame, key);
        }
        void setRates(const webrtc::RateSettings& rates) override { real->setRates(rates); }
        void release() override { real->release(); }
        std::unique_ptr<webrtc::VideoEncoder> real;
        std::atomic<int>& count;
    };
    std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::Codec& codec) override {
        auto real = inner.createEncoder(codec);
        if (!real) return nullptr;
        return std::make_unique<Counting>(std::move(real), ownEncodes);
    }
    KestrelonEncoderFactory inner;
    std::atomic<int> ownEncodes{0};
};

class Pair : public webrtc::test::LoopbackPair {
public:
    void start() { SetUp(); }
    void TestBody() override {}
    webrtc::FactoryOptions factoryOptions() override {
        return {.loopbackOnly = true, .encoders = std::make_shared<SharedEncoderFactory>(own), .decoders = std::make_shared<KestrelonDecoderFactory>()};
    }
    std::shared_ptr<OwnFactory> own = std::make_shared<OwnFactory>();
    std::shared_ptr<webrtc::VideoSource> source = std::make_shared<webrtc::VideoSource>();
    TaggingSink tagging{source};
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

// Three peers of one picture named by their tagging sinks: the name travels with each frame through the
// library into the encoders, one core (the low-latency encoder on x264) encodes each frame once, and every peer decodes the stream.
// Once the name is taken away the frames go to each peer's own encoder.
TEST(SharedVideoEncoder, ThreeLoopbackPeersServedByOneCore) {
    SharedEncoding::reset();
    std::atomic<int> cores{0};
    auto lowLatency = SharedEncoding::encoderCoreMaker(std::make_shared<KestrelonEncoderFactory>());
    SharedEncoding::setCoreMaker([&](const webrtc::Codec& codec, SharedEncoding::Deliver deliver) {
        ++cores;
        return lowLatency(codec, std::move(deliver));
    });
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < 3; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        pairs.back()->start();
        pairs.back()->open();
        pairs.back()->tagging.setTagName("screen");
    }
    int n = 0;
    auto feedUntil = [&](int frames) {
        auto enough = [&] { return std::all_of(pairs.begin(), pairs.end(), [&](auto& p) { return p->frames >= frames; }); };
        for (int tries = 0; tries < 300 && !enough(); ++tries, ++n) {
            auto frame = webrtc::test::testFrame(320, 240, n);
            frame.captureTimeNs = 1'000'000'000 + static_cast<std::int64_t>(n) * 33'000'000;  // one moment for all three
            for (auto& p : pairs) EXPECT_TRUE(p->tagging.deliver(frame));
            kn::testing::runFor(33ms);
        }
        return enough();
    };
    EXPECT_TRUE(feedUntil(5)) << pairs[0]->frames << " " << pairs[1]->frames << " " << pairs[2]->frames;
    EXPECT_EQ(SharedEncoding::streamCount(), 1u);
    EXPECT_EQ(cores.load(), 1);
    for (auto& p : pairs) EXPECT_EQ(p->own->ownEncodes.load(), 0);

    for (auto& p : pairs) {
        p->tagging.setTagName(std::nullopt);
        p->frames = 0;
    }
    EXPECT_TRUE(feedUntil(5)) << pairs[0]->frames << " " << pairs[1]->frames << " " << pairs[2]->frames;
    for (auto& p : pairs) EXPECT_GT(p->own->ownEncodes.load(), 0);
    EXPECT_EQ(cores.load(), 1);
    pairs.clear();
    SharedEncoding::reset();
}

}  // namespace
}  // namespace kn
