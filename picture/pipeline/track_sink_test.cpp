#include "picture/pipeline/track_sink.h"

#include <gtest/gtest.h>

#include <atomic>

#include "picture/pipeline/codec_factories.h"
#include "platform/webrtc/test_pair.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

struct Recorder : webrtc::VideoRenderer {
    std::atomic<int> frames{0};
    std::atomic<int> sizes{0};
    std::atomic<int> width{0};
    void setSize(double, double) override { ++sizes; }
    void renderFrame(const webrtc::VideoFrame& f) override {
        width = f.width;
        ++frames;
    }
};

// H.264 from the library's encoder, decoded by the program's decoder (libavcodec, read for stamps), to a
// view through a sink, until the sink is detached.
class TrackSinkPair : public webrtc::test::LoopbackPair {
protected:
    webrtc::FactoryOptions factoryOptions() override {
        return {.loopbackOnly = true, .decoders = std::make_shared<KestrelonDecoderFactory>()};
    }
};

TEST_F(TrackSinkPair, ForwardsUntilDetached) {
    auto source = std::make_shared<webrtc::VideoSource>();
    auto sending = a.pc->addVideoTransceiver(webrtc::TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending);
    std::vector<webrtc::Codec> h264;
    for (const auto& codec : a.factory->videoCodecs())
        if (codec.name == "H264") h264.push_back(codec);
    ASSERT_TRUE((*sending)->setCodecPreferences(h264));
    std::shared_ptr<webrtc::VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<webrtc::VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);

    auto recorder = std::make_shared<Recorder>();
    auto sink = TrackSink::make(receiving, recorder);
    auto feed = [&](int n) { EXPECT_TRUE(source->push(webrtc::test::testFrame(320, 240, n))); };
    int n = 0;
    ASSERT_TRUE(runUntil([&] { feed(n++); return recorder->frames >= 3; }, 10s));
    EXPECT_EQ(recorder->width, 320);
    EXPECT_GE(recorder->sizes, 1);

    sink->detach();
    sink->detach();  // the second does nothing
    EXPECT_FALSE(sink->isOn());
    int seen = recorder->frames;
    for (int i = 0; i < 10; ++i) {
        feed(n++);
        kn::testing::runFor(30ms);
    }
    EXPECT_EQ(recorder->frames, seen);
    EXPECT_TRUE(runUntil([&] { return !receiving->hasRenderer(sink); }, 5s));

    // A target that went away: frames are dropped, the sink stays on until detached.
    auto gone = std::make_shared<Recorder>();
    auto second = TrackSink::make(receiving, gone);
    gone.reset();
    for (int i = 0; i < 5; ++i) {
        feed(n++);
        kn::testing::runFor(30ms);
    }
    EXPECT_TRUE(second->isOn());
    second->detach();
    EXPECT_TRUE(runUntil([&] { return !receiving->hasRenderer(second); }, 5s));
}

}  // namespace
}  // namespace kn
