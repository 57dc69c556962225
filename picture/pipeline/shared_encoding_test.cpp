#include "picture/pipeline/shared_encoding.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

namespace SE = SharedEncoding;

// A core that codes each frame at once into one byte (its ms), keys where asked.
struct FakeCores {
    struct Encode {
        std::int64_t ms;
        bool key;
    };
    std::vector<Encode> encodes;
    int made = 0, released = 0;
    std::vector<std::uint32_t> rates;
    struct Core : SE::Core {
        FakeCores* owner;
        SE::Deliver deliver;
        bool drop = false;
        void start(const webrtc::EncoderSettings&) override {}
        void encode(const webrtc::VideoFrame& frame, std::int64_t ms, bool key) override {
            owner->encodes.push_back({ms, key});
            deliver(webrtc::EncodedImage{{static_cast<std::uint8_t>(ms)}, key, frame.width, frame.height, 0, std::nullopt}, ms);
        }
        void setRate(std::uint32_t kbit) override { owner->rates.push_back(kbit); }
        void release() override { ++owner->released; }
    };
};

struct Received {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> pictures;  // (ms byte, rtp)
    std::vector<bool> keys;
};

struct SharedEncodingTest : ::testing::Test {
    dispatch::ManualClock clock;
    FakeCores cores;
    std::vector<std::shared_ptr<SE::Viewer>> viewers;
    std::vector<std::unique_ptr<Received>> received;

    SharedEncodingTest() {
        SE::reset();
        SE::setCoreMaker([this](const webrtc::Codec&, SE::Deliver deliver) {
            auto core = std::make_unique<FakeCores::Core>();
            core->owner = &cores;
            core->deliver = std::move(deliver);
            ++cores.made;
            return core;
        });
    }
    ~SharedEncodingTest() override { SE::reset(); }

    std::shared_ptr<SE::Viewer> viewer(std::uint32_t kbit = 1000) {
        auto v = std::make_shared<SE::Viewer>();
        v->codecInfo = webrtc::Codec{"H264", 90000, {{"profile-level-id", "42e01f"}}};
        v->bitrateKbit = kbit;
        v->framerate = 30;
        received.push_back(std::make_unique<Received>());
        auto* r = received.back().get();
        v->callback = [r](webrtc::EncodedImage image) {
            r->pictures.emplace_back(image.data[0], image.rtpTimestamp);
            r->keys.push_back(image.keyFrame);
        };
        viewers.push_back(v);
        return v;
    }
    static webrtc::VideoFrame frame(std::uint32_t rtp, int width = 64) {
        webrtc::VideoFrame f;
        f.width = width;
        f.height = 48;
        f.rtpTimestamp = rtp;
        return f;
    }
    void advance(double s) { clock.advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s))); }
};

TEST_F(SharedEncodingTest, KeyAndLabel) {
    EXPECT_EQ(SE::codecLabel(webrtc::Codec{"h264", 90000, {{"profile-level-id", "42E01F"}}}), "H264/42");
    EXPECT_EQ(SE::codecLabel(webrtc::Codec{"H265", 90000, {}}), "H265/-");
    EXPECT_EQ((SE::Key{"camera", 1280, 720, "H264/42", 1}.description()), "camera 1280x720 H264/42 low");
    EXPECT_EQ((SE::Key{"camera", 1280, 720, "H264/42", 0}.description()), "camera 1280x720 H264/42");
}

TEST_F(SharedEncodingTest, OneEncodePerFrameEachViewerOnItsOwnTimeline) {
    auto a = viewer(), b = viewer();
    SE::encode(frame(1000), 10, "screen", false, a);
    SE::encode(frame(1000 + 900), 20, "screen", false, a);
    // b joins while a streams: nothing until a key frame, which the next feed asks for.
    SE::encode(frame(50000), 20, "screen", false, b);  // same frame (20 ms): not encoded again
    EXPECT_TRUE(received[1]->pictures.empty());
    SE::encode(frame(50000 + 900), 30, "screen", false, b);
    SE::encode(frame(1000 + 1800), 30, "screen", false, a);
    ASSERT_EQ(cores.encodes.size(), 3u);
    EXPECT_TRUE(cores.encodes[0].key);
    EXPECT_FALSE(cores.encodes[1].key);
    EXPECT_TRUE(cores.encodes[2].key);  // asked for at b's join
    EXPECT_EQ(cores.made, 1);
    EXPECT_EQ(received[0]->pictures, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{10, 1000}, {20, 1900}, {30, 2800}}));
    EXPECT_EQ(received[1]->pictures, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{30, 50900}}));
}

TEST_F(SharedEncodingTest, AViewerBehindGetsOnlyWhatItAskedForAndTimestampsWrap) {
    auto a = viewer(), b = viewer();
    SE::encode(frame(5), 100, "screen", false, a);
    SE::encode(frame(5), 100, "screen", false, b);  // joins: the next feed is a key
    SE::encode(frame(905), 110, "screen", false, a);
    EXPECT_TRUE(received[1]->pictures.empty());    // 110 is newer than anything b was asked for
    SE::encode(frame(100), 120, "screen", false, b);  // b's own timeline: rtp 100 at 120 ms
    // b gets 110 (key) at 100 - 10 ms × 90, wrapped below zero, then 120 at 100.
    EXPECT_EQ(received[1]->pictures, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{110, 4294966496u}, {120, 100}}));
}

TEST_F(SharedEncodingTest, AGapMakesOnlyThatViewerWaitForAKey) {
    auto a = viewer(), b = viewer();
    SE::encode(frame(0), 0, "screen", false, a);
    SE::encode(frame(0), 0, "screen", false, b);
    SE::encode(frame(90), 1, "screen", false, a);
    SE::encode(frame(90), 1, "screen", false, b);  // b has the key at 1 ms
    ASSERT_EQ(received[1]->pictures.size(), 1u);
    // a alone goes on for more than 3 s; what b has not taken falls out of the kept pictures.
    for (int ms = 100; ms <= 3300; ms += 100) SE::encode(frame(ms * 90), ms, "screen", false, a);
    std::size_t aBefore = received[0]->pictures.size();
    SE::encode(frame(3400 * 90), 3400, "screen", false, b);  // a gap for b: delta pictures skipped
    EXPECT_EQ(received[1]->pictures.size(), 1u);
    SE::encode(frame(3500 * 90), 3500, "screen", false, a);  // the core was asked for a key
    EXPECT_TRUE(cores.encodes.back().key);
    SE::encode(frame(3500 * 90), 3500, "screen", false, b);
    ASSERT_EQ(received[1]->pictures.size(), 2u);
    EXPECT_TRUE(received[1]->keys.back());
    EXPECT_EQ(received[0]->pictures.size(), aBefore + 2);  // a went on without a pause: 3400 and 3500
}

TEST_F(SharedEncodingTest, IdleStreamsCloseAfterThreeSeconds) {
    auto a = viewer(), b = viewer();
    SE::encode(frame(0), 0, "screen", false, a);
    SE::release(a);
    advance(2);
    SE::encode(frame(0), 10, "screen", false, b);  // within 3 s: the same core goes on
    EXPECT_EQ(cores.made, 1);
    advance(2);
    EXPECT_EQ(SE::streamCount(), 1u);
    SE::release(b);
    advance(3.1);
    EXPECT_EQ(SE::streamCount(), 0u);
    EXPECT_EQ(cores.released, 1);
    SE::encode(frame(0), 20, "screen", false, a);
    EXPECT_EQ(cores.made, 2);
    // Another size is another stream.
    SE::encode(frame(0, 32), 30, "screen", false, a);
    EXPECT_EQ(SE::keyOf(a)->width, 32);
    EXPECT_EQ(cores.made, 3);
}

TEST_F(SharedEncodingTest, TheCoreRunsAtTheLowestRate) {
    auto a = viewer(800), b = viewer(500);
    SE::encode(frame(0), 0, "screen", false, a);
    SE::encode(frame(0), 0, "screen", false, b);
    EXPECT_EQ(cores.rates.back(), 500u);
    SE::release(b);
    EXPECT_EQ(cores.rates.back(), 800u);
}

TEST_F(SharedEncodingTest, TiersSplitFarViewersAndBackOffAfterEachReturn) {
    std::vector<std::shared_ptr<SE::Viewer>> v = {viewer(), viewer(), viewer(), viewer()};
    std::int64_t ms = 0;
    auto everyone = [&] {
        ms += 40;
        for (auto& x : v) SE::encode(frame(static_cast<std::uint32_t>(ms * 90)), ms, "screen", false, x);
    };
    everyone();
    advance(16);
    SE::noteRate(v[3], 300, 30);
    EXPECT_EQ(SE::tierOf(v[3]), 1);  // below half of p75 = 1000
    everyone();
    EXPECT_EQ(SE::keyOf(v[3])->tier, 1);
    EXPECT_EQ(SE::streamCount(), 2u);
    EXPECT_EQ(SE::keyOf(v[0])->tier, 0);

    SE::Key key = *SE::keyOf(v[0]);
    double expected[] = {30, 60, 120, 240, 300, 300};
    for (double backoff : expected) {
        advance(10.5);
        SE::noteRate(v[3], 600, 30);  // back at 0.6 × p75, 10 s in the low tier: the low tier dissolves
        EXPECT_EQ(SE::tierOf(v[3]), 0);
        EXPECT_EQ(SE::tierTimes(key).first, backoff);
        everyone();
        advance(backoff - 1);
        SE::noteRate(v[3], 300, 30);
        EXPECT_EQ(SE::tierOf(v[3]), 0) << "split again before the back-off ran out";
        advance(1.5);
        SE::noteRate(v[3], 300, 30);
        EXPECT_EQ(SE::tierOf(v[3]), 1);
        everyone();
    }
}

TEST_F(SharedEncodingTest, NoSplitBelowSixtyOrForOneViewer) {
    std::vector<std::shared_ptr<SE::Viewer>> v = {viewer(50), viewer(50), viewer(20)};
    for (auto& x : v) SE::encode(frame(0), 0, "screen", false, x);
    advance(16);
    SE::noteRate(v[2], 20, 30);
    EXPECT_EQ(SE::tierOf(v[2]), 0);  // p75 below 60

    auto alone = viewer(1000);
    SE::encode(frame(0), 0, "other", false, alone);
    advance(16);
    SE::noteRate(alone, 10, 30);
    EXPECT_EQ(SE::tierOf(alone), 0);
}

}  // namespace
}  // namespace kn
